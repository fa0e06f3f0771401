#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "testutil.h"

extern char **environ;

using testutil::LogCapture;
using testutil::TempDir;

#ifdef RASK_SANITIZED
/* Each thread hands what it frees to the sanitizer's shared quarantine, under
   its lock, after a kilobyte in place of a megabyte: a child that frees on
   its way to exec then meets that lock held by another thread often, not
   once in many runs. */
extern "C" const char *__asan_default_options()
{
    return "thread_local_quarantine_size_kb=1";
}
#endif

namespace {

process_options sh(const std::string &script)
{
    process_options o;
    o.argv = {"sh", "-c", script};
    o.out = process_output::capture;
    o.err = process_output::capture;
    return o;
}

TEST(Process, StatusesAreDecoded)
{
    struct Case {
        std::string script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
    for (const Case &c : cases) {
        process_result r;
        EXPECT_EQ(c.status, process_run(sh(c.script), &r)) << c.script;
        EXPECT_EQ(0, r.exec_errno) << c.script;
    }
}

/* A command text run through the shell: a plain command's own status, or
   the signal that ended it, reaches the caller; its arguments stay whole. */
TEST(Process, ShellTextsReportTheCommandsOwnEnd)
{
    TempDir tmp;
    std::string prog = tmp.file("prog");
    testutil::write_file(prog, "#!/bin/sh\nprintf '%s|' \"$@\"\ncase \"$1\" in kill) kill -TERM $$;; *) exit \"$1\";; esac\n",
                         0755);
    struct Case {
        std::string text;
        std::vector<std::string> args;
        int status;
        bool signaled;
        std::string out;
    } cases[] = {
        {process_shell_quote(prog), {"130", "a b"}, 130, false, "130|a b|"},
        {process_shell_quote(prog) + " kill", {}, 128 + SIGTERM, true, "kill|"},
        {"  " + process_shell_quote(prog), {"kill"}, 128 + SIGTERM, true, "kill|"},
        /* texts the shell must run itself keep working as before */
        {"cd / && " + process_shell_quote(prog), {"7"}, 7, false, "7|"},
        {"X=1 " + process_shell_quote(prog), {"3"}, 3, false, "3|"},
        {". /dev/null; exit 4", {}, 4, false, ""},
    };
    for (const Case &c : cases) {
        process_options o;
        o.argv = process_shell_argv(c.text, c.args);
        o.out = process_output::capture;
        process_result r;
        EXPECT_EQ(c.status, process_run(o, &r)) << c.text;
        EXPECT_EQ(c.signaled, r.signaled) << c.text;
        EXPECT_EQ(c.out, r.out) << c.text;
    }
}

TEST(Process, NothingRunIsMinusOneWithTheReason)
{
    TempDir tmp;
    process_options o;
    o.argv = {"no-such-program-here"};
    process_result r;
    EXPECT_EQ(-1, process_run(o, &r));
    EXPECT_EQ(ENOENT, r.exec_errno);
    testutil::write_file(tmp.file("plain"), "#!/bin/sh\n", 0644);
    o.argv = {tmp.file("plain")};
    EXPECT_EQ(-1, process_run(o, &r));
    EXPECT_EQ(EACCES, r.exec_errno);
    o.argv = {"true"};
    o.cwd = tmp.file("missing");
    EXPECT_EQ(-1, process_run(o, &r));
    EXPECT_EQ(ENOENT, r.exec_errno);
    o.cwd.clear();
    o.stdin_path = tmp.file("missing");
    EXPECT_EQ(-1, process_run(o, &r));
}

/* A program named without '/' is looked up in the absolute folders of
   PATH only: an empty or relative entry would run whatever lies in the
   folder the run works in, for any user. */
TEST(Process, AnEmptyOrRelativePathEntryIsNeverSearched)
{
    TempDir tmp;
    ASSERT_EQ(0, mkdir(tmp.file("bin").c_str(), 0755));
    for (const std::string &at : {tmp.file("stand-in"), tmp.file("bin/stand-in")})
        testutil::write_file(at, "#!/bin/sh\ntouch " + tmp.file("ran") + "\n", 0755);
    testutil::write_file(tmp.file("bin/found"), "#!/bin/sh\necho found\n", 0755);
    const std::string saved = getenv("PATH") ? getenv("PATH") : "";
    for (const std::string &path : {std::string(":/usr/bin:/bin"), std::string("/usr/bin::/bin"),
                                    std::string("/usr/bin:/bin:"), std::string(".:/usr/bin"), std::string("bin")}) {
        SCOPED_TRACE(path);
        setenv("PATH", path.c_str(), 1);
        process_options o;
        o.argv = {"stand-in"};
        o.cwd = tmp.path();
        process_result r;
        EXPECT_EQ(-1, process_run(o, &r));
        EXPECT_EQ(ENOENT, r.exec_errno);
        EXPECT_FALSE(testutil::file_exists(tmp.file("ran")));
    }
    /* an absolute entry is searched, in its place among the others */
    setenv("PATH", (":" + tmp.file("bin") + ":/usr/bin").c_str(), 1);
    process_options o;
    o.argv = {"found"};
    o.out = process_output::capture;
    process_result r;
    EXPECT_EQ(0, process_run(o, &r));
    EXPECT_EQ("found\n", r.out);
    setenv("PATH", saved.c_str(), 1);
}

/* Random PATH texts of colons, dots, slashes and names: every folder a
   program is looked up in is an absolute entry of the text, in order, and
   each absolute entry is one. */
TEST(Process, PathFoldersOfRandomTextsAreTheAbsoluteEntries)
{
    const std::string saved = getenv("PATH") ? getenv("PATH") : "";
    std::mt19937 random(75);
    const char pieces[] = {':', '.', '/', 'a', 'b', ' '};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int n = (int)(random() % 12); n > 0; --n)
            text += pieces[random() % sizeof pieces];
        setenv("PATH", text.c_str(), 1);
        std::vector<std::string> want;
        std::string entry;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == ':') {
                if (!entry.empty() && entry[0] == '/')
                    want.push_back(entry);
                entry.clear();
            } else {
                entry += text[i];
            }
        }
        ASSERT_EQ(want, process_path_folders()) << "PATH=" << text;
    }
    setenv("PATH", saved.c_str(), 1);
}

