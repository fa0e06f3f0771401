/* The console installer as a user runs it: real installers built with the
   packaging mode, started as subprocesses or on a pseudo-terminal. */
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "package.h"
#include "terminal.h"
#include "testutil.h"

using testutil::PackageFile;
using testutil::RunOptions;
using testutil::RunResult;

namespace {

struct Console : ::testing::Test {
    testutil::TempDir dir;
    std::string program;
    void package(std::vector<PackageFile> files)
    {
        bool has_ini = false;
        for (const PackageFile &f : files)
            has_ini = has_ini || f.name == "product.ini";
        if (!has_ini)
            files.push_back({"product.ini", "# console test package\n"});
        program = testutil::make_installer(dir.path(), files);
    }
    RunResult run(std::vector<std::string> args, RunOptions opts = RunOptions())
    {
        args.insert(args.begin(), program);
        opts.cwd = dir.path();
        return testutil::run(args, opts);
    }
    std::string log() { return testutil::read_file(dir.file("install.log")); }
};

/* A three-dialog wizard: welcome, a name that must be letters, a confirm
   menu whose "Back" line and the name's "b" answer go back through the
   visited dialogs. Installing sets RASK_EXIT_CODE to 3. */
const char kModule[] = R"(<m>
<interface>
  <dialog id="welcome"><title text="Welcome to ${PRODUCT}"/>
    <input text="Type 1 to go on or q to quit" default="1">
      <validation type="list" list="1;q" invert="true" err="Type 1 or q"/></input></dialog>
  <dialog id="name"><title text="Your name"/><description text="Letters only, or b to go back."/>
    <input text="Name" keep="NAME">
      <validation type="pattern" pattern="^[a-z]+$" err="Only small letters, please"/>
      <validation type="list" list="b" invert="true"/></input></dialog>
  <dialog id="confirm"><title text="Install for ${NAME}?"/>
    <question id="1" type="list"><list type="num">
      <line id="1" text="Install"/><line id="2" text="Back"/></list></question>
    <input text="Choice"><validation type="list" list="1;2" invert="true" err="Type 1 or 2"/></input></dialog>
</interface>
<behavior>
  <action id="welcome" type="dialog" call="welcome"><next handle="q" call="_finish_"/><next call="name"/></action>
  <action id="name" type="dialog" call="name"><back condition="${HANDLE} = b"/><next call="confirm"/></action>
  <action id="confirm" type="dialog" call="confirm">
    <set property="RASK_EXIT_CODE" value="3" condition="${HANDLE} = 1"/>
    <back condition="${HANDLE} = 2"/><next call="_finish_"/></action>
  <action id="probe" type="plugin_sh" component="_internal_" file="probe.sh" func="probe">
    <next call="welcome"/></action>
  <action id="spin" type="action"><set property="SPUN" value="${SPUN}x"/><next call="spin"/></action>
</behavior>
</m>)";

std::vector<PackageFile> wizard(const std::string &dir, const std::string &start = "welcome")
{
    return {{"product.ini", "PRODUCT=Sample\ntmp_dir=" + dir + "\nTEMP_FOLDER=" + dir + "/tmp\n"},
            {"sequence.ini", "_internal_:main.xml:\n"},
            {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" action=\"" +
                             start + "\"/></sequence>"},
            {"m.xml", kModule},
            {"probe.sh", "probe() { ZE_SEEN=\"$http_proxy|$https_proxy|$LANG\"; export ZE_SEEN; }\n"}};
}

const char kQuestion[] = "Interrupt install process?(Yes/No)[No]: ";

/* Standard error without the screen-clearing sequences the dialogs write
   there: the lines a user reads. */
std::string error_line(std::string err)
{
    for (const char *seq : {"\33[2J", "\33[1;1H"})
        for (size_t at; (at = err.find(seq)) != std::string::npos;)
            err.erase(at, strlen(seq));
    return err;
}

