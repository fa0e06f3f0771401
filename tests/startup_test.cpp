#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "package.h"
#include "process.h"
#include "session_fixture.h"
#include "startup.h"
#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;
using testutil::TempDir;

namespace {

struct Program : ::testing::Test {
    TempDir dir;
    std::string cli_installer, gui_installer;
    /* the programs die without a package: run them with one appended */
    const std::string &installer(bool gui = false)
    {
        std::string &made = gui ? gui_installer : cli_installer;
        if (made.empty())
            made = testutil::make_installer(dir.path(), {{"help.msg", "usage text"}, {"product.ini", "# test package\n"}}, gui ? INSTALLER_GUI : INSTALLER_CLI);
        return made;
    }
    RunResult cli(std::vector<std::string> args, RunOptions opts = RunOptions())
    {
        args.insert(args.begin(), installer());
        if (opts.cwd.empty())
            opts.cwd = dir.path();
        return testutil::run(args, opts);
    }
    std::string log() { return testutil::read_file(dir.file("install.log")); }
};

TEST_F(Program, DumpEnvComesFirstAndLogsNothing)
{
    RunOptions opts;
    opts.clear_env = true;
    opts.env = {{"A", "1"}, {"B", "two words"}};
    /* the order in which a program of this build receives its environment:
       the emulator that runs the 32-bit build reverses it */
    RunResult seen = testutil::run({testutil::helper_path("env_print")}, opts);
    ASSERT_EQ(0, seen.status);
    const std::string a("A=1\0", 4), b("B=two words\0", 12);
    ASSERT_TRUE(seen.out == a + b || seen.out == b + a) << seen.out;
    for (auto args : {std::vector<std::string>{"--__dumpenv__"},
                      std::vector<std::string>{"--__dumpenv__", "malformed"}}) {
        RunResult r = cli(args, opts);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(seen.out, r.out);
        EXPECT_FALSE(testutil::file_exists(dir.file("install.log")));
    }
}

TEST_F(Program, VersionText)
{
    for (const char *prog : {INSTALLER_CLI, INSTALLER_GUI}) {
        RunOptions opts;
        opts.cwd = dir.path();
        RunResult r = testutil::run({prog, "--__version__"}, opts);
        EXPECT_EQ(0, r.status);
        std::regex version("Package id: l_rask_p_2\\.3\\.0\\.076, built [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} "
                           "[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
        EXPECT_TRUE(std::regex_match(r.out, version)) << r.out;
    }
    EXPECT_NE(std::string::npos, log().find("Logging started at "));
}

TEST_F(Program, LogFileOptionAndMalformedCommandLine)
{
    RunResult r = cli({"--log-file", dir.file("my.log"), "notanoption"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Error: invalid option -- notanoption\n", r.err);
    std::string text = testutil::read_file(dir.file("my.log"));
    EXPECT_NE(std::string::npos, text.find("##########################################################\n"));
    EXPECT_FALSE(testutil::file_exists(dir.file("install.log")));
}

TEST_F(Program, UnusableLogLocationsAreReportedOnce)
{
    /* every location refused: the log option names a folder, ./install.log is
       a symbolic link, and /var/log is not writable for an unprivileged user */
    ASSERT_EQ(0, mkdir(dir.file("work").c_str(), 0755));
    ASSERT_EQ(0, symlink("/nonexistent/target", dir.file("work/install.log").c_str()));
    std::vector<std::string> args = {installer(), "--log_file", dir.path(), "--RASK_EXIT_CODE=3"};
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "setpriv is needed to drop root";
        struct stat st;
        if (stat("/var/log/install.log", &st) == 0 && (st.st_mode & 0002))
            GTEST_SKIP() << "/var/log/install.log is world-writable here";
        chmod(dir.path().c_str(), 0755);
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    RunOptions opts;
    opts.cwd = dir.file("work");
    RunResult r = testutil::run(args, opts);
    /* the run has no folder for its temporary files either: that error
       outranks the warning the option set */
    EXPECT_EQ(2, r.status) << r.err;
    /* each place tried, with why */
    const std::string line = "Logging initialization failed: no log can be written to " + dir.path() +
                             " (Is a directory), " + dir.file("work/install.log") +
                             " (it is a symbolic link), /var/log/install.log (";
    size_t first = r.err.find(line);
    ASSERT_NE(std::string::npos, first) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Logging initialization failed", first + 1));
}

/* A log that cannot go where it is asked goes to the next place, and the
   first line on standard error says where; the run's children and pages get
   its absolute name. */
TEST_F(Program, LogThatGoesElsewhereSaysWhere)
{
    ASSERT_EQ(0, mkdir(dir.file("work").c_str(), 0755));
    ASSERT_EQ(0, symlink("/nonexistent/target", dir.file("work/link.log").c_str()));
    RunOptions opts;
    opts.cwd = dir.file("work");
    RunResult r = cli({"--log_file", "link.log", "--__version__"}, opts);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Warning: the log cannot be written to " + dir.file("work/link.log") +
                  " (it is a symbolic link); it goes to " + dir.file("work/install.log") + "\n",
              r.err);
    EXPECT_NE(std::string::npos, testutil::read_file(dir.file("work/install.log")).find("Logging started at "));

    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.file("work").c_str()));
    struct {
        const char *asked, *went;
    } cases[] = {{"rel.log", "work/rel.log"}, {"link.log", "work/install.log"}};
    for (const auto &c : cases) {
        session_t session{}, cmdline{};
        ASSERT_EQ(0, env_init(&session));
        ASSERT_EQ(0, env_init(&cmdline));
        env_set_string(&cmdline, "log_file", c.asked);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, init_logging(&session, &cmdline));
        testing::internal::GetCapturedStderr();
        char *value = env_get_string(&session, "log_file");
        EXPECT_EQ(dir.file(c.went), value ? value : "<none>") << c.asked;
        free(value);
        env_free(&session.env);
        env_free(&cmdline.env);
    }
    log_disable();
    ASSERT_EQ(0, chdir(cwd));
}

