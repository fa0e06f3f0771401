#include <gtest/gtest.h>
#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>

#include "env.h"
#include "log.h"
#include "package.h"
#include "sushell.h"
#include "session_fixture.h"
#include "terminal.h"
#include "testutil.h"

namespace {

const char *const kNull = "<null>";

struct Action : testutil::SessionTest {
};

TEST_F(Action, RefusedBeforeAnythingRuns)
{
    EXPECT_EQ(1, shell_execute_command(s));
    EXPECT_EQ("AUTH_FAILURE", get("AUTH_STATUS"));
    EXPECT_EQ(kNull, get("WINDOW_VISIBILITY"));
    EXPECT_EQ(kNull, get("RASK_EXIT_CODE"));
    EXPECT_NE(std::string::npos, log().find("shell_execute_command: command is not specified"));

    /* logins that su would read as an option or that do not exist; a missing
       temporary folder property */
    std::string marker = dir.file("ran");
    env_set_string(s, "SU_COMMAND", ("touch " + marker).c_str());
    env_set_string(s, "__HIDE__SU_PASSWORD", "pw");
    env_set_string(s, "TEMP_FOLDER", dir.path().c_str());
    for (const char *login : {"-c", "--help", "no_such_user_rask_x"}) {
        env_set_string(s, "AUTH_STATUS", "");
        env_set_string(s, "SU_LOGIN", login);
        EXPECT_EQ(1, shell_execute_command(s)) << login;
        EXPECT_EQ("AUTH_FAILURE", get("AUTH_STATUS"));
        EXPECT_NE(std::string::npos, log().find(std::string("Error: the command cannot run as another user: there "
                                                            "is no user ") + login + " on this system"));
    }
    /* a user name a step set from a value no entry checked */
    env_set_string(s, "SU_LOGIN", "ro$(id)ot");
    EXPECT_EQ(1, shell_execute_command(s));
    EXPECT_NE(std::string::npos, log().find("Error: the command cannot run as another user: the user name SU_LOGIN "
                                            "holds '$'"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    env_set(s, "RASK_EXIT_CODE", nullptr, -1);
    env_set_string(s, "SU_LOGIN", "root");
    env_set(s, "TEMP_FOLDER", nullptr, -1);
    EXPECT_EQ(1, shell_execute_command(s));
    EXPECT_NE(std::string::npos, log().find("shell_execute_command: invalid arguments root touch "));
    EXPECT_FALSE(testutil::file_exists(marker));
    EXPECT_EQ(1, shell_execute_command(nullptr));

    /* a value that would end the here-document and run a command of its own:
       nothing is run, not even su */
    env_set_string(s, "TEMP_FOLDER", dir.path().c_str());
    env_set_string(s, "V", ("EOF\ntouch " + marker).c_str());
    env_set_string(s, "SU_COMMAND", "cat <<EOF\n${V}\nEOF");
    EXPECT_EQ(1, shell_execute_command(s));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_NE(std::string::npos, log().find("shell_execute_command: the value of V cannot be placed in the command"));
    EXPECT_EQ(std::string::npos, log().find("su_execute_command"));
    EXPECT_FALSE(testutil::file_exists(marker));

    /* a value handed to a nested shell whose code reads it in arithmetic,
       as a parameter or in its environment */
    env_set_string(s, "V", ("a[$(touch " + marker + ")]").c_str());
    for (const char *command : {"bash -c 'echo $(($1+1))' bash ${V}", "PORT=${V} bash -c 'echo $((PORT+1))'"}) {
        env_set_string(s, "SU_COMMAND", command);
        EXPECT_EQ(1, shell_execute_command(s)) << command;
        EXPECT_EQ(std::string::npos, log().find("su_execute_command"));
    }
    EXPECT_FALSE(testutil::file_exists(marker));
}

/* sudo that asks in words of its own (a PAM module's question) gets no
   password and never starts the command: as on the su route, it is
   stopped after SU_START_TIMEOUT, with a line that says what it asked. A
   stand-in on PATH plays that sudo: the real one asks so only under a PAM
   set-up of the machine's own. */
TEST_F(Action, SudoThatNeverStartsTheCommandIsStoppedInTime)
{
    std::string bin = dir.file("bin"), answer = dir.file("answer"), ran = dir.file("ran");
    ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
    testutil::write_file(bin + "/sudo", "#!/bin/sh\nprintf 'Verification code: ' >&2\nread code\n"
                                        "echo \"[$code]\" > '" + answer + "'\n",
                         0755);
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    env_set_string(s, "SU_LOGIN", "");
    env_set_string(s, "SU_COMMAND", ("touch " + ran).c_str());
    env_set_string(s, "__HIDE__SU_PASSWORD", "pw");
    env_set_string(s, "TEMP_FOLDER", dir.path().c_str());
    /* long enough for a loaded machine to start the stand-in */
    env_set_string(s, "SU_START_TIMEOUT", "4");
    int result = shell_execute_command(s);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(1, result);
    EXPECT_EQ("AUTH_FAILURE", get("AUTH_STATUS"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_NE(std::string::npos, log().find("Error: sudo did not start the command within 4 seconds (it waits after "
                                            "printing \"Verification code:\")"))
        << log();
    /* stopped, not answered */
    EXPECT_FALSE(testutil::file_exists(answer));
    EXPECT_FALSE(testutil::file_exists(ran));
}

TEST_F(Action, PromptWaitIsBounded)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(4, write(fds[1], "xyz\n", 4));
    EXPECT_EQ(1, wait_for_prompt(fds[0], "Password:"));
    ASSERT_EQ(11, write(fds[1], "Password: \n", 11));
    EXPECT_EQ(0, wait_for_prompt(fds[0], "Password:"));
    close(fds[1]);
    EXPECT_EQ(1, wait_for_prompt(fds[0], "Password:")); /* end of input */
    close(fds[0]);
}

/* Two throw-away users: the installer runs as "a" (unprivileged) or as
   root; su turns it into "b"; sudo (through a throw-away drop-in for "a",
   and one for "b" that asks no password) into root. */
class OtherUser : public ::testing::Test {
  protected:
    static testutil::TempDir *base;
    static std::string user_a, user_b, user_c, user_p, user_n, pass_a, pass_b, pass_c, dropin_a, dropin_b, helper;
    static bool ready;

    static std::string random_text(const char *prefix)
    {
        static const char chars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        unsigned char raw[20];
        int fd = open("/dev/urandom", O_RDONLY);
        EXPECT_EQ((ssize_t)sizeof raw, read(fd, raw, sizeof raw));
        close(fd);
        std::string out = prefix;
        for (unsigned char c : raw)
            out.push_back(chars[c % (sizeof chars - 1)]);
        return out;
    }
    static int users(const std::vector<std::string> &args, const std::string &input = "")
    {
        std::vector<std::string> argv = {"/bin/sh", std::string(RASK_SOURCE_DIR) + "/scripts/test_users.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        testutil::RunOptions opts;
        opts.input = input;
        testutil::RunResult r = testutil::run(argv, opts);
        if (r.status != 0)
            fprintf(stderr, "test_users.sh %s: %s\n", args[0].c_str(), r.err.c_str());
        return r.status;
    }

    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        for (const char *tool : {"/usr/bin/setpriv", "/bin/su", "/usr/sbin/useradd", "/usr/sbin/visudo"})
            if (access(tool, X_OK) != 0)
                return;
        base = new testutil::TempDir();
        chmod(base->path().c_str(), 0755);
        std::string id = std::to_string(getpid());
        user_a = "rask" + id + "a";
        user_b = "rask" + id + "b";
        dropin_a = "rask_test_" + id + "a";
        dropin_b = "rask_test_" + id + "b";
        user_c = "rask" + id + "c";
        user_p = "rask" + id + "prof"; /* a login profile of each test's making */
        user_n = "rask" + id + "nolog";
        pass_a = random_text("Pw");
        pass_b = random_text("Pw");
        pass_c = random_text("Pw");
        /* "c" has a login shell that runs the first line of a command and
           cannot parse the rest, as a csh or fish would */
        std::string shell = base->file("line_shell");
        testutil::write_file(shell, "#!/bin/sh\n[ \"$1\" = -c ] || exit 1\neval \"$(printf '%s\\n' \"$2\" | head -n 1)\"\n"
                                    "echo 'until: Command not found.' >&2\nexit 1\n",
                             0755);
        if (users({"add", user_a, base->file("home_a")}, pass_a + "\n") != 0 ||
            users({"add", user_b, base->file("home_b")}, pass_b + "\n") != 0 ||
            users({"add", user_c, base->file("home_c"), shell}, pass_c + "\n") != 0 ||
            users({"add", user_p, base->file("home_p")}, pass_b + "\n") != 0 ||
            users({"add", user_n, base->file("home_n"), "/usr/sbin/nologin"}, pass_b + "\n") != 0 ||
            users({"sudoer", user_a, dropin_a}) != 0 || users({"sudoer", user_b, dropin_b, "nopasswd"}) != 0)
            return;
        /* a copy the unprivileged user can surely run, wherever the build is */
        helper = base->file("su_run");
        testutil::write_file(helper, testutil::read_file(testutil::helper_path("su_run")), 0755);
        mkdir(base->file("out").c_str(), 01777);
        chmod(base->file("out").c_str(), 01777);
        ready = true;
    }
    static void TearDownTestSuite()
    {
        if (!user_a.empty()) {
            users({"remove", user_a, dropin_a});
            users({"remove", user_b, dropin_b});
            users({"remove", user_c});
            users({"remove", user_p});
            users({"remove", user_n});
        }
        delete base;
        base = nullptr;
    }
    void SetUp() override
    {
        if (!ready)
            GTEST_SKIP() << "needs root, su, sudo, setpriv and useradd";
    }

    struct Outcome {
        testutil::RunResult run;
        std::string log, processes;
    };
    /* Runs COMMAND through the helper as the user RUNNER ("root": as this
       process); the command also records every command line of the machine
       while the runners are alive. HIDDEN is the value of __HIDE__SU_VALUE. */
    Outcome run_as(const std::string &runner, const std::string &login, const std::string &password,
                   const std::string &command, const std::string &temp_folder, const std::string &hidden = "",
                   const std::string &start_limit = "")
    {
        static int n = 0;
        std::string tag = std::to_string(++n);
        std::string log = base->file("out/install" + tag + ".log");
        std::string ps = base->file("out/ps" + tag);
        testutil::write_file(log, "");
        chown(log.c_str(), uid_of(runner), (gid_t)-1);
        std::string full = "cat /proc/[0-9]*/cmdline > " + ps + " 2>/dev/null; " + command;
        testutil::RunOptions opts;
        opts.input = password + "\n" + hidden;
        opts.cwd = base->path();
        opts.env["ASAN_OPTIONS"] = "detect_leaks=0";
        if (!start_limit.empty())
            opts.env["SU_START_TIMEOUT"] = start_limit;
        opts.timeout_seconds = 120;
        std::vector<std::string> argv = {helper, log, login, temp_folder, full};
        if (runner != "root")
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + runner, "--regid=" + runner,
                                       "--init-groups", "--"});
        Outcome o;
        o.run = testutil::run(argv, opts);
        o.log = testutil::read_file(log);
        o.processes = testutil::file_exists(ps) ? testutil::read_file(ps) : "";
        return o;
    }
    /* how many processes of the machine pass the test, given the folder
       under /proc that is each one's */
    static int processes_where(const std::function<bool(const std::string &)> &test)
    {
        int found = 0;
        DIR *proc = opendir("/proc");
        while (struct dirent *e = proc ? readdir(proc) : nullptr)
            found += test(std::string("/proc/") + e->d_name);
        if (proc)
            closedir(proc);
        return found;
    }
    /* a process's command line, its arguments parted by spaces */
    static std::string command_line(const std::string &folder)
    {
        std::string line = testutil::read_file(folder + "/cmdline");
        for (char &c : line)
            c = c ? c : ' ';
        return line;
    }
    static uid_t uid_of(const std::string &user)
    {
        testutil::RunResult r = testutil::run({"/usr/bin/id", "-u", user});
        return (uid_t)atoi(r.out.c_str());
    }
    void expect_secret_kept(const Outcome &o, const std::string &other = "")
    {
        for (const std::string &secret : {pass_a, pass_b, other}) {
            if (secret.empty())
                continue;
            EXPECT_EQ(std::string::npos, o.run.out.find(secret));
            EXPECT_EQ(std::string::npos, o.run.err.find(secret));
            EXPECT_EQ(std::string::npos, o.log.find(secret));
            EXPECT_EQ(std::string::npos, o.processes.find(secret));
        }
        /* the lines the command's shell prints before the command are never
           passed on */
        EXPECT_EQ(std::string::npos, o.run.out.find("rask-command-started"));
        EXPECT_EQ(std::string::npos, o.run.out.find("rask-command-running"));
        EXPECT_FALSE(o.run.timed_out);
    }
};

testutil::TempDir *OtherUser::base = nullptr;
std::string OtherUser::user_a, OtherUser::user_b, OtherUser::user_c, OtherUser::user_p, OtherUser::user_n,
    OtherUser::pass_a, OtherUser::pass_b,
    OtherUser::pass_c, OtherUser::dropin_a, OtherUser::dropin_b, OtherUser::helper;
bool OtherUser::ready = false;

TEST_F(OtherUser, Su)
{
    struct Case {
        const char *what;
        bool as_root; /* root: su asks no password */
        bool right_password;
        int exit;
        int seconds; /* longer than a login's quiet spell */
        const char *printed;
        const char *told; /* the line on standard error */
        bool ran;
    } cases[] = {
        {"right password", false, true, 0, 0,
         "result=0 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=0\n", "", true},
        /* the command ran: its own status is what the action returns, told
           with the user it ran as; never a failed authentication, and never
           the run's own "stopped by the user" */
        {"command exits 3", false, true, 3, 0,
         "result=3 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=3\n",
         "Warning: the command run as user B ended with status 3; ", true},
        {"command exits 1", false, true, 1, 0,
         "result=1 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=2\n",
         "Error: the command run as user B ended with status 1; ", true},
        {"command exits 4", false, true, 4, 0,
         "result=4 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=2\n",
         "Error: the command run as user B ended with status 4; ", true},
        {"command exits 5", false, true, 5, 0,
         "result=5 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=2\n",
         "Error: the command run as user B ended with status 5; ", true},
        {"wrong password", false, false, 0, 0,
         "result=1 AUTH_STATUS=AUTH_FAILURE WINDOW_VISIBILITY=VISIBLE RASK_EXIT_CODE=<null>\n", "", false},
        {"root, no prompt, command exits 3", true, false, 3, 0,
         "result=3 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=3\n",
         "Warning: the command run as user B ended with status 3; ", true},
        /* started once, however long it takes */
        {"slow command exits 0", false, true, 0, 3,
         "result=0 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=0\n", "", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string who = base->file("out/su_who" + std::to_string(++n));
        std::string command = "id -un >> " + who + "; echo said out; echo said err >&2; sleep " +
                              std::to_string(c.seconds) + "; exit " + std::to_string(c.exit);
        Outcome o = run_as(c.as_root ? "root" : user_a, user_b, c.right_password ? pass_b : pass_a + "x", command,
                           base->path());
        EXPECT_EQ(0, o.run.status) << o.run.err;
        std::string printed = c.printed;
        ASSERT_GE(o.run.out.size(), printed.size()) << o.run.out;
        EXPECT_EQ(printed, o.run.out.substr(o.run.out.size() - printed.size())) << o.run.out;
        std::string told = c.told;
        size_t user = told.find("user B");
        if (user != std::string::npos)
            told.replace(user + 5, 1, user_b);
        if (told.empty()) {
            EXPECT_EQ(std::string::npos, o.run.err.find("ended with status")) << o.run.err;
        } else {
            EXPECT_EQ(0u, o.run.err.find(told)) << o.run.err;
        }
        /* one login, whatever the outcome */
        size_t logins = 0;
        for (size_t at = o.log.find("su_execute_command: started"); at != std::string::npos;
             at = o.log.find("su_execute_command: started", at + 1))
            ++logins;
        EXPECT_EQ(1u, logins) << o.log;
        EXPECT_EQ(std::string::npos, o.log.find("sudo_execute_command")) << o.log;
        if (c.ran) {
            EXPECT_EQ(user_b + "\n", testutil::read_file(who));
            /* the command's output, both streams, on standard output and in the log */
            EXPECT_NE(std::string::npos, o.run.out.find("said out\n")) << o.run.out;
            EXPECT_NE(std::string::npos, o.run.out.find("said err\n")) << o.run.out;
            EXPECT_NE(std::string::npos, o.log.find("su_execute_command: output: said out")) << o.log;
            EXPECT_NE(std::string::npos, o.log.find("su_execute_command: output: said err")) << o.log;
        } else {
            EXPECT_FALSE(testutil::file_exists(who));
        }
        expect_secret_kept(o);
        EXPECT_EQ(!c.as_root, o.log.find("su_execute_command: sending password") != std::string::npos) << o.log;
    }
}

/* The login before the command: its profile runs once, its questions get
   no answer (their reads end at once), and one that will not start the
   command is given up after SU_START_TIMEOUT with a line that says what it
   printed last; a user who cannot log in is told as such, su unstarted. */
TEST_F(OtherUser, TheLoginRunsOnceAndNeverWaitsForEver)
{
    std::string profile = base->file("home_p/.profile");
    std::string runs = base->file("out/profile_runs");
    struct Case {
        const char *what;
        std::string login;
        std::string profile;
        const char *limit;
        const char *printed;
        const char *told; /* the line on standard error, after "Error: " */
        bool ran;
    } cases[] = {
        {"a slow profile", user_p, "echo run >> " + runs + "; sleep 3\n", "",
         "result=0 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=0\n", "", true},
        {"a profile that asks", user_p,
         "echo run >> " + runs + "; printf 'Your name? '; read ans; echo \"answer=[$ans]\" >> " + runs + "\n", "",
         "result=0 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=0\n", "", true},
        /* the limit leaves a loaded machine time to start the profile */
        {"a profile that asks for ever", user_p,
         "echo run >> " + runs + "; while :; do echo 'Really go on?'; read ans; done\n", "8",
         "result=1 AUTH_STATUS=AUTH_FAILURE WINDOW_VISIBILITY=VISIBLE RASK_EXIT_CODE=2\n",
         "the login of user P did not start the command within 8 seconds (it waits after printing \"Really go "
         "on?\")",
         false},
        {"a nologin user", user_n, "", "",
         "result=1 AUTH_STATUS=AUTH_FAILURE WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=2\n",
         "the command cannot run as another user: user N cannot log in (its login shell is /usr/sbin/nologin)",
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::write_file(profile, c.profile, 0644);
        unlink(runs.c_str());
        std::string who = base->file("out/profile_who" + std::to_string(++n));
        for (const std::string &runner : {std::string("root"), user_a}) {
            SCOPED_TRACE(runner);
            unlink(who.c_str());
            unlink(runs.c_str());
            Outcome o = run_as(runner, c.login, pass_b, "id -un >> " + who, base->path(), "", c.limit);
            EXPECT_EQ(0, o.run.status) << o.run.err;
            std::string printed = c.printed;
            ASSERT_GE(o.run.out.size(), printed.size()) << o.run.out;
            EXPECT_EQ(printed, o.run.out.substr(o.run.out.size() - printed.size())) << o.run.out;
            std::string told = c.told;
            for (const char *mark : {"user P", "user N"}) {
                size_t at = told.find(mark);
                if (at != std::string::npos)
                    told.replace(at + 5, 1, mark[5] == 'P' ? user_p : user_n);
            }
            if (told.empty()) {
                EXPECT_EQ("", o.run.err);
            } else {
                EXPECT_EQ(0u, o.run.err.find("Error: " + told)) << o.run.err;
            }
            EXPECT_EQ(c.ran, testutil::file_exists(who));
            if (c.ran) {
                EXPECT_EQ(c.login + "\n", testutil::read_file(who));
            }
            std::string profile_runs = testutil::file_exists(runs) ? testutil::read_file(runs) : "";
            if (!c.profile.empty()) {
                EXPECT_EQ(0u, profile_runs.find("run\n")) << profile_runs;
            }
            EXPECT_EQ(std::string::npos, profile_runs.find("run\n", 1)) << "the login ran twice: " << profile_runs;
            if (c.profile.find("read ans;") != std::string::npos && c.ran) {
                EXPECT_NE(std::string::npos, profile_runs.find("answer=[]")) << profile_runs;
            }
            if (c.login == user_n) {
                EXPECT_EQ(std::string::npos, o.log.find("su_execute_command: started")) << o.log;
            }
            expect_secret_kept(o);
        }
    }
}

/* su takes the password, but the target's login shell cannot run the
   command as handed over: it printed the first line and gave up. The
   command never ran, so the outcome is a failure, whether su asked for a
   password or not, with a line that says so. */
TEST_F(OtherUser, ACommandItsShellNeverStartedIsNoSuccess)
{
    int n = 0;
    for (bool as_root : {false, true}) {
        SCOPED_TRACE(as_root ? "as root" : "with a password");
        std::string who = base->file("out/line_who" + std::to_string(++n));
        Outcome o = run_as(as_root ? "root" : user_a, user_c, pass_c, "id -un >> " + who, base->path());
        EXPECT_EQ(0, o.run.status) << o.run.err;
        std::string printed = "result=1 AUTH_STATUS=AUTH_FAILURE WINDOW_VISIBILITY=VISIBLE RASK_EXIT_CODE=2\n";
        ASSERT_GE(o.run.out.size(), printed.size()) << o.run.out;
        EXPECT_EQ(printed, o.run.out.substr(o.run.out.size() - printed.size())) << o.run.out;
        EXPECT_FALSE(testutil::file_exists(who));
        EXPECT_EQ(0u, o.run.err.find("Error: the login of user " + user_c +
                                     " did not start the command: its shell ended with status 1 before it; "))
            << o.run.err;
        expect_secret_kept(o);
    }
}

TEST_F(OtherUser, Sudo)
{
    struct Case {
        const char *what;
        std::string runner; /* b: no password asked; root: none either */
        bool right_password;
        std::string command;
        bool remove_temp;
        const char *printed;
    } cases[] = {
        {"right password", user_a, true, "exit 0", false,
         "result=0 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=0\n"},
        {"command exits 3", user_a, true, "echo said; exit 3", false,
         "said\nresult=3 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=3\n"},
        {"command exits 1", user_a, true, "exit 1", false,
         "result=1 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=2\n"},
        {"command exits 4", user_a, true, "exit 4", false,
         "result=4 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=2\n"},
        {"wrong password", user_a, false, "exit 0", false,
         "result=1 AUTH_STATUS=AUTH_FAILURE WINDOW_VISIBILITY=VISIBLE RASK_EXIT_CODE=<null>\n"},
        {"temporary folder removed, exit 2", user_a, true, "rm -rf \"$T\"; exit 2", true,
         "result=2 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=2\n"},
        {"no password asked", user_b, true, "exit 3", false,
         "result=3 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=3\n"},
        {"root", "root", true, "exit 0", false,
         "result=0 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=0\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string temp = base->file("temp" + std::to_string(++n));
        ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
        std::string who = base->file("out/sudo_who" + std::to_string(n));
        std::string input = base->file("out/sudo_input" + std::to_string(n));
        /* the command's standard input holds nothing: the password went to
           sudo alone, and only when it asked */
        std::string command = "T=" + temp + "; id -un > " + who + "; cat > " + input + "; " + c.command;
        std::string password = c.runner == user_b ? pass_b : pass_a;
        Outcome o = run_as(c.runner, "", c.right_password ? password : password + "x", command, temp);
        EXPECT_EQ(0, o.run.status) << o.run.err;
        EXPECT_EQ(c.printed, o.run.out) << o.run.err;
        if (c.command.find("said") != std::string::npos) {
            EXPECT_NE(std::string::npos, o.log.find("sudo_execute_command: output: said")) << o.log;
        }
        if (c.right_password) {
            EXPECT_EQ("root\n", testutil::read_file(who));
            EXPECT_EQ("", testutil::read_file(input));
        } else {
            EXPECT_FALSE(testutil::file_exists(who));
        }
        EXPECT_EQ(!c.remove_temp, testutil::file_exists(temp));
        expect_secret_kept(o);
    }
}

/* A hidden property named in the command reaches it whole (a long value
   with every kind of byte, through a terminal too), and never through an
   argument vector, the log or the output. */
TEST_F(OtherUser, HiddenValue)
{
    std::string secret = random_text("Hv");
    std::string value = secret + " '\"\\%s %b $(id) `id` \t\x01\x03\x04\x11\x13\x15\x1a\x7f \xc3\xa9 -n\n";
    value += std::string(3000, 'x') + std::string(400, '\x16') + "\n\n";
    struct Case {
        const char *what;
        std::string login, password;
    } cases[] = {{"su", user_b, pass_b}, {"sudo", "", pass_a}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = base->file("out/hidden" + std::to_string(++n));
        Outcome o = run_as(user_a, c.login, c.password, "printf '%s' \"${__HIDE__SU_VALUE}\" > " + got,
                           base->path(), value);
        size_t result = o.run.out.find("result=");
        ASSERT_NE(std::string::npos, result) << o.run.out << o.run.err;
        EXPECT_EQ("result=0 AUTH_STATUS=AUTH_SUCCESS WINDOW_VISIBILITY=<null> RASK_EXIT_CODE=0\n",
                  o.run.out.substr(result))
            << o.run.out << o.run.err;
        EXPECT_EQ(value, testutil::file_exists(got) ? testutil::read_file(got) : "");
        expect_secret_kept(o, secret);
    }
}

/* Whole silent runs whose step runs a command as another user and then
   ends the wizard: a command that did not run (no password where one is
   needed, a refused password) ends the run with 2 and a line that says
   why; as root no password is needed; and a command that succeeds never
   lowers the warning an earlier step left. */
TEST_F(OtherUser, WholeRunsTellACommandThatDidNotRun)
{
    testutil::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    struct Case {
        const char *what;
        std::string runner, login, password; /* password "-": none given */
        bool warned_before;
        int status;
        std::string told; /* how standard error starts */
        bool ran;
    } cases[] = {
        {"root needs no password", "root", user_b, "-", true, 3, "Warning: the installer ended with a warning", true},
        {"no password", user_a, user_b, "-", false, 2,
         "Error: the command of SU_COMMAND did not run as user " + user_b +
             ": no password was given (__HIDE__SU_PASSWORD); the log ",
         false},
        {"refused by su", user_a, user_b, "wrong", false, 2,
         "Error: the login of user " + user_b + " did not start the command: the password was refused; the log ",
         false},
        {"refused by sudo", user_a, "", "wrong", false, 2,
         "Error: sudo did not start the command: the password was refused; the log ", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string tag = std::to_string(++n);
        std::string ran = base->file("out/whole_ran" + tag), tmp = dir.file("tmp" + tag),
                    log = base->file("out/whole" + tag + ".log");
        mkdir(tmp.c_str(), 0700);
        chown(tmp.c_str(), uid_of(c.runner), (gid_t)-1);
        mkdir(dir.file("pkg" + tag).c_str(), 0755);
        std::string ini = "IS_ROOT=no\nSU_LOGIN=" + c.login + "\nSU_COMMAND=touch " + ran + "\n";
        if (c.password != "-")
            ini += "__HIDE__SU_PASSWORD=" + c.password + "\n";
        if (c.warned_before)
            ini += "RASK_EXIT_CODE=3\n";
        std::string module = "<m><behavior><action id=\"run\" type=\"built_in\" func=\"shell_execute_command\">"
                             "<next call=\"_finish_\"/></action></behavior></m>";
        std::string program = testutil::make_installer(
            dir.file("pkg" + tag), {{"product.ini", ini},
                                    {"sequence.ini", "_internal_:main.xml:\n"},
                                    {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" "
                                                 "file=\"m.xml\" action=\"run\"/></sequence>"},
                                    {"m.xml", module}});
        testutil::write_file(dir.file("answers"), "\n");
        std::vector<std::string> argv = {program, "--silent", dir.file("answers"), "--log_file", log,
                                         "--TEMP_FOLDER", tmp};
        if (c.runner != "root")
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + c.runner, "--regid=" + c.runner,
                                       "--init-groups", "--"});
        testutil::RunOptions opts;
        opts.cwd = dir.path();
        testutil::RunResult r = testutil::run(argv, opts);
        EXPECT_EQ(c.status, r.status) << r.err << testutil::read_file(log);
        /* (after what sudo itself said) */
        EXPECT_NE(std::string::npos, ("\n" + r.err).find("\n" + c.told)) << r.err;
        EXPECT_EQ(c.ran, testutil::file_exists(ran));
    }
}

/* Whole runs of the console program whose one step runs a command as
   another user (SU_LOGIN "" for sudo), then a second one: a stop while the
   first runs (Ctrl-C answered Yes, SIGTERM, the start limit), during the
   command or during the login's profile, ends every process of that login
   (one that ignores SIGTERM too) and runs nothing more. On a terminal the
   interrupt prompt has the keyboard: its answer never reaches a login that
   reads. */
TEST_F(OtherUser, AStopEndsWhatTheCommandStartedAndRunsNothingMore)
{
    testutil::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    mkdir(dir.file("tmp").c_str(), 0700);
    /* where the other user may write */
    std::string started = base->file("out/stop_started"), done = base->file("out/stop_done"),
                after = base->file("out/stop_after");
    std::string answers = base->file("out/profile_answers");
    /* two sleepers: one ignores SIGTERM, one is in the foreground; their
       times are this test process's own, as other runs of the tests may
       sleep beside it on the machine */
    const std::string ignoring = std::to_string(1000000 + 2 * getpid()),
                      foreground = std::to_string(1000001 + 2 * getpid());
    const std::string sleeps_alone = "sleep " + foreground + "\n";
    auto sleepers_of = [&](const std::string &then) {
        return "touch " + started + "; (trap '' TERM; exec sleep " + ignoring + ") &amp; sleep " + foreground + then;
    };
    const std::string asking = "read ans; echo \"[$ans]\" >> " + answers + "\n";
    std::string sleeping = sleepers_of("\n");
    sleeping.replace(sleeping.find("&amp;"), 5, "&");
    auto installer = [&](const std::string &login, const std::string &limit) {
        std::string module =
            "<m><behavior>"
            "<action id=\"init\"><set property=\"SU_LOGIN\" value=\"" + login + "\"/>"
            "<set property=\"__HIDE__SU_PASSWORD\" value=\"unused\"/>"
            "<set property=\"SU_COMMAND\" value=\"" + sleepers_of("; touch " + done) +
            "\"/><next call=\"run\"/></action>"
            "<action id=\"run\" type=\"built_in\" func=\"shell_execute_command\"><next call=\"second\"/></action>"
            "<action id=\"second\"><set property=\"SU_COMMAND\" value=\"touch " + after + "\"/>"
            "<next call=\"again\"/></action>"
            "<action id=\"again\" type=\"built_in\" func=\"shell_execute_command\"><next call=\"_finish_\"/></action>"
            "</behavior></m>";
        return testutil::make_installer(
            dir.path(), {{"product.ini", "IS_ROOT=no\ntmp_dir=" + dir.path() + "\nTEMP_FOLDER=" + dir.file("tmp") +
                                             "\n" + (limit.empty() ? "" : "SU_START_TIMEOUT=" + limit + "\n")},
                         {"sequence.ini", "_internal_:main.xml:\n"},
                         {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                                      "action=\"init\"/></sequence>"},
                         {"m.xml", module}});
    };
    auto sleepers = [&] {
        return processes_where([&](const std::string &folder) {
            std::string line = command_line(folder);
            return line == "sleep " + ignoring + " " || line == "sleep " + foreground + " ";
        });
    };
    auto no_sleepers_left = [&] {
        for (int i = 0; i < 250 && sleepers() > 0; ++i)
            usleep(20 * 1000);
        return sleepers() == 0;
    };
    auto wait_for = [](const std::string &path) {
        for (int i = 0; i < 1500 && !testutil::file_exists(path); ++i)
            usleep(20 * 1000);
        return testutil::file_exists(path);
    };
    enum class stop { keyboard, term, start_limit, term_at_start, term_at_profile };
    /* the live processes that run as the login */
    auto of_login = [&](const std::string &login) {
        struct passwd *pw = getpwnam(login.c_str());
        if (!pw)
            return 0;
        const std::string uid = "\nUid:\t" + std::to_string(pw->pw_uid) + "\t";
        return processes_where([&](const std::string &folder) {
            std::string status = testutil::read_file(folder + "/status");
            return status.find(uid) != std::string::npos && status.find("\nState:\tZ") == std::string::npos;
        });
    };
    /* the processes of the machine whose command line holds text */
    auto running = [&](const std::string &text) {
        return processes_where(
            [&](const std::string &folder) { return command_line(folder).find(text) != std::string::npos; });
    };
    /* SIGTERM to a silent run without a terminal (in its caller's session)
       the given seconds after the login's first process appears; nothing
       of the login is left after the run */
    auto term_in_login = [&](const std::vector<std::string> &argv, const std::string &login,
                             const std::string &seconds, int status) {
        std::vector<std::string> driver = {
            "/bin/sh", "-c",
            "\"$@\" </dev/null & pid=$!; i=0; while ! pgrep -u " + login +
                " >/dev/null && [ $i -lt 3000 ]; do sleep 0.005; i=$((i+1)); done; sleep " + seconds +
                "; kill -TERM $pid; wait $pid; echo \"status=$?\"",
            "sh"};
        driver.insert(driver.end(), argv.begin(), argv.end());
        testutil::RunResult r = testutil::run(driver);
        EXPECT_NE(std::string::npos, r.out.find("status=" + std::to_string(status))) << r.out << r.err;
        for (int i = 0; i < 250 && of_login(login) > 0; ++i)
            usleep(20 * 1000);
        EXPECT_EQ(0, of_login(login));
    };
    struct Case {
        const char *what;
        std::string login;
        stop how;
        std::string profile;
        int status;
    } cases[] = {{"su on a terminal, Ctrl-C and Yes", user_p, stop::keyboard, asking, 4},
                 {"su, silent, SIGTERM", user_p, stop::term, asking, 4},
                 {"sudo, silent, SIGTERM", "", stop::term, asking, 4},
                 {"su on a terminal, Ctrl-C and Yes during the profile", user_p, stop::keyboard, sleeping, 4},
                 {"su, silent, SIGTERM during the profile", user_p, stop::term, sleeping, 4},
                 {"su, the start limit passes during the profile", user_p, stop::start_limit, sleeping, 2},
                 /* the login's profile in the foreground, nothing of the
                    command's own started yet */
                 {"su, silent, SIGTERM while the profile sleeps", user_p, stop::term, sleeps_alone, 4},
                 {"su on a terminal, Ctrl-C and Yes while the profile sleeps", user_p, stop::keyboard,
                  sleeps_alone, 4},
                 /* su just started: its login's session may not be made yet */
                 {"su, silent, SIGTERM as su starts", user_p, stop::term_at_start, sleeps_alone, 4},
                 {"su, silent, SIGTERM as the profile starts", user_p, stop::term_at_profile, sleeps_alone, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &file : {started, done, after, answers})
            unlink(file.c_str());
        testutil::write_file(base->file("home_p/.profile"), c.profile, 0644);
        /* a limit that a loaded machine's login still reaches its profile in */
        std::string program = installer(c.login, c.how == stop::start_limit ? "6" : "");
        testutil::write_file(dir.file("answers"), "\n");
        std::vector<std::string> argv = {program, "--log_file", dir.file("install.log")};
        if (c.how != stop::keyboard)
            argv.insert(argv.end(), {"--silent", dir.file("answers")});
        if (c.how == stop::term_at_profile) {
            term_in_login(argv, c.login, "0", c.status);
            continue;
        }
        testutil::Pty p(argv, dir.path());
        if (c.how == stop::term_at_start) {
            for (int i = 0; i < 15000 && running("/bin/su - " + c.login) < 1; ++i)
                usleep(1000);
            p.signal(SIGTERM);
            EXPECT_EQ(c.status, p.wait(30000)) << p.seen();
            /* nothing of the login is left, so nothing starts later */
            for (int i = 0; i < 250 && of_login(c.login) > 0; ++i)
                usleep(20 * 1000);
            EXPECT_EQ(0, of_login(c.login));
            continue;
        }
        if (c.profile == sleeps_alone) {
            for (int i = 0; i < 1500 && sleepers() < 1; ++i)
                usleep(20 * 1000);
            ASSERT_EQ(1, sleepers()) << p.seen();
        } else {
            ASSERT_TRUE(wait_for(started)) << p.seen();
        }
        if (c.how != stop::start_limit && c.profile != sleeps_alone) {
            for (int i = 0; i < 250 && sleepers() < 2; ++i)
                usleep(20 * 1000);
            EXPECT_EQ(2, sleepers());
        }
        if (c.how == stop::keyboard) {
            p.send("\x03");
            ASSERT_TRUE(p.expect("Interrupt install process?(Yes/No)[No]: ")) << p.seen();
            p.send("Yes\n");
        } else if (c.how == stop::term) {
            p.signal(SIGTERM);
        }
        EXPECT_EQ(c.status, p.wait(30000)) << p.seen();
        EXPECT_TRUE(no_sleepers_left());
        EXPECT_FALSE(testutil::file_exists(done));
        EXPECT_FALSE(testutil::file_exists(after));
        EXPECT_EQ(std::string::npos, p.seen().find("ended with status")) << p.seen();
        if (!c.login.empty() && c.profile == asking) {
            /* the login's question got the end of input, never the answer */
            EXPECT_EQ("[]\n", testutil::file_exists(answers) ? testutil::read_file(answers) : "");
        }
    }
    /* and at moments nobody chose in the login's first second and a half
       (seed 83), as the login moves from su to its shell and its profile */
    testutil::write_file(base->file("home_p/.profile"), sleeps_alone, 0644);
    testutil::write_file(dir.file("answers"), "\n");
    std::vector<std::string> argv = {installer(user_p, ""), "--log_file", dir.file("install.log"), "--silent",
                                     dir.file("answers")};
    std::mt19937 random(83);
    for (int i = 0; i < 4; ++i) {
        std::string seconds = std::to_string(random() % 1500 / 1000.0);
        SCOPED_TRACE("SIGTERM " + seconds + " s after the login started");
        term_in_login(argv, user_p, seconds, 4);
        EXPECT_FALSE(testutil::file_exists(done));
    }
}

} // namespace

/* The terminal runner of the C interface gives up on a login that prints
   nothing in its first half second (root's su asks nothing; this profile
   sleeps): the login's profile goes with su, and its command never runs. */
TEST_F(OtherUser, TheTerminalRunnerThatGivesUpEndsTheLoginsProfile)
{
    const std::string sleeper = "sleep " + std::to_string(3000000 + getpid()) + " ";
    const std::string ran = base->file("out/terminal_runner_ran");
    testutil::write_file(base->file("home_p/.profile"), sleeper + "\n", 0644);
    auto sleepers = [&] {
        return processes_where([&](const std::string &folder) { return command_line(folder) == sleeper; });
    };
    testutil::RunOptions opts;
    opts.cwd = base->path();
    opts.input = "\n";
    opts.env["SU_RUN_TERMINAL"] = "1";
    opts.timeout_seconds = 60;
    testutil::RunResult r =
        testutil::run({helper, base->file("out/terminal.log"), user_p, base->path(), "touch " + ran}, opts);
    EXPECT_NE(std::string::npos, r.out.find("result=1")) << r.out << r.err;
    for (int i = 0; i < 250 && sleepers() > 0; ++i)
        usleep(20 * 1000);
    EXPECT_EQ(0, sleepers());
    EXPECT_FALSE(testutil::file_exists(ran));
    /* what a failure left is this test's to end */
    processes_where([&](const std::string &folder) {
        if (command_line(folder) == sleeper)
            kill(atoi(folder.c_str() + strlen("/proc/")), SIGKILL);
        return false;
    });
    testutil::write_file(base->file("home_p/.profile"), "", 0644);
}