TEST_F(Console, ExportsProxiesAndLanguage)
{
    package(wizard(dir.path(), "probe"));
    mkdir(dir.file("tmp").c_str(), 0700);
    RunOptions quit;
    quit.input = "q\n";
    RunResult r = run({"--http_proxy=http://user:secret@proxy.example:3128", "--https_proxy=http://p2:8080",
                       "--LANG=de_DE.UTF-8", "--__HIDE__KEY=hush"},
                      quit);
    EXPECT_EQ(0, r.status) << r.err;
    std::string l = log();
    EXPECT_NE(std::string::npos, l.find("main: set http_proxy=http://proxy.example:3128\n")) << l;
    EXPECT_NE(std::string::npos, l.find("main: set https_proxy=http://p2:8080\n"));
    EXPECT_NE(std::string::npos, l.find("main: set LANG=de_DE.UTF-8\n"));
    /* the commands the run starts see them; the log masks the credentials
       in the copy the shell function sent back too */
    EXPECT_NE(std::string::npos,
              l.find("key \"SEEN\" with value \"http://[HIDDEN]@proxy.example:3128|http://p2:8080|de_DE.UTF-8\""));
    EXPECT_EQ(std::string::npos, l.find("secret"));
    EXPECT_EQ(std::string::npos, l.find("main: set http_proxy=http://user")) << "credentials are not shown";
    /* the logged option list masks the same values */
    EXPECT_NE(std::string::npos, l.find("main: command-line parameters\n"));
    EXPECT_NE(std::string::npos, l.find(" http_proxy=http://proxy.example:3128\n"));
    /* one line in the log, its line breaks written as \n */
    EXPECT_NE(std::string::npos, l.find("\\n__HIDE__KEY=[HIDDEN]"));
    EXPECT_EQ(std::string::npos, l.find("hush"));

    /* an option without a value exports nothing */
    testutil::write_file(dir.file("install.log"), "");
    r = run({"--LANG", "--http_proxy"}, quit);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, log().find("main: set "));
}

TEST_F(Console, InteractiveRunWithRefusalAndBackSteps)
{
    package(wizard(dir.path()));
    testutil::Pty p({program, "--log_file", dir.file("install.log")}, dir.path());
    ASSERT_TRUE(p.expect("Welcome to Sample")) << p.seen();
    ASSERT_TRUE(p.expect("Type 1 to go on or q to quit [1]: "));
    p.send("\n");
    ASSERT_TRUE(p.expect("Your name")) << p.pending();
    ASSERT_TRUE(p.expect("Name: "));
    p.send("Bob1\n");
    ASSERT_TRUE(p.expect("Only small letters, please")) << p.pending();
    ASSERT_TRUE(p.expect("Name: "));
    p.send("bob\n");
    ASSERT_TRUE(p.expect("Install for bob?")) << p.pending();
    ASSERT_TRUE(p.expect("1. Install"));
    ASSERT_TRUE(p.expect("2. Back"));
    p.send("2\n");
    ASSERT_TRUE(p.expect("Your name")) << p.pending();
    ASSERT_TRUE(p.expect("Name: "));
    p.send("b\n");
    ASSERT_TRUE(p.expect("Welcome to Sample")) << p.pending();
    ASSERT_TRUE(p.expect("[1]: "));
    p.send("1\n");
    ASSERT_TRUE(p.expect("Name: ")) << p.pending();
    p.send("ann\n");
    ASSERT_TRUE(p.expect("Install for ann?")) << p.pending();
    ASSERT_TRUE(p.expect("Choice: "));
    p.send("1\n");
    EXPECT_EQ(3, p.wait()) << p.pending();
}