TEST_F(Program, ExitStatusFromProperty)
{
    struct {
        const char *arg;
        int status;
    } cases[] = {{"--RASK_EXIT_CODE=3", 3}, {"--RASK_EXIT_CODE= -1", 255}, {"--RASK_EXIT_CODE=2x", 2},
                 {"--RASK_EXIT_CODE=abc", 0}, {"--RASK_EXIT_CODE", 0}, {"--other=1", 0}};
    testutil::write_file(dir.file("none"), ""); /* an answer file without answers */
    for (const auto &c : cases) {
        RunResult r = cli({"--silent", "none", "--TEMP_FOLDER", dir.file("run"), c.arg});
        EXPECT_EQ(c.status, r.status) << c.arg;
    }
    EXPECT_NE(std::string::npos, log().find("Exit code is 3\n"));
}

TEST_F(Program, GraphicalFrontEndUnavailable)
{
    RunOptions opts;
    opts.cwd = dir.path();
    RunResult r = testutil::run({installer(true), "--TEMP_FOLDER", dir.file("run")}, opts);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, log().find("ERROR: : init_gui:"));
}

/* A folder handed in that existed before the run is the user's: it and
   what it held stay, however it is named ("." included). */
TEST_F(Program, AnExistingTemporaryFolderKeepsWhatItHeld)
{
    std::string outside = dir.file("outside");
    std::string temp = dir.file("temp");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    testutil::write_file(outside + "/keep", "precious");
    ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
    ASSERT_EQ(0, mkdir((temp + "/sub").c_str(), 0700));
    testutil::write_file(temp + "/sub/file", "mine");
    ASSERT_EQ(0, symlink(outside.c_str(), (temp + "/link").c_str()));

    for (const std::string &name : {temp, std::string(".")}) {
        RunOptions opts;
        opts.cwd = name == "." ? temp : dir.path();
        RunResult r = cli({"--TEMP_FOLDER", name, "--log_file", dir.file("install.log")}, opts);
        EXPECT_EQ(0, r.status) << name << r.err;
        EXPECT_EQ("mine", testutil::read_file(temp + "/sub/file")) << name;
        EXPECT_TRUE(testutil::file_exists(temp + "/link")) << name;
        EXPECT_EQ("precious", testutil::read_file(outside + "/keep"));
    }
    EXPECT_NE(std::string::npos, log().find("main: remove temporary folder " + temp));

    /* a link to a folder as TEMP_FOLDER: the folder behind it stays */
    ASSERT_EQ(0, symlink(outside.c_str(), dir.file("templink").c_str()));
    cli({"--TEMP_FOLDER", dir.file("templink")});
    EXPECT_EQ("precious", testutil::read_file(outside + "/keep"));

    cli({"--TEMP_FOLDER="});
    EXPECT_NE(std::string::npos, log().find("WARN: : main: tempoarary folder is not defined"));
}

/* A temporary folder that is, holds or lies inside an install folder or a
   database folder is refused before the run does anything. */
