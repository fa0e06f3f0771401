/*
 * Runs the helper program under a pseudo-terminal of chosen width, or with plain pipes, and checks
 * what it prints: the width it settles on, how it wraps text, and how its line editor reads a path
 * with completion, backspace and arrow keys. `run_on_pty` drives each run; `without_cr` undoes the
 * terminal's line-end translation so expectations can use bare "\n". The `PathEditor` fixture
 * builds a small folder tree before each test so that completions have known candidates. Each
 * fixture run appends to one log file, which later checks search.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

std::string tool() { return testutil::helper_path("term_tool"); }

struct PtyResult {
    std::string out;
    int status = -1;
};

/* Starts the program on a new pseudo-terminal of the given width, types the
   input once the program has written its first byte, and collects everything
   it writes until it ends. */
PtyResult run_on_pty(const std::vector<std::string> &args, int cols, const std::string &input = "",
                     const std::string &cwd = "")
{
    // Only the column count matters to these tests; the row count is a fixed 24.
    struct winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = (unsigned short)cols;
    // The pointers borrow the strings in `args`, which outlive the child's `execv`.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        // In the child, 126 marks a failed change of folder and 127 a failed exec, so the parent's
        // status tells the two apart.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    PtyResult r;
    // When the fork fails, the result keeps empty output and status -1.
    if (pid < 0)
        return r;
    size_t sent = 0;
    // A run that hangs is killed after about 30 seconds instead of stalling the suite.
    time_t deadline = time(nullptr) + 30;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        // Typing waits for the first output byte, so the program has had a chance to set up its
        // terminal mode before any key arrives.
        if (!r.out.empty() && sent < input.size())
            p.events |= POLLOUT;
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // The 200 ms timeout brings the loop back to the deadline check even when nothing happens.
        if (poll(&p, 1, 200) <= 0)
            continue;
        // Reading is checked before writing, so pending output is drained first.
        if (p.revents & POLLIN) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            // Once the child closes its side, the read fails or returns zero, which ends the
            // collection.
            if (n <= 0)
                break;
            r.out.append(buf, (size_t)n);
        } else if (p.revents & POLLOUT) {
            // Input goes out in slices of at most 256 bytes; a partial write just leaves the rest
            // for a later round.
            ssize_t n = write(master, input.data() + sent, std::min<size_t>(input.size() - sent, 256));
            if (n > 0)
                sent += (size_t)n;
        } else if (p.revents & (POLLHUP | POLLERR)) {
            break;
        }
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal reports 128 plus the signal number, so a kill after the deadline
    // shows as 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The terminal turns each "\n" into "\r\n"; only a CR directly followed by LF is dropped, so a
