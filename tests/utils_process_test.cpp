/*
 * Exercises the path, whole-file, line-reading, removal, temporary-folder and process-running
 * helpers from utils.h against real files in a per-test TempDir. Each test builds its fixtures
 * with raw POSIX calls or testutil helpers, then checks the helper's return value and, through
 * LogCapture, the messages it logged. Helpers that end the program on failure are run under
 * EXPECT_EXIT or EXPECT_DEATH, so they die in a forked child and only their exit code and stderr
 * text are matched. Tests that change HOME or the working directory set them back before
 * returning, so the change does not leak into later tests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log.h"
#include "testutil.h"
#include "utils.h"

using testutil::LogCapture;
using testutil::TempDir;

namespace {


// Turns a malloc'd C string returned by a helper into a std::string and frees it; a null result
// becomes the marker "<null>" so it can be compared like any other value.
std::string take(char *s)
{
    std::string out = s ? s : "<null>";
    free(s);
    return out;
}

// Uses lstat, so a symlink counts as present even when its target is gone; removal tests use it to
// see that the link itself was taken away.
bool lexists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

TEST(PathTests, KindsAndLinks)
{
    TempDir tmp;
    std::string f = tmp.file("f"), d = tmp.file("d"), dangling = tmp.file("dangling"), to_dir = tmp.file("to_dir");
    testutil::write_file(f, "content");
    mkdir(d.c_str(), 0755);
    symlink("nowhere", dangling.c_str());
    symlink(d.c_str(), to_dir.c_str());
    // Each case lists a path with its expected exists, is_file and is_dir results; the
    // expectations show the predicates follow symlinks: the dangling link reads as missing and
    // to_dir reads as a folder.
    struct Case {
        std::string path;
        int exists, file, dir;
    } cases[] = {{f, 1, 1, 0}, {d, 1, 0, 1}, {dangling, 0, 0, 0}, {to_dir, 1, 0, 1}, {tmp.file("none"), 0, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.exists, exists(c.path.c_str())) << c.path;
        EXPECT_EQ(c.file, is_file(c.path.c_str())) << c.path;
        EXPECT_EQ(c.dir, is_dir(c.path.c_str())) << c.path;
    }
    EXPECT_EQ(1, is_writable(f.c_str()));
    EXPECT_EQ("content", testutil::read_file(f));
    EXPECT_EQ(0, is_writable(tmp.file("none").c_str()));
    chmod(d.c_str(), 0555);
    EXPECT_EQ(0, is_writable(d.c_str())); /* the owner-write bit, even for root */
    chmod(d.c_str(), 0755);
    EXPECT_EQ(1, is_writable(d.c_str()));
    // can_overwrite_if_exists gives 1 for a missing path, a folder and a file alike, and the read
    // after it shows the file's content is left untouched.
    EXPECT_EQ(1, can_overwrite_if_exists(tmp.file("none").c_str()));
    EXPECT_EQ(1, can_overwrite_if_exists(d.c_str()));
    EXPECT_EQ(1, can_overwrite_if_exists(f.c_str()));
    EXPECT_EQ("content", testutil::read_file(f));
    // "content" is seven bytes long, so file_size must report 7.
    EXPECT_EQ(7, file_size(f.c_str()));
    // The pattern matches the assert text, with the parentheses and asterisk of the expanded
    // null-pointer macro escaped for the regex.
    EXPECT_DEATH(is_writable(nullptr), "path != \\(\\(void \\*\\)0\\)");
}

TEST(PathTests, FatalFailures)
{
    /* below a plain file: a path no machine, and no program run earlier,
       can have made */
    TempDir tmp;
    testutil::write_file(tmp.file("plain"), "a file, not a folder");
    const std::string missing = tmp.file("plain/x");
    // file_size, change_dir and write_file end the process with status 1 instead of returning an
    // error, so each runs under EXPECT_EXIT; stat on a path below a plain file fails with ENOTDIR,
    // whose strerror text is part of the message.
    EXPECT_EXIT(file_size(missing.c_str()), testing::ExitedWithCode(1),
                "Can't stat file \"" + missing + "\": Not a directory");
    EXPECT_EXIT(change_dir(missing.c_str()), testing::ExitedWithCode(1), "Can't change dir to \"" + missing + "\"");
    EXPECT_EXIT(write_file(missing.c_str(), "t"), testing::ExitedWithCode(1), "Can't write file \"" + missing + "\"");
}