TEST(Process, AStandInAnswersInPlaceOfEveryChild)
{
    TempDir tmp;
    std::vector<std::string> seen;
    process_set_stand_in([&seen](const process_options &o, process_result *r) {
        seen.push_back(o.argv[0]);
        r->out = "answered";
        return 7;
    });
    process_result r;
    EXPECT_EQ(7, process_run(sh("touch " + tmp.file("made")), &r));
    EXPECT_EQ(7, r.status);
    EXPECT_EQ("answered", r.out);
    EXPECT_EQ(7, process_run(sh("exit 0"), nullptr));
    process_set_stand_in(nullptr);
    EXPECT_EQ((std::vector<std::string>{"sh", "sh"}), seen);
    EXPECT_FALSE(testutil::file_exists(tmp.file("made")));
    /* without it children run again */
    EXPECT_EQ(0, process_run(sh("touch " + tmp.file("made")), &r));
    EXPECT_TRUE(testutil::file_exists(tmp.file("made")));
}

/* rpm run as root reads macros from HOME, and a macro can run a command:
   a HOME that is not root's own (another user's, after sudo -E) is never
   the one rpm gets, a HOME of root's is. */
TEST(Process, RpmAsRootNeverTakesAnotherUsersHome)
{
    if (geteuid() != 0 || access("/usr/bin/rpm", X_OK) != 0)
        GTEST_SKIP() << "needs root and rpm";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    TempDir tmp;
    for (bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "another user's home" : "a home of root's");
        const std::string home = tmp.file(theirs ? "theirs" : "roots"), marker = home + ".ran";
        ASSERT_EQ(0, mkdir(home.c_str(), 0755));
        testutil::write_file(home + "/.rpmmacros", "%_dbpath %(id -u > " + marker + "; echo /from/macros)\n");
        if (theirs) {
            ASSERT_EQ(0, system(("chown -R nobody '" + home + "'").c_str()));
        }
        process_options o;
        o.argv = {"rpm", "--eval", "%{_dbpath}"};
        o.out = process_output::capture;
        o.err = process_output::discard;
        o.env_set = {"HOME=" + home};
        process_result r;
        EXPECT_EQ(0, process_run(o, &r));
        EXPECT_EQ(!theirs, testutil::file_exists(marker));
        EXPECT_EQ(!theirs, r.out == "/from/macros\n") << r.out;
    }
}