// lone "\r" in the output stays visible to the checks.
std::string without_cr(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

TEST(Terminal, WidthRule)
{
    const struct {
        int cols, expected;
    } cases[] = {{5, 80}, {9, 80}, {10, 10}, {60, 60}, {80, 80}, {200, 80}};
    for (const auto &c : cases) {
        EXPECT_EQ(std::to_string(c.expected) + "\r\n", run_on_pty({tool(), "width"}, c.cols).out) << c.cols;
        EXPECT_EQ(std::string(c.expected, '-') + "\r\n", run_on_pty({tool(), "dashes"}, c.cols).out) << c.cols;
    }
    /* not a terminal at all */
    EXPECT_EQ("80\n", testutil::run({tool(), "width"}).out);
    // Without a terminal the width is 80 and lines end in "\n" alone.
    EXPECT_EQ(std::string(80, '-') + "\n", testutil::run({tool(), "dashes"}).out);
}

TEST(Terminal, Wrapping)
{
    std::string jp;
    // 41 wide characters take 82 columns, one more than fits in 80.
    for (int i = 0; i < 41; ++i)
        jp += "\xe3\x81\x82"; /* three bytes, two columns */
    std::string two_byte;
    for (int i = 0; i < 25; ++i)
        two_byte += "\xc3\xa9"; /* two bytes, one column */
    // Breaks count columns, not bytes: 40 wide characters are 120 bytes, and 20 two-byte
    // characters are 40 bytes. A space before the overflow is where the line breaks; with 18 'a',
    // a space and two wide characters (23 columns at width 20), the break falls at the space. A
    // width of 5 falls back to 80.
    const struct {
        int cols;
        std::string text, expected;
    } cases[] = {
        {80, std::string(100, 'a'), std::string(80, 'a') + "\n" + std::string(20, 'a')},
        {80, std::string(80, 'a') + " bbb", std::string(80, 'a') + "\nbbb"},
        {80, std::string(75, 'x') + " hello world", std::string(75, 'x') + "\nhello world"},
        {80, jp, jp.substr(0, 120) + "\n" + jp.substr(120)},
        {20, "one two three four five six seven", "one two three four\nfive six seven"},
        {20, std::string(20, 'a') + "\nb", std::string(20, 'a') + "\nb"},
        {20, "ab\ncd\n", "ab\ncd\n"},
        {20, two_byte, two_byte.substr(0, 40) + "\n" + two_byte.substr(40)},
        {20, "aaaaaaaaaaaaaaaaaa \xe3\x81\x82\xe3\x81\x82", "aaaaaaaaaaaaaaaaaa\n\xe3\x81\x82\xe3\x81\x82"},
        {5, std::string(90, 'z'), std::string(80, 'z') + "\n" + std::string(10, 'z')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, without_cr(run_on_pty({tool(), "print", c.text}, c.cols).out)) << c.text;

    testutil::TempDir dir;
    std::string log = dir.file("print.log");
    run_on_pty({tool(), "print", std::string(100, 'a'), log}, 80);
    // With a log path as the fourth argument, the program records its choice for text that needs
    // no change.
    EXPECT_NE(std::string::npos, testutil::read_file(log).find("print_string: Keep buffer as is"));
}

struct PathEditor : ::testing::Test {
    testutil::TempDir dir, logs;
    // The tree holds a folder with one file, a file beside it, a folder whose names share the
    // prefix "alpha", and a folder with a single file.
    void SetUp() override
    {
        mkdir(dir.file("usr").c_str(), 0755);
        testutil::write_file(dir.file("usr/bin"), "");
        testutil::write_file(dir.file("var.txt"), "");
        mkdir(dir.file("many").c_str(), 0755);
        for (const char *f : {"alpha1", "alpha2", "beta"})
            testutil::write_file(dir.file(std::string("many/") + f), "");
        mkdir(dir.file("many/alphadir").c_str(), 0755);
        mkdir(dir.file("one").c_str(), 0755);
        testutil::write_file(dir.file("one/only.txt"), "");
    }
    PtyResult type(const std::string &input, const std::string &cwd = "")
    {
        // Unless another folder is named, typing happens in the fixture's tree, so relative paths
        // resolve inside it.
        return run_on_pty({tool(), "read", logs.file("read.log")}, 80, input, cwd.empty() ? dir.path() : cwd);
    }
    static std::string result(const PtyResult &r)
    {
        // The last markers are used, so any earlier echo of text that looks like them cannot be
        // picked up.
        size_t at = r.out.rfind("RESULT[");
        size_t end = r.out.rfind("] CANON=");
        if (at == std::string::npos || end == std::string::npos)
            return "<none: " + r.out + ">";
        // 7 is the length of "RESULT[".
        return r.out.substr(at + 7, end - at - 7);
    }
};

TEST_F(PathEditor, EditingTable)
{
    const std::string root = dir.path();
    // Tab completes the longest shared prefix, and a relative path gains a leading "./". 0x7f and
    // 0x08 erase a whole character, so "é" goes in one step. Arrow keys and a lone escape insert
    // nothing. Input is cut at 4095 bytes.
    const struct {
        std::string input, expected;
    } cases[] = {
        {root + "/us\t\n", root + "/usr/"},
        {"va\t\n", "./var.txt"},
        {"\t\n", "./"},
        {root + "/usr/\x7f\t\n", root + "/usr/"},
        {root + "/usr/\x7f\x7f\x7f\x7f\t\n", root + "/"},
        {root + "/one/\t\n", root + "/one/only.txt"},
        {root + "/many/al\t\n", root + "/many/alpha"},
        {root + "/many/be\t\n", root + "/many/beta"},
        {"ze\t\n", "./ze"},
        {"ab\x1b[Ac\n", "abc"},
        {"ab\x1b[D\x1b[Cc\n", "abc"},
        {"a[b\n", "a[b"},
        {"a\x1bZ\n", "aZ"},
        {"x\x08y\n", "y"},
        {"/\xc3\xa9\x7f" "e\n", "/e"},
        {std::string(5000, 'x') + "\n", std::string(4095, 'x')},
    };
    for (const auto &c : cases) {
        PtyResult r = type(c.input);
        EXPECT_EQ(c.expected, result(r)) << c.input.substr(0, 60);
        // CANON=1 shows the editor switched the terminal back to line mode after reading.
        EXPECT_NE(std::string::npos, r.out.find("CANON=1")) << "terminal mode not restored";
    }
}

TEST_F(PathEditor, InputThatIsNoTerminalEndsAtItsEnd)
{
    testutil::RunOptions opts;
    opts.input = "typed/without newline";
    testutil::RunResult r = testutil::run({tool(), "read"}, opts);
    EXPECT_EQ(0, r.status);
    // Without a terminal, the editor reads up to the end of input, and the mode is reported as 0.
    EXPECT_EQ("\n\nRESULT[typed/without newline] CANON=0\n", r.out);
}

TEST_F(PathEditor, CompletionShowsItsWork)
{
    const std::string root = dir.path();
    /* a single candidate: the completed text on a new line */
    PtyResult r = type(root + "/us\t\n");
    EXPECT_NE(std::string::npos, r.out.find("\r\n" + root + "/usr/")) << r.out;

    /* an empty line lists the current folder, folders marked with '/' */
    r = type("\t\n");
    std::string out = without_cr(r.out);
    // Cells are as wide as the longest name without its '/' plus two: "var.txt" is 7, so every
    // cell is 9.
    EXPECT_NE(std::string::npos, out.find("\nmany/    one/     usr/     var.txt  \n./")) << out;

    /* several candidates: only they are listed, in columns of one width */
    r = type(root + "/many/al\t\n");
    out = without_cr(r.out);
    EXPECT_NE(std::string::npos, out.find("\nalpha1    alpha2    alphadir/ \n" + root + "/many/alpha")) << out;
    EXPECT_EQ(std::string::npos, out.find("beta"));

    /* rows hold as many cells as fit into the width */
    testutil::TempDir wide;
    // Names are 15 characters, so cells are 17 wide; 4 cells take 68 of 80 columns, and a fifth
    // would need 85.
    for (int i = 0; i < 12; ++i)
        testutil::write_file(wide.file("entry_number_" + std::to_string(10 + i)), "");
    r = type("\t\n", wide.path());
    out = without_cr(r.out);
    std::string row;
    for (int i = 0; i < 4; ++i)
        row += "entry_number_" + std::to_string(10 + i) + "  ";
    EXPECT_NE(std::string::npos, out.find("\n" + row + "\nentry_number_14")) << out;

    /* what is typed shows once, the line end as a line end: never ^J, nor
       the keys the editor acts on */
    r = type("ab\x1b[Acd/e\x7f\n");
    out = without_cr(r.out);
    // The up arrow leaves no trace, and the erased "e" does not appear in the final echo.
    EXPECT_NE(std::string::npos, out.find("abcd/\n\nRESULT[abcd/]")) << out;
    EXPECT_EQ(std::string::npos, out.find('^')) << out;

    // The log holds entries from every run in this test, including the earlier empty-line
    // completion to "./".
    std::string log = testutil::read_file(logs.file("read.log"));
    EXPECT_NE(std::string::npos, log.find("read_path: entered string is \"./\""));
    r = type(std::string(5000, 'x') + "\n");
    EXPECT_NE(std::string::npos,
              testutil::read_file(logs.file("read.log")).find("read_path: string length exceeds 4095, truncating"));
}

} // namespace