TEST_F(Program, ATemporaryFolderOverADatabaseOrInstallFolderIsRefused)
{
    std::string db = dir.file("db"), inst = dir.file("inst");
    ASSERT_EQ(0, mkdir(db.c_str(), 0755));
    testutil::write_file(db + "/korva_mvb_products.db", "<:a:a.rpm:/x:/l:>\n");
    ASSERT_EQ(0, mkdir(inst.c_str(), 0755));
    testutil::write_file(inst + "/installed", "files");
    struct Case {
        std::string temp, option, value, says;
    } cases[] = {
        {db, "--nonrpm_db_dir", db, "is the non-RPM database folder " + db},
        {dir.path(), "--nonrpm_db_dir", db, "holds the non-RPM database folder " + db},
        {db + "/tmp", "--nonrpm_db_dir", db, "lies inside the non-RPM database folder " + db},
        {inst + "/./", "--RASK_INSTALL_DIR", inst, "is the install folder " + inst},
        {inst + "/tmp", "--installdir", inst, "lies inside the install folder " + inst},
    };
    for (const Case &c : cases) {
        RunResult r = cli({"--TEMP_FOLDER", c.temp, c.option, c.value, "--nonrpm_db_dir", db});
        EXPECT_EQ(1, r.status) << c.temp;
        EXPECT_EQ("Error: the temporary folder " + c.temp + " " + c.says +
                      ": give the installer a folder of its own with --TEMP_FOLDER\n",
                  r.err);
        EXPECT_EQ("<:a:a.rpm:/x:/l:>\n", testutil::read_file(db + "/korva_mvb_products.db"));
        EXPECT_EQ("files", testutil::read_file(inst + "/installed"));
    }
    RunResult r = cli({"--TEMP_FOLDER", dir.file("run"), "--nonrpm_db_dir", db});
    EXPECT_EQ(0, r.status) << r.err;
}

/* The run writes its scripts and plug-ins into its temporary folder and
   runs them from there: one that another user owns or can write to, or
   that lies in a folder another user owns, is refused before anything is
   written; the user's own folder inside a sticky folder such as /tmp is
   fine. */
TEST_F(Program, ATemporaryFolderAnotherUserCouldChangeIsRefused)
{
    struct Case {
        std::string temp, says;
    };
    std::vector<Case> cases;
    std::string open = dir.file("open"), sticky = dir.file("sticky");
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    cases.push_back({open, "other users can write to it (owner root, mode 0777)"});
    cases.push_back({open + "/run", "other users can change the folder " + open + " above it (owner root, mode 0777)"});
    if (geteuid() == 0) {
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        std::string theirs = dir.file("theirs"), above = dir.file("above");
        ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
        ASSERT_EQ(0, chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid));
        ASSERT_EQ(0, mkdir(above.c_str(), 0755));
        ASSERT_EQ(0, mkdir((above + "/mine").c_str(), 0700));
        ASSERT_EQ(0, chown(above.c_str(), nobody->pw_uid, nobody->pw_gid));
        cases.push_back({theirs, "it belongs to another user (owner nobody, mode 0700)"});
        cases.push_back(
            {above + "/mine", "the folder " + above + " above it belongs to another user (owner nobody, mode 0755)"});
    }
    testutil::write_file(dir.file("none"), "");
    for (const Case &c : cases) {
        RunResult r = cli({"--silent", "none", "--TEMP_FOLDER", c.temp});
        EXPECT_EQ(2, r.status) << c.temp;
        EXPECT_EQ("Error: the temporary folder " + c.temp + " cannot be used: " + c.says +
                      "; give the installer a folder of its own with --TEMP_FOLDER\n",
                  r.err);
        EXPECT_EQ("", testutil::run({"/usr/bin/find", c.temp, "-mindepth", "1"}).out) << c.temp;
    }
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0700));
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    RunResult r = cli({"--silent", "none", "--TEMP_FOLDER", sticky + "/run"});
    EXPECT_EQ(0, r.status) << r.err;
}

/* --TEMP_FOLDER "$HOME" (tried on a copy: HOME points at a test folder)
   must never remove the user's data, however the folder is written. */