TEST(Process, InputOutputAndEnvironment)
{
    TempDir tmp;
    testutil::write_file(tmp.file("in"), "from file\n");
    process_options o = sh("cat; echo \"[$ADDED][${GONE-unset}]\" >&2; pwd");
    o.stdin_path = tmp.file("in");
    o.env_set = {"ADDED=a'b c"};
    o.env_unset = {"GONE"};
    o.cwd = tmp.path();
    setenv("GONE", "x", 1);
    process_result r;
    EXPECT_EQ(0, process_run(o, &r));
    unsetenv("GONE");
    EXPECT_EQ("from file\n" + tmp.path() + "\n", r.out);
    EXPECT_EQ("[a'b c][unset]\n", r.err);

    /* no input given: end of input at once, never the engine's own */
    process_options none = sh("cat");
    EXPECT_EQ(0, process_run(none, &r));
    EXPECT_EQ("", r.out);

    /* appended to a file, errors discarded */
    process_options app = sh("echo one; echo two >&2");
    app.out = process_output::append_file;
    app.out_path = tmp.file("out.log");
    app.err = process_output::discard;
    testutil::write_file(tmp.file("out.log"), "before\n");
    EXPECT_EQ(0, process_run(app, &r));
    EXPECT_EQ("before\none\n", testutil::read_file(tmp.file("out.log")));
}

/* A child whose words the engine reads speaks in the C locale, whatever
   language the run was given (also one the caller sets for it); one whose
   words are the user's keeps the language. */
TEST(Process, TheEngineReadsItsChildrenInOneLanguage)
{
    const char *was = getenv("LANG");
    const std::string saved = was ? was : "";
    setenv("LANGUAGE", "de:fr", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    const char *probe = "echo \"[${LC_ALL-unset}][${LANGUAGE-unset}][$LANG][${LC_MESSAGES-unset}]\"";
    struct {
        bool for_user;
        std::vector<std::string> set;
        const char *says;
    } cases[] = {
        {false, {}, "[C][unset][de_DE.UTF-8][unset]\n"},
        {false, {"LC_ALL=fr_FR.UTF-8", "LANGUAGE=fr", "LC_MESSAGES=fr_FR"}, "[C][unset][de_DE.UTF-8][fr_FR]\n"},
        {true, {}, "[de_DE.UTF-8][de:fr][de_DE.UTF-8][unset]\n"},
    };
    for (const auto &c : cases) {
        process_options o = sh(probe);
        o.words_for_user = c.for_user;
        o.env_set = c.set;
        process_result r;
        EXPECT_EQ(0, process_run(o, &r));
        EXPECT_EQ(c.says, r.out);
    }
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    if (was)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
}

/* Root's environment built from random ones: whatever it was given, it
   holds only names the README lists, the language without a '/', a bare
   platform of the graphical program's list, and PATH of the system's
   folders; the console program's holds no display. Each build runs in a
   child of its own, as it replaces the process's environment. */
TEST(Process, RootsEnvironmentFromRandomOnesHoldsOnlyWhatItLists)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the environment is built as root only";
    TempDir tmp;
    const std::vector<std::string> names = {
        "PATH", "HOME", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "TERM", "DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM",
        "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "LD_LIBRARY_PATH", "LD_PRELOAD", "WGETRC", "SSL_CERT_FILE",
        "SSL_CERT_DIR", "DPKG_ADMINDIR", "TMPDIR", "XDG_RUNTIME_DIR", "TZ", "BASH_ENV", "http_proxy", "GCONV_PATH",
        "QML2_IMPORT_PATH", "QT_SCALE_FACTOR", "PYTHONPATH", "SUDO_USER", "BROWSER", "MY_OWN"};
    const std::vector<std::string> values = {
        "", "C", "C.UTF-8", "de", "de:fr", "../../../../tmp/x", "/tmp", "/", tmp.path(), "xcb", "offscreen",
        "vnc:port=5900", "offscreen:size=1x1", "wayland", ":0", "/usr/share/zoneinfo/UTC", ":/etc/passwd", "a b",
        "/bin/sh -c x", "x;y", "$(id)"};
    const std::vector<std::string> kept = {
        "PATH", "HOME", "SHELL", "USER", "LOGNAME", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "TERM", "TZ",
        "http_proxy", "SUDO_USER", "TMPDIR", "BROWSER", "DPKG_ADMINDIR"};
    const std::vector<std::string> display = {"DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                                              "XDG_RUNTIME_DIR"};
    const std::vector<std::string> platforms = {"xcb", "wayland", "wayland-egl", "offscreen", "minimal"};
    std::mt19937 random(83);
    for (int round = 0; round < 120; ++round) {
        const bool graphical = round % 2 == 1;
        std::vector<std::pair<std::string, std::string>> given;
        for (int n = (int)(random() % 12); n > 0; --n)
            given.emplace_back(names[random() % names.size()], values[random() % values.size()]);
        int report[2];
        ASSERT_EQ(0, pipe(report));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            clearenv();
            for (const auto &e : given)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            process_build_root_environment(graphical);
            std::string wrong;
            for (char **e = environ; *e; ++e) {
                std::string entry = *e, name = entry.substr(0, entry.find('=')), value = entry.substr(name.size() + 1);
                bool listed = std::find(kept.begin(), kept.end(), name) != kept.end() ||
                              (graphical && std::find(display.begin(), display.end(), name) != display.end());
                bool language = name == "LANG" || name == "LANGUAGE" || name.compare(0, 3, "LC_") == 0;
                if (!listed || (language && value.find('/') != std::string::npos) ||
                    (name == "QT_QPA_PLATFORM" && std::find(platforms.begin(), platforms.end(), value) == platforms.end()) ||
                    (name == "PATH" && value.find(tmp.path()) != std::string::npos))
                    wrong += entry + "\n";
            }
            ssize_t w = write(report[1], wrong.data(), wrong.size());
            _exit(w == (ssize_t)wrong.size() ? 0 : 1);
        }
        close(report[1]);
        std::string wrong;
        char buf[4096];
        for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
            wrong.append(buf, (size_t)n);
        close(report[0]);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string shown;
        for (const auto &e : given)
            shown += e.first + "=" + e.second + " ";
        ASSERT_EQ("", wrong) << (graphical ? "graphical: " : "console: ") << shown;
    }
}