TEST_F(Console, QuitAndNoTerminal)
{
    package(wizard(dir.path()));
    /* without a terminal the console engine still runs, and an answer
       from the pipe ends the wizard */
    RunOptions opts;
    opts.input = "q\n";
    RunResult r = run({}, opts);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Welcome to Sample"));
    EXPECT_EQ(std::string::npos, r.out.find("Your name"));

    /* input that ends before the wizard does: the dialog that finds no
       answer ends the run, whatever its default and validation */
    opts.input = "1\n";
    r = run({}, opts);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Name: "));
    EXPECT_EQ("Fatal error: standard input has ended, dialog name gets no answer\n", error_line(r.err));
    EXPECT_FALSE(testutil::file_exists(dir.file("tmp")));
}

/* A run started with a standard stream closed finds it on /dev/null: a
   closed input is the end of the input (no wait without end on the
   program's own pipe), and closed outputs never send the screens into a
   descriptor the program opened itself. */
TEST_F(Console, ClosedStandardStreams)
{
    package(wizard(dir.path()));
    struct {
        const char *redirect;
        int status;
    } cases[] = {{"<&-", 2}, {"<&- >&- 2>&-", 2}, {">&- 2>&-", 0}};
    for (const auto &c : cases) {
        testutil::write_file(dir.file("install.log"), "");
        RunOptions opts;
        opts.input = "q\n";
        opts.timeout_seconds = 20;
        opts.cwd = dir.path();
        RunResult r = testutil::run({"/bin/sh", "-c", std::string("exec \"$@\" ") + c.redirect, "sh", program,
                                     "--log_file", dir.file("install.log")},
                                    opts);
        EXPECT_FALSE(r.timed_out) << c.redirect;
        EXPECT_EQ(c.status, r.status) << c.redirect << r.err;
        std::string l = log();
        if (c.status == 2) {
            EXPECT_NE(std::string::npos, l.find("standard input has ended, dialog welcome gets no answer"))
                << c.redirect << l;
        }
        EXPECT_EQ(std::string::npos, l.find("Welcome to Sample")) << c.redirect << l;
        EXPECT_FALSE(testutil::file_exists(dir.file("tmp"))) << c.redirect;
    }
}

/* Screen control is for a terminal: piped output gets the texts alone. */
TEST_F(Console, NoScreenControlWithoutATerminal)
{
    package(wizard(dir.path()));
    RunOptions opts;
    opts.input = "q\n";
    RunResult r = run({}, opts);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Welcome to Sample"));
    EXPECT_EQ(std::string::npos, (r.out + r.err).find('\33'));

    testutil::Pty p({program, "--log_file", dir.file("install.log")}, dir.path());
    ASSERT_TRUE(p.expect("\33[2J")) << p.seen();
    ASSERT_TRUE(p.expect("Type 1 to go on or q to quit [1]: "));
    p.send("q\n");
    EXPECT_EQ(0, p.wait());
}

/* Secrets given on the command line are gone from the process's arguments
   (what ps and /proc show every user) as soon as they are read, while the
   run itself uses them. */
TEST_F(Console, SecretsLeaveTheProcessArguments)
{
    package(wizard(dir.path(), "probe"));
    testutil::Pty p({program, "--log_file", dir.file("install.log"), "--__HIDE__SU_PASSWORD=pw-one", "--__HIDE__KEY",
                     "pw-two", "--http_proxy=http://user:pw-three@proxy.example:3128", "--https-proxy",
                     "http://pw-four@p2:8080", "--LANG=C"},
                    dir.path());
    ASSERT_TRUE(p.expect("Type 1 to go on or q to quit [1]: ")) << p.seen();
    if (testutil::runs_under_emulator(p.pid())) {
        p.send("q\n");
        p.wait();
        GTEST_SKIP() << "/proc shows the emulator's own copy of the arguments, not the program's";
    }
    std::string args = testutil::read_file("/proc/" + std::to_string(p.pid()) + "/cmdline");
    for (char &c : args)
        if (c == '\0')
            c = ' ';
    for (const char *secret : {"pw-one", "pw-two", "user", "pw-three", "pw-four"})
        EXPECT_EQ(std::string::npos, args.find(secret)) << secret << " in " << args;
    EXPECT_NE(std::string::npos, args.find("--__HIDE__SU_PASSWORD=")) << args;
    EXPECT_NE(std::string::npos, args.find("@proxy.example:3128 ")) << args;
    EXPECT_NE(std::string::npos, args.find("--LANG=C")) << args;
    p.send("q\n");
    EXPECT_EQ(0, p.wait());
    /* the children saw the real addresses (the log masks their credentials) */
    EXPECT_NE(std::string::npos, log().find("value \"http://[HIDDEN]@proxy.example:3128|http://[HIDDEN]@p2:8080|C\""))
        << log();
}