TEST_F(Program, TemporaryFolderIsNeverTheUsersData)
{
    std::string home = dir.file("home");
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, mkdir((home + "/docs").c_str(), 0700));
    testutil::write_file(home + "/docs/thesis", "years of work");
    testutil::write_file(dir.file("none"), "");
    RunOptions opts;
    opts.env = {{"HOME", home}};
    /* the non-RPM database elsewhere: a folder holding it is refused outright */
    TempDir db;
    for (const std::string &temp : {home, home + "/", home + "/docs/..", dir.path()}) {
        RunResult r = cli({"--silent", "none", "--TEMP_FOLDER", temp, "--nonrpm_db_dir", db.path()}, opts);
        EXPECT_EQ("years of work", testutil::read_file(home + "/docs/thesis")) << temp;
        /* refused at the start where it holds rpm's database (in the home
           folder with some rpm set-ups), else kept at the end */
        if (r.err.find("Error: the temporary folder " + temp + " holds the rpm database folder ") == 0) {
            EXPECT_EQ(1, r.status);
            continue;
        }
        EXPECT_NE(std::string::npos, r.err.find("Warning: the temporary folder " + temp + " is not removed: it ")) << temp << r.err;
        EXPECT_NE(std::string::npos, log().find("WARN: : main: temporary folder " + temp + " is not removed")) << temp;
    }
    /* the string export removes the folder too, by the same rule: an
       existing folder keeps what it held */
    RunResult r = cli(
        {"--__get_string__", "--string_ids", "X", "--TEMP_FOLDER", home + "/docs", "--nonrpm_db_dir", db.path()}, opts);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("years of work", testutil::read_file(home + "/docs/thesis"));
}

TEST_F(Program, RunningMarkerFollowsInstallerPresent)
{
    /* USER comes from the user database before options are merged */
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    std::string marker = dir.file(std::string("korva.rask.") + pw->pw_name + ".running.marker");
    /* a value that is neither word is refused before anything changes */
    struct {
        const char *present;
        bool kept, refused;
    } cases[] = {{"yes", true, false}, {"No", false, false}, {nullptr, true, false}, {"", true, true}};
    for (const auto &c : cases) {
        testutil::write_file(marker, "");
        std::vector<std::string> args = {"--tmp_dir", dir.path(), "--USER", "tester"};
        if (c.present)
            args.push_back(std::string("--INSTALLER_PRESENT=") + c.present);
        RunOptions opts;
        opts.env = {{"USER", "tester"}};
        RunResult r = cli(args, opts);
        EXPECT_EQ(c.refused, r.err.find("INSTALLER_PRESENT= is not an answer it takes: it takes yes or no") !=
                                 std::string::npos)
            << r.err;
        EXPECT_EQ(c.kept, testutil::file_exists(marker)) << (c.present ? c.present : "(absent)");
    }
    unlink(marker.c_str());
    ASSERT_EQ(0, mkdir(marker.c_str(), 0755));
    RunOptions opts;
    opts.env = {{"USER", "tester"}};
    cli({"--tmp_dir", dir.path(), "--USER", "tester", "--INSTALLER_PRESENT=no"}, opts);
    EXPECT_TRUE(testutil::file_exists(marker));
}

/* The one rule every remover of the temporary folder follows: kept while
   "__keep-temp__" exists, else removed; strict removal fails the process. */
/* The run's temporary folder is noted with the session it belongs to: each
   test forgets it at its end, as its session goes with it. */
class TempFolderRule : public testutil::SessionTest {
  protected:
    void TearDown() override
    {
        startup_note_temp_folder(nullptr, {});
        testutil::SessionTest::TearDown();
    }
};

TEST_F(TempFolderRule, KeptOrRemoved)
{
    std::string temp = dir.file("temp");
    ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
    testutil::write_file(temp + "/inside", "x");
    env_set_string(s, "TEMP_FOLDER", temp.c_str());
    env_set_string(s, "__keep-temp__", "");
    startup_release_temp_folder(s, true);
    EXPECT_TRUE(testutil::file_exists(temp + "/inside"));
    EXPECT_NE(std::string::npos, log().find("main: keep temporary folder alive"));

    /* named only after the start: what it held is unknown, so it stays */
    reset();
    env_set_string(s, "TEMP_FOLDER", temp.c_str());
    startup_note_temp_folder(s, {});
    env_set_string(s, "TEMP_FOLDER", (temp + "/.").c_str());
    startup_release_temp_folder(s, false);
    EXPECT_TRUE(testutil::file_exists(temp + "/inside"));
    EXPECT_NE(std::string::npos, log().find("it was not named when the run started"));

    /* the run's own, made by it */
    std::string made = dir.file("made/by/run");
    env_set_string(s, "TEMP_FOLDER", made.c_str());
    startup_note_temp_folder(s, {});
    ASSERT_EQ(0, system(("mkdir -p " + made + "/sub").c_str()));
    startup_release_temp_folder(s, false);
    EXPECT_FALSE(testutil::file_exists(dir.file("made")));
    /* gone already: quiet at the end of a run, fatal where removal is strict */
    startup_release_temp_folder(s, false);
    EXPECT_EXIT(startup_release_temp_folder(s, true), testing::ExitedWithCode(1),
                "Can't delete directory \"" + made + "\"");
}