TEST(Process, LogModeWritesEachLine)
{
    TempDir tmp;
    LogCapture log(tmp);
    process_options o;
    o.argv = {"sh", "-c", "printf 'first line\\nlast without newline'"};
    o.out = process_output::log;
    EXPECT_EQ(0, process_run(o, nullptr));
    EXPECT_TRUE(log.has("first line\n"));
    EXPECT_TRUE(log.has("last without newline\n"));
}

TEST(Process, TimeoutStopsTheChildAndAGrandchildDoesNotHoldTheRun)
{
    process_options o = sh("sleep 30");
    o.timeout_seconds = 1;
    process_result r;
    EXPECT_EQ(128 + SIGTERM, process_run(o, &r));
    EXPECT_TRUE(r.timed_out);

    /* what the stopped child started is stopped with it */
    TempDir tmp;
    std::string pidfile = tmp.file("pid");
    process_options nested = sh("sleep 30 & echo $! > " + pidfile + "; wait");
    nested.timeout_seconds = 1;
    EXPECT_EQ(128 + SIGTERM, process_run(nested, &r));
    std::string grandchild = testutil::read_file(pidfile);
    ASSERT_FALSE(grandchild.empty());
    std::string state;
    for (int i = 0; i < 200; ++i) {
        /* gone, or a zombie that nobody has reaped yet */
        std::string stat = testutil::read_file("/proc/" + grandchild.substr(0, grandchild.find('\n')) + "/stat");
        state = stat.empty() ? "gone" : stat.substr(stat.rfind(')') + 2, 1);
        if (state == "gone" || state == "Z")
            break;
        usleep(10000);
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;

    /* the child ends while a background grandchild keeps the pipe open */
    process_options bg = sh("echo started; (sleep 3 >/dev/null 2>&1 &) ; exec sleep 3 & exit 5");
    EXPECT_EQ(5, process_run(bg, &r));
    EXPECT_EQ("started\n", r.out);
}

/* The child of a session fork, as the su runner makes one: it only execs. */
void exec_true(void *)
{
    static const char *const argv[] = {"/bin/true", nullptr};
    execv(argv[0], (char *const *)argv);
    _exit(127);
}

/* Waits up to limit_s for the child, then kills it; its status. */
int wait_or_kill(pid_t pid, int limit_s)
{
    int status = 0;
    for (int i = 0; i < limit_s * 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

/* Children forked while other threads allocate: a lock that another
   thread held at the fork (the allocator's) stays held for ever in the
   child, so a child that freed or allocated on its way to exec hung there,
   at random. Every child must start and end. */
TEST(Process, ChildrenForkedWhileOtherThreadsAllocateAllStart)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 3; ++t)
        churn.emplace_back([&done, t] {
            std::vector<std::string> keep(64);
            for (size_t i = 0; !done.load(std::memory_order_relaxed); ++i)
                keep[i % keep.size()].assign(16 + (i * 7 + (size_t)t) % 4000, 'x');
        });
    int failed = 0;
    for (int i = 0; i < 150 && failed == 0; ++i) {
        if (i % 3 == 2) {
            pid_t pid = process_fork_session(nullptr, exec_true, nullptr);
            ASSERT_GT(pid, 0);
            int status = wait_or_kill(pid, 20);
            process_forget(pid);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            continue;
        }
        process_options o;
        /* a transaction's command line is kept for the end of the run: a
           text long enough to live on the heap */
        o.argv = {"/bin/true", "a command line long enough to be allocated"};
        o.transaction = i % 3 == 0;
        o.timeout_seconds = 20;
        failed += process_run(o, nullptr) != 0;
    }
    done = true;
    for (std::thread &t : churn)
        t.join();
    EXPECT_EQ(0, failed);
}

TEST(Process, LinesReachTheHandlerWhileTheChildRuns)
{
    /* the second line is asked for only after the first was handled */
    TempDir tmp;
    std::string flag = tmp.file("seen");
    process_options o;
    o.argv = {"sh", "-c", "echo one; echo two >&2; while [ ! -e " + flag + " ]; do sleep 0.05; done; printf last"};
    o.out = process_output::lines;
    o.err = process_output::lines;
    o.timeout_seconds = 20;
    std::vector<std::string> lines;
    o.on_line = [&](const std::string &line) {
        lines.push_back(line);
        if (lines.size() == 2)
            testutil::write_file(flag, "");
    };
    process_result r;
    EXPECT_EQ(0, process_run(o, &r));
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("last", lines[2]);
    EXPECT_EQ("", r.out);
}

TEST(Process, ShellQuoteSurvivesEveryShell)
{
    const std::string hostile = "a'b\"c$(touch x)`y`\\ ;|&\n";
    for (const char *shell : {"sh", "bash", "dash"}) {
        process_options o;
        o.argv = {shell, "-c", "printf %s " + process_shell_quote(hostile)};
        o.out = process_output::capture;
        process_result r;
        if (process_run(o, &r) == -1)
            continue; /* that shell is not installed */
        EXPECT_EQ(hostile, r.out) << shell;
    }
}

/* The state letter of a process, "gone" when there is none. */
std::string proc_state(pid_t pid)
{
    std::string stat = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() ? "gone" : stat.substr(stat.rfind(')') + 2, 1);
}

pid_t read_pid(const std::string &path)
{
    for (int i = 0; i < 1000 && testutil::read_file(path).find('\n') == std::string::npos; ++i)
        usleep(10000);
    return (pid_t)atoi(testutil::read_file(path).c_str());
}

[[noreturn]] void fail_with(const std::string &why)
{
    fprintf(stderr, "%s\n", why.c_str());
    _exit(1);
}

/* What a child left behind in the run's session is stopped at the end, and
   no zombie of it stays; a process that made a session of its own (a
   daemon a component starts) is left alone. */
[[noreturn]] void end_of_run_with_leftovers(const std::string &dir)
{
    process_adopt_orphans();
    process_options o = sh("sh -c 'echo $$ > " + dir + "/left; exec sleep 30' & setsid sh -c 'echo $$ > " + dir +
                           "/daemon; exec sleep 30' & exit 0");
    if (process_run(o, nullptr) != 0)
        fail_with("the child failed");
    pid_t left = read_pid(dir + "/left"), daemon = read_pid(dir + "/daemon");
    if (getpgid(left) < 0 || getpgid(daemon) < 0)
        fail_with("the leftovers did not start");
    process_stop_children();
    std::string left_state = proc_state(left), daemon_state = proc_state(daemon);
    kill(daemon, SIGKILL);
    if (left_state != "gone")
        fail_with("the leftover in the session is " + left_state);
    if (daemon_state == "gone" || daemon_state == "Z")
        fail_with("the daemon was stopped");
    _exit(0);
}

TEST(ProcessEnd, StopsWhatChildrenLeftInTheSessionButNoDaemon)
{
    int adopts = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &adopts, 0L, 0L, 0L) != 0)
        GTEST_SKIP() << "no reaper of orphans here (the user-mode emulator offers none)";
    TempDir tmp;
    EXPECT_EXIT(end_of_run_with_leftovers(tmp.path()), testing::ExitedWithCode(0), "");
}