/* A run that did nothing does not say 0: without TEMP_FOLDER no step can be
   built, and the one line on standard error says how to give it. */
TEST_F(Console, WizardThatCannotStartSaysWhy)
{
    std::vector<PackageFile> files = wizard(dir.path());
    files[0].content = "PRODUCT=Sample\n";
    package(files);
    RunOptions opts;
    opts.input = "q\n";
    RunResult r = run({}, opts);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Error: TEMP_FOLDER is not set: give the installer a folder for its temporary files with "
              "--TEMP_FOLDER <folder> (at exit the run removes what it made there; a folder that existed "
              "keeps what it held)\n",
              r.err);
    EXPECT_EQ(std::string::npos, r.out.find("Welcome"));

    r = run({"--TEMP_FOLDER", dir.file("tmp")}, opts);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Welcome to Sample"));

    /* an engine error: a step that starts at an action the document lacks */
    package(wizard(dir.path(), "nowhere"));
    r = run({}, opts);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Error: the wizard stopped in step _start_: there is no action nowhere to run in m.xml\n", r.err);
}

TEST_F(Console, PrintDialogsListWithAnswerFile)
{
    package({{"product.ini", "__SILENT_INSTALL_PARAMS=PRODUCT\nPRODUCT=Sample\ntmp_dir=" + dir.path() + "\n"},
             {"sequence.ini", "_internal_:main.xml:\n"},
             {"main.xml", std::string("<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                                      "action=\"welcome\"/>") +
                              "<interface><dialog id=\"first\" clear_screen=\"false\"><title text=\"One\"/>"
                              "<input text=\"Pick\"/></dialog></interface>"
                              "<interface view=\"gui\"><dialog id=\"second\"><title text=\"Two\"/></dialog>"
                              "</interface></sequence>"},
             {"m.xml", kModule},
             {"probe.sh", "probe() { :; }\n"}});
    RunOptions opts;
    opts.input = "never read\n";
    RunResult r = run({"--print_dialogs_list", "--duplicate", dir.file("answers.cfg")}, opts);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("---------------first---------------\nOne\n" + std::string(80, '-') +
                  "\nPick: \n---------------second---------------\nTwo\n" + std::string(80, '-') + "\n",
              r.out);
    EXPECT_NE(std::string::npos, testutil::read_file(dir.file("answers.cfg")).find("PRODUCT=Sample\n"));
}

TEST_F(Console, InterruptDuringTheWizard)
{
    package(wizard(dir.path()));
    {
        testutil::Pty p({program, "--log_file", dir.file("install.log")}, dir.path());
        ASSERT_TRUE(p.expect("[1]: ")) << p.seen();
        p.send("\n");
        ASSERT_TRUE(p.expect("Name: ")) << p.pending();
        p.send("\x03");
        ASSERT_TRUE(p.expect(kQuestion)) << p.pending();
        p.send("\n");
        /* the dialog on screen is drawn again and answered as usual */
        ASSERT_TRUE(p.expect("Your name")) << p.pending();
        ASSERT_TRUE(p.expect("Name: "));
        p.send("zed\n");
        ASSERT_TRUE(p.expect("Install for zed?")) << p.pending();
        ASSERT_TRUE(p.expect("Choice: "));
        p.send("\x03");
        ASSERT_TRUE(p.expect(kQuestion)) << p.pending();
        p.send("Yes\n");
        EXPECT_EQ(4, p.wait()) << p.pending();
    }
    EXPECT_NE(std::string::npos, log().find("sigint_handler: 2 signot has been got"));
}