/* What the run removes at its end: a new folder whole, with the parents it
   had to make; from a folder that existed only the entries the run added,
   links removed and never followed. */
TEST_F(TempFolderRule, OnlyWhatTheRunMadeGoes)
{
    std::string outside = dir.file("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    testutil::write_file(outside + "/keep", "precious");
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "at the end of a run");
        std::string base = dir.file(strict ? "s" : "n");
        ASSERT_EQ(0, mkdir(base.c_str(), 0755));
        testutil::write_file(base + "/sibling", "stays");

        /* new, below parents that did not exist either */
        std::string fresh = base + "/a/b/tmp";
        env_set_string(s, "TEMP_FOLDER", fresh.c_str());
        startup_note_temp_folder(s, {{"install folder", dir.file("elsewhere")}});
        ASSERT_EQ(0, system(("mkdir -p " + fresh + "/layer").c_str()));
        testutil::write_file(fresh + "/layer/f", "x");
        ASSERT_EQ(0, symlink(outside.c_str(), (fresh + "/layer/link").c_str()));
        startup_release_temp_folder(s, strict);
        EXPECT_FALSE(testutil::file_exists(base + "/a"));
        EXPECT_EQ("stays", testutil::read_file(base + "/sibling"));

        /* existing: what it held stays, what the run added goes */
        std::string own = base + "/own";
        ASSERT_EQ(0, mkdir(own.c_str(), 0700));
        testutil::write_file(own + "/old", "old");
        ASSERT_EQ(0, mkdir((own + "/olddir").c_str(), 0700));
        env_set_string(s, "TEMP_FOLDER", own.c_str());
        startup_note_temp_folder(s, {});
        testutil::write_file(own + "/olddir/added", "in an old folder");
        testutil::write_file(own + "/new", "new");
        ASSERT_EQ(0, mkdir((own + "/newdir").c_str(), 0700));
        ASSERT_EQ(0, symlink(outside.c_str(), (own + "/newdir/link").c_str()));
        ASSERT_EQ(0, symlink(outside.c_str(), (own + "/newlink").c_str()));
        startup_release_temp_folder(s, strict);
        EXPECT_EQ("old", testutil::read_file(own + "/old"));
        EXPECT_EQ("in an old folder", testutil::read_file(own + "/olddir/added"));
        EXPECT_FALSE(testutil::file_exists(own + "/new"));
        EXPECT_FALSE(testutil::file_exists(own + "/newdir"));
        EXPECT_FALSE(testutil::file_exists(own + "/newlink"));
    }
    EXPECT_EQ("precious", testutil::read_file(outside + "/keep"));
}

/* No thread but the watcher takes the interrupt: it is blocked in the
   thread that installed the watcher (and in the threads it starts), never
   in the children the run starts, and one sent to the process still ends
   the graphical program with the interrupted status, 4. */
[[noreturn]] void watch_and_interrupt()
{
    startup_install_sigint();
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    if (!sigismember(&now, SIGINT))
        _exit(5);
    process_options o;
    o.argv = {"sh", "-c", "grep SigBlk /proc/self/status"};
    o.out = process_output::capture;
    process_result r;
    if (process_run(o, &r) != 0 || r.out.find("SigBlk:\t0000000000000000") == std::string::npos)
        _exit(6);
    kill(getpid(), SIGINT);
    for (;;)
        pause();
}

TEST(Interrupt, OnlyTheWatcherTakesIt)
{
    EXPECT_EXIT(watch_and_interrupt(), testing::ExitedWithCode(4), "Interrupted");
}

TEST(Interrupt, EndsWithTheInterruptedStatusDuringHeavyLogging)
{
    TempDir dir;
    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(testutil::helper_path("sigint_child").c_str(), "sigint_child", dir.file("log").c_str(),
              (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    char buf[6] = {0};
    ASSERT_EQ(6, read(out[0], buf, 6));
    usleep(100 * 1000);
    for (int i = 0; i < 5; ++i)
        kill(pid, SIGINT);
    int status = 0;
    for (int waited = 0; waited < 600; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        usleep(50 * 1000);
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the interrupted program hung";
    }
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(4, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, testutil::read_file(dir.file("log")).find("sigint_handler: 2 signot has been got"));
}

} // namespace