/* The run's end kills what is still noted: never a pid that was reaped
   during the grace and handed to another process meanwhile. Shown in a pid
   namespace of its own, where the test can hand the pid on itself: one
   child ignores SIGTERM (so the kill comes), the other ends on it, and its
   pid goes to a process of a session of its own. */
int pid_handed_on(const std::string &dir)
{
    std::thread stubborn([&] {
        process_options o = sh("trap '' TERM; echo $$ > " + dir + "/stubborn; sleep 30");
        process_run(o, nullptr);
    });
    std::thread willing([&] {
        process_options o = sh("echo $$ > " + dir + "/willing; exec sleep 30");
        process_run(o, nullptr);
    });
    pid_t first = read_pid(dir + "/stubborn"), second = read_pid(dir + "/willing");
    std::thread end([] { process_stop_children(); });
    /* the willing one ends and is reaped; its pid goes to a new process */
    while (kill(second, 0) == 0)
        usleep(1000);
    int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    std::string before = std::to_string(second - 1);
    if (last < 0 || write(last, before.c_str(), before.size()) != (ssize_t)before.size())
        return 77;
    close(last);
    pid_t other = fork();
    if (other == 0) {
        setsid();
        pause();
        _exit(0);
    }
    end.join();
    stubborn.join();
    willing.join();
    if (other != second)
        return 77;
    int status = 0;
    bool alive = waitpid(other, &status, WNOHANG) == 0;
    kill(other, SIGKILL);
    return kill(first, 0) != 0 && alive ? 0 : 1;
}