/* However a run ends while its terminal has other modes (a hidden answer
   is being typed, echo off), the terminal is left with the modes it had
   when the run started: by SIGTERM, by the interrupt prompt answered Yes,
   or by an answer and the end of the wizard. */
TEST_F(Console, TheTerminalKeepsItsModesHoweverTheRunEnds)
{
    package({{"product.ini", "tmp_dir=" + dir.path() + "\nTEMP_FOLDER=" + dir.path() + "/tmp\n"},
             {"sequence.ini", "_internal_:main.xml:\n"},
             {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                          "action=\"pw\"/></sequence>"},
             {"m.xml", "<m><interface><dialog id=\"pw\"><title text=\"Key\"/><input text=\"Password\" "
                       "keep=\"__HIDE__PW\"/></dialog></interface><behavior><action id=\"pw\" type=\"dialog\" "
                       "call=\"pw\"><next call=\"_finish_\"/></action></behavior></m>"}});
    enum ending { terminated, answered_yes, finished };
    struct {
        const char *what;
        ending how;
        int status;
    } cases[] = {{"SIGTERM", terminated, 4}, {"the prompt answered Yes", answered_yes, 4}, {"the end", finished, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::Pty p({program, "--log_file", dir.file("install.log")}, dir.path());
        struct termios before, after;
        ASSERT_TRUE(p.modes(&before));
        ASSERT_TRUE(p.expect("Password: ")) << p.seen();
        if (c.how == terminated) {
            p.signal(SIGTERM);
        } else if (c.how == answered_yes) {
            p.send("\x03");
            ASSERT_TRUE(p.expect(kQuestion)) << p.pending();
            p.send("Yes\n");
        } else {
            p.send("hush\n");
        }
        EXPECT_EQ(c.status, p.wait()) << p.pending();
        ASSERT_TRUE(p.modes(&after));
        EXPECT_EQ(before.c_lflag & (ECHO | ICANON), after.c_lflag & (ECHO | ICANON));
        EXPECT_EQ(before.c_lflag, after.c_lflag);
        EXPECT_EQ(before.c_iflag, after.c_iflag);
        EXPECT_EQ(std::string::npos, p.seen().find("hush"));
    }
}

/* An engine that logs without pause for a few seconds: an action that
   runs itself again until a hidden counter holds 10000 characters. */
std::vector<PackageFile> busy_engine(const std::string &dir)
{
    /* ten runs of 1000: patterns nest no more than 1000 repetitions */
    std::string counter;
    for (int i = 0; i < 10; ++i)
        counter += "x{1000}";
    return {{"product.ini", "tmp_dir=" + dir + "\nTEMP_FOLDER=" + dir + "/tmp\n"},
            {"sequence.ini", "_internal_:main.xml:\n"},
            {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                         "action=\"spin\"/></sequence>"},
            {"m.xml", "<m><behavior><action id=\"spin\"><set property=\"__HIDE__N\" value=\"${__HIDE__N}x\"/>"
                      "<next call=\"_finish_\" condition=\"${__HIDE__N} -re ^" + counter + "$\"/>"
                      "<next call=\"spin\"/></action></behavior></m>"}};
}

/* A process's state letter ('R', 'S', 'T' stopped, 'Z'...); 'Z' when it is
   gone. */
char process_state(pid_t pid)
{
    std::string stat = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(") ");
    return end == std::string::npos || end + 2 >= stat.size() ? 'Z' : stat[end + 2];
}

TEST_F(Console, InterruptStormWhileTheEngineLogs)
{
    package(busy_engine(dir.path()));
    for (const std::string answer : {"no", "yes"}) {
        /* The storm must find the engine at its logging: the engine is held
           (SIGSTOP, which it cannot catch) once its handlers are in place,
           and on a busy machine it may have ended before this test looked,
           which a new run then tries again. */
        std::unique_ptr<testutil::Pty> run;
        for (int attempt = 0; attempt < 5 && !run; ++attempt) {
            unlink(dir.file("install.log").c_str());
            run.reset(new testutil::Pty({program, "--log_file", dir.file("install.log")}, dir.path()));
            for (int i = 0; i < 500 && log().find("sequence_execute: started") == std::string::npos; ++i)
                usleep(20000);
            run->signal(SIGSTOP);
            while (process_state(run->pid()) != 'T' && process_state(run->pid()) != 'Z')
                usleep(1000);
            if (log().find("sequence_execute: finished") != std::string::npos) {
                run->signal(SIGCONT);
                EXPECT_EQ(0, run->wait(60000));
                run.reset();
            }
        }
        ASSERT_TRUE(run) << "the engine ended before the test could interrupt it, five times";
        testutil::Pty &p = *run;
        for (int i = 0; i < 300; ++i)
            p.signal(SIGINT);
        p.signal(SIGCONT);
        /* more of the storm as the engine goes on logging; one that reaches
           the open question ends the run at once, so the "No" is tried on
           the burst held while the engine was stopped alone */
        if (answer == "yes")
            for (int i = 0; i < 300; ++i)
                p.signal(SIGINT);
        ASSERT_TRUE(p.expect(kQuestion)) << answer << p.seen();
        p.send(answer + "\n");
        if (answer == "yes") {
            EXPECT_EQ(4, p.wait(60000));
            EXPECT_FALSE(testutil::file_exists(dir.file("tmp")));
            continue;
        }
        /* a "No" lets the run go on where it was, to its normal end */
        while (p.expect(kQuestion, 500))
            p.send("no\n");
        EXPECT_EQ(0, p.wait(120000)) << p.pending();
        EXPECT_NE(std::string::npos, log().find("Exit code is 0"));
    }
}

/* The wizard tour of examples/tour, built as the README says, with its
   layer package in the folder above the installer's. */
std::string stage_sample(const std::string &dir)
{
    RunResult r = testutil::run({"/bin/bash", std::string(RASK_SOURCE_DIR) + "/examples/build.sh", "tour",
                                 RASK_BINARY_DIR, dir});
    return r.status == 0 ? dir + "/bin/my_installer" : "";
}

/* Whatever the dialog and its validation, a console read that finds the end
   of standard input ends the run with status 2 and one line: the sample's
   folder dialog (the path editor, whose default is refused) used to ask
   without end. */
TEST_F(Console, EndOfInputEndsTheSampleWizard)
{
    program = stage_sample(dir.path());
    ASSERT_FALSE(program.empty());
    const std::string missing = dir.file("missing");
    struct {
        std::string input;
        const char *dialog;
    } cases[] = {
        {"", "welcome_dialog"},                              /* < /dev/null */
        {"yes\n\n", "folder_dialog"},                       /* defaults up to the path editor */
        {"yes\n1\n" + missing + "\n", "folder_dialog"},     /* a refused path, then nothing */
        {"yes\n1\n" + missing, "folder_dialog"},            /* a last path without its line end */
        {"maybe\n", "welcome_dialog"},                      /* a refused answer, then nothing */
    };
    for (const auto &c : cases) {
        RunOptions opts;
        opts.input = c.input;
        opts.timeout_seconds = 30;
        std::string temp = dir.file("run");
        RunResult r = run({"--TEMP_FOLDER", temp, "--log_file", dir.file("install.log")}, opts);
        EXPECT_FALSE(r.timed_out) << c.input;
        EXPECT_EQ(2, r.status) << c.input;
        EXPECT_EQ(std::string("Fatal error: standard input has ended, dialog ") + c.dialog + " gets no answer\n",
                  error_line(r.err))
            << c.input;
        EXPECT_LT(r.out.size(), 4000u) << c.input;
        EXPECT_FALSE(testutil::file_exists(temp)) << c.input;
    }
}

TEST_F(Console, EndOfInputOnATerminal)
{
    program = stage_sample(dir.path());
    ASSERT_FALSE(program.empty());
    {
        /* the end-of-file key on an empty line */
        testutil::Pty p({program, "--log_file", dir.file("install.log"), "--TEMP_FOLDER", dir.file("run")}, dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("\x04");
        ASSERT_TRUE(p.expect("Fatal error: standard input has ended, dialog welcome_dialog gets no answer"))
            << p.pending();
        EXPECT_EQ(2, p.wait()) << p.pending();
    }
    {
        /* a terminal that goes away while the path editor waits */
        testutil::Pty p({program, "--log_file", dir.file("install.log"), "--TEMP_FOLDER", dir.file("run")}, dir.path(),
                        {}, true);
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("\n");
        ASSERT_TRUE(p.expect("Choose an edition [1]: ")) << p.pending();
        p.send("1\n");
        ASSERT_TRUE(p.expect("Folder [/opt/sample_suite]: ")) << p.pending();
        p.hang_up();
        EXPECT_EQ(2, p.wait(30000));
        EXPECT_NE(std::string::npos,
                  log().find("ERROR: : Fatal error: standard input has ended, dialog folder_dialog gets no answer"));
        EXPECT_FALSE(testutil::file_exists(dir.file("run")));
    }
}

TEST_F(Console, SampleSuiteOnATerminal)
{
    program = stage_sample(dir.path());
    ASSERT_FALSE(program.empty());
    mkdir(dir.file("target").c_str(), 0755);
    testutil::Pty p({program, "--log_file", dir.file("install.log"), "--TEMP_FOLDER", dir.file("run")}, dir.path());
    /* each screen has a number of its own, the first one too */
    ASSERT_TRUE(p.expect("Step 1 of 4: Welcome to Sample Tour 1.0")) << p.seen();
    ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: "));
    p.send("maybe\n");
    ASSERT_TRUE(p.expect("Please type yes or no.")) << p.pending();
    ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: "));
    p.send("\n");
    ASSERT_TRUE(p.expect("Step 2 of 4: Edition")) << p.pending();
    ASSERT_TRUE(p.expect("1. Standard edition"));
    ASSERT_TRUE(p.expect("Choose an edition [1]: "));
    p.send("3\n");
    ASSERT_TRUE(p.expect("Please type the number of an edition.")) << p.pending();
    p.send("2\n");
    ASSERT_TRUE(p.expect("Step 3 of 4: installation folder")) << p.pending();
    ASSERT_TRUE(p.expect("Folder [/opt/sample_suite]: "));
    p.send(dir.file("missing") + "\n");
    ASSERT_TRUE(p.expect("This is not an existing folder.")) << p.pending();
    ASSERT_TRUE(p.expect("Folder [/opt/sample_suite]: "));
    p.send(dir.file("target") + "\n");
    ASSERT_TRUE(p.expect("Step 4 of 4: Sample Tour is ready")) << p.pending();
    /* the summary wraps at the terminal width */
    ASSERT_TRUE(p.expect("Sample extras included in the full")) << p.pending();
    ASSERT_TRUE(p.expect("Folder: " + dir.file("target") + ". Words counted by the shell: 7.")) << p.pending();
    EXPECT_EQ(0, p.wait()) << p.pending();
}

} // namespace

/* Package mistakes the wizard passes over still reach the user: a warning
   in the log and one line on standard error, the status left alone; the
   ones it cannot pass over stop it with a line that says where. */
TEST_F(Console, PackageMistakesSpeak)
{
    const std::string ini =
        "PRODUCT=Sample\nstep=Step\ntmp_dir=" + dir.path() + "\nTEMP_FOLDER=" + dir.path() + "/tmp\n";
    const std::string two_steps = "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                                  "action=\"a\"><next call=\"summary\"/></module>"
                                  "<module id=\"summary\" component=\"_internal_\" file=\"gone.xml\" action=\"a\"/>"
                                  "</sequence>";
    const std::string no_dialog = "<m><behavior><action id=\"a\" type=\"dialog\" call=\"nodialog\">"
                                  "<next call=\"_next_\"/></action></behavior></m>";
    const std::string page = "<m><behavior><action id=\"a\" type=\"dialog_gui\" call=\"p\">"
                             "<next call=\"_next_\"/></action></behavior></m>";
    const std::string broken = "<m><behavior>\n  <action id=\"a\"></behavior></m>";
    const std::string two_inputs = "<m><interface><dialog id=\"d\"><title text=\"T\"/><input keep=\"A\"/>\n"
                                   "<input keep=\"B\"/></dialog></interface>"
                                   "<behavior><action id=\"a\"><next call=\"_next_\"/></action></behavior></m>";
    struct Case {
        const char *name;
        std::string module;
        std::vector<std::string> args;
        int status;
        std::string err;
        bool no_step_word = false;
    } cases[] = {
        {"no word for the steps' titles", "<m><behavior><action id=\"a\"><next call=\"_next_\"/></action></behavior></m>",
         {"--log_file", dir.file("run.log")}, 2,
         "Warning: step summary is passed over: its module document gone.xml is not in component _internal_ of the "
         "package\n"
         "Error: the wizard stopped after step _start_: the property step, the word that begins each step's title, "
         "has no value; the log " + dir.file("run.log") + " has the details\n",
         true},
        {"module document missing", no_dialog, {"--log_file", dir.file("run.log")}, 0,
         "Warning: step summary is passed over: its module document gone.xml is not in component _internal_ of the "
         "package\n"
         "Warning: m.xml, step _start_: action a calls the dialog nodialog, which no console interface of the "
         "document defines; nothing is shown\n"},
        {"page in the console", page, {"--log_file", dir.file("run.log")}, 2,
         "Warning: step summary is passed over: its module document gone.xml is not in component _internal_ of the "
         "package\n"
         "Error: the wizard stopped in step _start_: action a of m.xml has the unknown type dialog_gui (a page of "
         "the graphical program; the console shows dialogs of type dialog)\n"},
        {"two inputs in a dialog", two_inputs, {"--log_file", dir.file("run.log")}, 0,
         "Warning: m.xml, dialog d: it has 2 input elements; a console dialog asks one, so only the last (line 2) "
         "is asked\n"
         "Warning: step summary is passed over: its module document gone.xml is not in component _internal_ of the "
         "package\n"},
    };
    /* a module document that is not well formed is refused where the
       package is built, with the same place and reason */
    {
        std::string refused;
        try {
            package({{"product.ini", ini}, {"sequence.ini", "_internal_:main.xml:\n"}, {"main.xml", two_steps},
                     {"m.xml", broken}});
        } catch (const std::exception &e) {
            refused = e.what();
        }
        EXPECT_NE(std::string::npos,
                  refused.find("m.xml: line 2, column 29: Opening and ending tag mismatch: action line 2 and behavior"))
            << refused;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string product = ini;
        if (c.no_step_word)
            product.replace(product.find("step=Step\n"), 10, "");
        package({{"product.ini", product}, {"sequence.ini", "_internal_:main.xml:\n"}, {"main.xml", two_steps},
                 {"m.xml", c.module}});
        RunResult r = run(c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
        if (c.status == 0) {
            EXPECT_NE(std::string::npos, testutil::read_file(dir.file("run.log")).find("WARN: : Warning: step summary"))
                << testutil::read_file(dir.file("run.log"));
        }
    }
}