TEST(PathTests, WorkingDirectory)
{
    TempDir tmp;
    // The starting directory is kept so the process can go back to it before the test ends.
    std::string before = take(get_cwd());
    char real[4096];
    // realpath resolves any symlinks in the temporary path, so the comparison uses the same fully
    // resolved form that get_cwd reports.
    ASSERT_TRUE(realpath(tmp.path().c_str(), real));
    EXPECT_EQ(0, change_dir(tmp.path().c_str()));
    EXPECT_EQ(real, take(get_cwd()));
    /* relative paths taken against it, "." parts dropped, ".." kept */
    const struct {
        const char *path, *absolute;
    } cases[] = {{"relinst", "/relinst"},   {"./relinst/", "/relinst/"}, {"a/./b//c", "/a/b/c"},
                 {"../x", "/../x"},         {".", ""},                   {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(std::string(real) + c.absolute, utils_absolute_path(c.path)) << c.path;
    // A path that is already absolute comes back exactly as given, its "." parts included.
    EXPECT_EQ("/opt/./x", utils_absolute_path("/opt/./x"));
    EXPECT_EQ(0, change_dir(before.c_str()));
}

TEST(WholeFiles, ReadAndWrite)
{
    TempDir tmp;
    LogCapture log(tmp);
    std::string f = tmp.file("f");
    // Writing a shorter text over a longer one must truncate: reading back gives only "second",
    // with no tail of the first version.
    EXPECT_EQ(0, write_file(f.c_str(), "first version, long"));
    EXPECT_EQ(0, write_file(f.c_str(), "second"));
    EXPECT_EQ("second", take(get_file(f.c_str())));
    testutil::write_file(tmp.file("empty"), "");
    EXPECT_EQ("", take(get_file(tmp.file("empty").c_str())));

    // With 1 as its second argument get_file2 returns null for a missing file and logs nothing,
    // while get_file logs the failure with the strerror text.
    EXPECT_EQ(nullptr, get_file2(tmp.file("none").c_str(), 1));
    EXPECT_FALSE(log.has("Can't read file"));
    EXPECT_EQ(nullptr, get_file(tmp.file("none").c_str()));
    EXPECT_TRUE(log.has("Can't read file \"" + tmp.file("none") + "\": No such file or directory"));

    /* one byte above the limit: a sparse file, never read */
    std::string big = tmp.file("big");
    // ftruncate makes a sparse file of 1 GiB plus one byte without writing any data, so the size
    // check can be hit without that much disk or memory.
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(0, ftruncate(fd, 1073741824LL + 1));
    close(fd);
    EXPECT_EQ(nullptr, get_file(big.c_str()));
    EXPECT_TRUE(log.has("Can't read file \"" + big + "\": File too big"));
}

TEST(Lines, GetLineAndTilde)
{
    TempDir tmp;
    const char *old_home = getenv("HOME");
    std::string saved_home = old_home ? old_home : "";
    // HOME is fixed so tilde expansion has a known result; the earlier value, or its absence, is
    // put back at the end of the test.
    setenv("HOME", "/home/u", 1);
    std::string longline(10000, 'x');
    std::string f = tmp.file("lines");
    // The input covers a plain line, a leading "~/", a 10000-character line, an empty line, a lone
    // "~", and a last line with no newline whose tilde is not at the start.
    testutil::write_file(f, "plain\n~/docs/a\n" + longline + "\n\n~\nlast ~/no");
    FILE *in = fopen(f.c_str(), "r");
    ASSERT_TRUE(in);
    std::vector<std::string> got;
    while (char *line = get_line(in))
        got.push_back(take(line));
    fclose(in);
    // get_line strips the newline, expands only a leading tilde, and still returns the final
    // unterminated line before returning null.
    EXPECT_EQ((std::vector<std::string>{"plain", "/home/u/docs/a", longline, "", "/home/u", "last ~/no"}), got);

    struct passwd *pw = getpwnam("root");
    ASSERT_TRUE(pw);
    std::string root_home = pw->pw_dir;
    char same[] = "no tilde\n";
    // Both sides are char pointers, so this checks that a line without a tilde comes back as the
    // very same buffer; lines with a tilde give a new allocation, checked with ASSERT_NE below.
    EXPECT_EQ(same, interpret_special_symbols(same));
    // A lone "~" gains a trailing newline while "~/x" without one gains none; a tilde before an
    // unknown user name is left as typed.
    struct Case {
        std::string line, want;
    } cases[] = {
        {"~/x", "/home/u/x"},
        {"~/x\n", "/home/u/x\n"},
        {"~", "/home/u\n"},
        {"~root/y", root_home + "/y"},
        {"~no_such_user_here/z", "~no_such_user_here/z"},
    };
    for (const Case &c : cases) {
        std::string buf = c.line;
        char *r = interpret_special_symbols(&buf[0]);
        ASSERT_NE(r, &buf[0]) << c.line;
        EXPECT_EQ(c.want, take(r)) << c.line;
    }
    // An empty user name means the current user and takes HOME; an unknown user gives null.
    EXPECT_EQ("/home/u", take(get_user_home("")));
    EXPECT_EQ(root_home, take(get_user_home("root")));
    EXPECT_EQ(nullptr, get_user_home("no_such_user_here"));
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(Removing, FilesTreesAndEmptyFolders)
{
    TempDir tmp;
    LogCapture log(tmp);
    std::string f = tmp.file("f");
    testutil::write_file(f, "");
    // With 1 as its second argument remove_file returns 0 for an already missing file and logs
    // nothing; with 0 it returns -1 and logs the strerror text. A null path returns -1 with its
    // own log line.
    EXPECT_EQ(0, remove_file(f.c_str(), 0));
    EXPECT_EQ(0, remove_file(f.c_str(), 1));
    EXPECT_FALSE(log.has("Can't delete file"));
    EXPECT_EQ(-1, remove_file(f.c_str(), 0));
    EXPECT_TRUE(log.has("Can't delete file \"" + f + "\": No such file or directory"));
    EXPECT_EQ(-1, remove_file(nullptr, 1));
    EXPECT_TRUE(log.has("remove_file: path is null"));

    /* a tree holding a link to an outside folder */
    std::string outside = tmp.file("outside"), t = tmp.file("tree");
    mkdir(outside.c_str(), 0755);
    testutil::write_file(outside + "/keep", "keep");
    // The tree holds a folder without owner write permission and symlinks to a folder outside it;
    // remove_dir must take all of it away while the outside file survives, so the links are
    // deleted rather than followed.
    mkdir(t.c_str(), 0755);
    mkdir((t + "/sub").c_str(), 0700);
    mkdir((t + "/sub/deeper").c_str(), 0500);
    testutil::write_file(t + "/sub/deeper/file", "x");
    symlink(outside.c_str(), (t + "/sub/link").c_str());
    symlink(outside.c_str(), (t + "/link2").c_str());
    EXPECT_EQ(0, remove_dir(t.c_str()));
    EXPECT_FALSE(lexists(t));
    EXPECT_EQ("keep", testutil::read_file(outside + "/keep"));

    /* only the folders that end up empty go */
    std::string e = tmp.file("e");
    // b and f/g/h end up empty and are removed; c/d holds a link and f/g a file, so those folders
    // and their parents stay and the call returns -1 because e itself cannot go.
    for (const char *d : {"", "/b", "/c", "/c/d", "/f", "/f/g", "/f/g/h"})
        mkdir((e + d).c_str(), 0755);
    testutil::write_file(e + "/f/g/file", "");
    symlink(outside.c_str(), (e + "/c/d/l").c_str());
    EXPECT_EQ(-1, remove_dir_if_empty(e.c_str()));
    EXPECT_FALSE(lexists(e + "/b"));
    EXPECT_FALSE(lexists(e + "/f/g/h"));
    EXPECT_TRUE(lexists(e + "/f/g/file"));
    EXPECT_TRUE(lexists(e + "/c/d/l"));
    EXPECT_TRUE(lexists(outside + "/keep"));
    // Once the file and link are gone every folder is empty, so the whole tree goes and the call
    // returns 0; a second call on the now missing path returns -1 with a log line, while
    // remove_dir on it exits with status 1.
    remove((e + "/f/g/file").c_str());
    remove((e + "/c/d/l").c_str());
    EXPECT_EQ(0, remove_dir_if_empty(e.c_str()));
    EXPECT_FALSE(lexists(e));
    EXPECT_EQ(-1, remove_dir_if_empty(e.c_str()));
    EXPECT_TRUE(log.has("remove_dir_if_empty: can't delete directory \"" + e + "\""));
    EXPECT_EXIT(remove_dir(e.c_str()), testing::ExitedWithCode(1), "Can't delete directory \"" + e + "\"");
}

/* A mount point below a top-level folder (/dev/shm, /proc/sys/fs/...), or "". */
std::string nested_mount_point()
{
    // In each mountinfo line the fifth space-separated field is the mount point, so a to e hold
    // the positions of the first five spaces. Points containing a backslash carry octal escapes
    // for special characters and are skipped; only points with a second slash that lstat shows to
    // be a real folder are returned.
    std::string info = testutil::read_file("/proc/self/mountinfo");
    size_t from = 0;
    for (size_t nl; (nl = info.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = info.substr(from, nl - from);
        size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1), d = line.find(' ', c + 1),
               e = line.find(' ', d + 1);
        if (e == std::string::npos)
            continue;
        std::string point = line.substr(d + 1, e - d - 1);
        struct stat st;
        if (point.find('\\') == std::string::npos && point.find('/', 1) != std::string::npos &&
            lstat(point.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return point;
    }
    return "";
}

/* The folders no run may remove, however they are written. */
TEST(Removing, ProtectedFolders)
{
    // HOME is pointed at a folder inside the temporary folder, so the home folder, its spellings
    // through ".." and a symlink, and its parent can be checked without touching the real home.
    TempDir tmp;
    std::string home = tmp.file("home"), deeper = home + "/deeper";
    mkdir(home.c_str(), 0700);
    mkdir(deeper.c_str(), 0700);
    mkdir(tmp.file("run").c_str(), 0700);
    symlink(home.c_str(), tmp.file("homelink").c_str());
    const char *old_home = getenv("HOME");
    std::string saved_home = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    struct {
        std::string path;
        const char *why;   /* null: may be removed */
    } cases[] = {
        {"/", "it is the root folder"},
        {"//", "it is the root folder"},
        {"/./", "it is the root folder"},
        {"/tmp/..", "it is the root folder"},
        {"/usr", "it is a top-level folder"},
        {"/usr/", "it is a top-level folder"},
        {"/usr/../tmp", "it is a top-level folder"},
        {home, "it is the home folder of the user"},
        {home + "/deeper/..", "it is the home folder of the user"},
        {tmp.file("homelink"), "it is the home folder of the user"},
        {tmp.path(), "it holds the home folder"},
        {deeper, nullptr},
        {tmp.file("run"), nullptr},
        {tmp.file("missing"), "it cannot be resolved"},
    };
    for (const auto &c : cases) {
        std::string why;
        // The boolean result must match whether a reason is expected, and the reason must start
        // with the expected phrase, since find returning 0 means a match at the front.
        EXPECT_EQ(c.why != nullptr, utils_path_is_protected(c.path.c_str(), &why)) << c.path;
        if (c.why) {
            EXPECT_EQ(0u, why.find(c.why)) << c.path << ": " << why;
        }
    }
    /* the user database's home counts too, whatever HOME says */
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    std::string db_home = pw->pw_dir;
    // Here a null pointer is passed for the reason, and the check still gives its answer.
    EXPECT_TRUE(utils_path_is_protected(db_home.c_str(), nullptr)) << db_home;
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");

    // The check runs only where such a mount point exists; an empty result skips it.
    std::string mount = nested_mount_point();
    if (!mount.empty()) {
        std::string why;
        EXPECT_TRUE(utils_path_is_protected(mount.c_str(), &why)) << mount;
        EXPECT_EQ("it is a mount point", why) << mount;
    }

    /* the temporary folder: a real folder of this user that is not protected */
    std::string why;
    // utils_temp_folder_check gives 0 for an existing folder of this user that is not protected, 1
    // for a missing path, and -1 with a reason for a symlink, a plain file or the root.
    EXPECT_EQ(0, utils_temp_folder_check(tmp.file("run").c_str(), &why)) << why;
    EXPECT_EQ(1, utils_temp_folder_check(tmp.file("missing").c_str(), &why));
    EXPECT_EQ(-1, utils_temp_folder_check(tmp.file("homelink").c_str(), &why));
    EXPECT_EQ("it is a symbolic link", why);
    testutil::write_file(tmp.file("file"), "");
    EXPECT_EQ(-1, utils_temp_folder_check(tmp.file("file").c_str(), &why));
    EXPECT_EQ("it is not a folder", why);
    EXPECT_EQ(-1, utils_temp_folder_check("/", &why));
}

/* Runs body in a child process and gives its exit status. */
template <typename F> int in_child(F body)
{
    // Pending stdio output is flushed before fork so it is not written a second time by the child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        // exit rather than a return, so the child runs its exit handlers, which the
        // temporary-folder tests depend on, and never runs on into the rest of the test.
        exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is mapped to 128 plus the signal number, as shells do, so callers get a
    // single int.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TempDirs, RemovedWhenTheRegisteringProcessExits)
{
    TempDir tmp;
    std::string made_file = tmp.file("made"), inherited = tmp.file("inherited");
    // The child registers a folder from make_temp_dir and an existing folder through
    // temp_dir_handler; both must be gone after it exits, so removal happens when the registering
    // process exits.
    int status = in_child([&] {
        char *dir = make_temp_dir();
        testutil::write_file(made_file, dir);
        testutil::write_file(std::string(dir) + "/content", "x");
        mkdir((std::string(dir) + "/sub").c_str(), 0755);
        free(dir);
        mkdir(inherited.c_str(), 0755);
        temp_dir_handler(inherited.c_str());
        /* a child that inherited the list leaves the folders alone */
        int grandchild = in_child([] {});
        if (grandchild != 0 || !is_dir(inherited.c_str()))
            _exit(10);
    });
    EXPECT_EQ(0, status);
    std::string made = testutil::read_file(made_file);
    // rfind at position 0 checks that the made folder's name begins with "/tmp/install.".
    EXPECT_EQ(0u, made.rfind("/tmp/install.", 0)) << made;
    EXPECT_FALSE(lexists(made));
    EXPECT_FALSE(lexists(inherited));
}

TEST(TempDirs, FailureAtExitEndsWithStatusOne)
{
    TempDir tmp;
    std::string gone = tmp.file("gone");
    // The registered folder is deleted before exit, so removing it at exit fails and the process
    // ends with status 1 instead of the 0 passed to exit.
    EXPECT_EXIT(
        {
            mkdir(gone.c_str(), 0755);
            temp_dir_handler(gone.c_str());
            rmdir(gone.c_str());
            exit(0);
        },
        testing::ExitedWithCode(1), "Can't delete directory \"" + gone + "\"");
}

TEST(Running, ExecuteArgs)
{
    TempDir tmp;
    LogCapture log(tmp);
    std::string script = tmp.file("exit_with");
    // The script exits with its first argument, so execute_args returns the child's exit code.
    testutil::write_file(script, "#!/bin/sh\nexit \"$1\"\n", 0755);
    EXPECT_EQ(3, execute_args(script.c_str(), "3"));
    EXPECT_EQ(0, execute_args_rc(script.c_str(), "0"));
    /* a name without a slash is looked up in PATH */
    EXPECT_EQ(0, execute_args("true", "ignored"));
    EXPECT_EQ(1, execute_args_rc("false", nullptr));

    std::string missing = tmp.file("no_such_program");
    // A program that cannot start gives -1 and two log lines, a warning with the errno text and an
    // error line.
    EXPECT_EQ(-1, execute_args(missing.c_str(), "x"));
    std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("WARN: : execute_args_rc: can't execute \"" + missing + "\": No such file"));
    EXPECT_NE(std::string::npos, text.find("ERROR: : execute_args_rc: can't execute \"" + missing + "\"\n"));
    /* the child never logs: one start line per run */
    size_t starts = 0;
    for (size_t p = 0; (p = text.find("execute_args_rc: execute " + missing, p)) != std::string::npos; ++p)
        ++starts;
    EXPECT_EQ(1u, starts);

    std::string killer = tmp.file("killer");
    testutil::write_file(killer, "#!/bin/sh\nkill -TERM $$\n", 0755);
    // A child killed by SIGTERM gives -1 and a log line naming signal 15.
    EXPECT_EQ(-1, execute_args(killer.c_str(), "x"));
    EXPECT_TRUE(log.has("Child process terminated by signal 15"));

    /* without an argument the text goes to the shell; the raw status */
    EXPECT_EQ(256, execute_args("exit 1", nullptr));
    EXPECT_EQ(0, execute_args(("echo hi > " + tmp.file("out")).c_str(), nullptr));
    EXPECT_EQ("hi\n", testutil::read_file(tmp.file("out")));
    EXPECT_EQ(-1, execute_args(nullptr, "x"));
    EXPECT_TRUE(log.has("execute_args: executable name is null"));
}

TEST(Running, ExecuteStr)
{
    EXPECT_EQ(0, execute_str("true"));
    // execute_str ends the process with status 1 on any nonzero exit code or signal, and its
    // message names which one.
    EXPECT_EXIT(execute_str("exit 2"), testing::ExitedWithCode(1), "Can't execute \"exit 2\": program returned code 2");
    EXPECT_EXIT(execute_str("kill -9 $$"), testing::ExitedWithCode(1), "program terminated by signal 9");
    EXPECT_DEATH(execute_str(nullptr), "command != \\(\\(void \\*\\)0\\)");
}

TEST(Running, CommandOutput)
{
    TempDir tmp;
    LogCapture log(tmp);
    // Two 600-character lines with their newlines must come back whole and in order.
    const char *two_lines[] = {"/bin/sh", "-c", "head -c 600 /dev/zero | tr '\\0' a; echo; head -c 600 /dev/zero | tr '\\0' b; echo",
                               nullptr};
    std::string out = take(get_command_output(two_lines, 0));
    EXPECT_EQ(std::string(600, 'a') + "\n" + std::string(600, 'b') + "\n", out);
    const char *silent[] = {"true", nullptr};
    EXPECT_EQ("", take(get_command_output(silent, 0)));
    /* values are passed as they are, never through a shell */
    const char *echo[] = {"printf", "%s|", "$(touch x)", "a b", "; rm -rf /", nullptr};
    // Each argv entry reaches printf unchanged, so the "$(touch x)" and "; rm -rf /" text shows up
    // literally.
    EXPECT_EQ("$(touch x)|a b|; rm -rf /|", take(get_command_output(echo, 0)));
    /* large output */
    const char *big[] = {"/bin/sh", "-c", "yes | head -c 3000000", nullptr};
    // Three million bytes check that output of any length is collected completely.
    EXPECT_EQ(3000000u, take(get_command_output(big, 0)).size());
    const char *missing[] = {"/no/such/program", nullptr};
    // A program that cannot be executed gives null with a log line, and a null command gives null
    // with its own log line.
    EXPECT_EQ(nullptr, get_command_output(missing, 1));
    EXPECT_TRUE(log.has("get_command_output: cannot execute command '/no/such/program'."));
    EXPECT_EQ(nullptr, get_command_output(nullptr, 0));
    EXPECT_TRUE(log.has("get_command_output: command is undefined."));
}

} // namespace