TEST(ProcessEnd, KillsOnlyChildrenStillNoted)
{
    TempDir tmp;
    fflush(nullptr);
    pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0)
            _exit(77);
        pid_t init = fork();
        if (init == 0)
            _exit(pid_handed_on(tmp.path()));
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    waitpid(outer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "needs a pid namespace of its own";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "a process that got the pid of a reaped child was killed";
}

/* A run that is killed (SIGKILL: nothing of it runs any more) leaves no
   child running: a command, as a download's wget, ends with it. A package
   transaction is never signalled: it goes on to its end. */
TEST(ProcessEnd, AKilledRunLeavesNoChildButATransaction)
{
    TempDir tmp;
    for (bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "a transaction" : "a command");
        std::string pidfile = tmp.file(transaction ? "transaction" : "command");
        fflush(nullptr);
        pid_t run = fork();
        if (run == 0) {
            process_options o = sh("echo $$ > " + pidfile + ".part && mv " + pidfile + ".part " + pidfile +
                                   " && exec sleep 30");
            o.transaction = transaction;
            process_run(o, nullptr);
            _exit(0);
        }
        for (int i = 0; i < 1000 && !testutil::file_exists(pidfile); ++i)
            usleep(10000);
        std::string child = testutil::read_file(pidfile);
        kill(run, SIGKILL);
        int status = 0;
        waitpid(run, &status, 0);
        ASSERT_FALSE(child.empty());
        pid_t pid = (pid_t)atoi(child.c_str());
        /* the command is gone (or a zombie its new parent has not reaped) */
        auto state = [pid] {
            std::string stat = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
            return stat.empty() ? std::string("gone") : stat.substr(stat.rfind(')') + 2, 1);
        };
        std::string now = state();
        for (int i = 0; i < 300 && !transaction && now != "gone" && now != "Z"; ++i) {
            usleep(10000);
            now = state();
        }
        if (transaction) {
            EXPECT_TRUE(now != "gone" && now != "Z") << now;
            kill(pid, SIGKILL);
        } else {
            EXPECT_TRUE(now == "gone" || now == "Z") << now;
        }
    }
}

} // namespace
