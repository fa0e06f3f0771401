/* The console interrupt prompt on a pseudo-terminal: a dialog shown by the
   runner with the console program's handler installed. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "terminal.h"
#include "testutil.h"

using testutil::Pty;
using testutil::TempDir;

namespace {

const char kQuestion[] = "Interrupt install process?(Yes/No)[No]: ";

void rmdir_all(const std::string &path) { testutil::run({"/bin/rm", "-rf", path}); }

struct Prompt : ::testing::Test {
    TempDir dir;
    std::string temp_folder;

    void SetUp() override
    {
        /* new: the runner makes it as a run makes its temporary folder */
        temp_folder = dir.file("tmp");
        rmdir_all(temp_folder);
        testutil::write_file(dir.file("d.xml"),
                             "<module><interface><dialog id=\"d\"><title text=\"Screen title\"/>"
                             "<input text=\"Answer\" keep=\"A\"/></dialog>"
                             "<dialog id=\"pw\" clear_screen=\"false\"><input text=\"Password\" "
                             "keep=\"__HIDE__PW\"/></dialog>"
                             "<dialog id=\"path\"><title text=\"Pick a folder\"/><input text=\"Folder\" keep=\"P\">"
                             "<validation type=\"path\" check=\"dir\"/></input></dialog></interface></module>");
    }

    std::vector<std::string> runner(std::vector<std::string> extra = {}, const std::string &show = "d")
    {
        std::vector<std::string> argv = {testutil::helper_path("dialog_runner"), "--console", "--log",
                                         dir.file("log"), "--show", show};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(dir.file("d.xml"));
        argv.push_back(dir.file("result"));
        argv.push_back("TEMP_FOLDER=" + temp_folder);
        return argv;
    }

    std::string result() { return testutil::read_file(dir.file("result")); }

    /* A run with the dialog shown, busy logging after it unless the dialog
       waits, then interrupted: the question is open (null when it never
       came, with the failure noted). */
    std::unique_ptr<Pty> question_open(bool dialog_waits)
    {
        auto p = std::make_unique<Pty>(runner(dialog_waits ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"--log-loop"}));
        bool ready = p->expect("Answer: ");
        if (ready && !dialog_waits) {
            p->send("typed\n");
            ready = p->expect("looping");
        }
        if (ready) {
            p->signal(SIGINT);
            ready = p->expect(kQuestion);
        }
        EXPECT_TRUE(ready) << p->seen();
        return ready ? std::move(p) : nullptr;
    }
};

TEST_F(Prompt, YesInAnyCaseEndsWithFourAndRemovesTheTemporaryFolder)
{
    for (const char *yes : {"Yes", "yes", "YES"}) {
        SetUp();
        Pty p(runner());
        ASSERT_TRUE(p.expect("Answer: ")) << p.seen();
        p.signal(SIGINT);
        ASSERT_TRUE(p.expect(kQuestion)) << p.seen();
        p.send(std::string(yes) + "\n");
        /* the user's stop says what stopped the run */
        EXPECT_TRUE(p.expect("Stopped: the interrupt prompt was answered Yes")) << p.pending();
        EXPECT_EQ(4, p.wait()) << yes << p.seen();
        EXPECT_FALSE(testutil::file_exists(temp_folder)) << yes;
        EXPECT_NE(std::string::npos, testutil::read_file(dir.file("log")).find("sigint_handler: 2 signot has been got"));
    }
}

/* SIGTERM or SIGHUP while the question is open ends the run unanswered,
   as interrupted; the question does not hold it. */
TEST_F(Prompt, TerminationWhileAskingEndsWithFour)
{
    for (int signo : {SIGTERM, SIGHUP}) {
        SetUp();
        Pty p(runner());
        ASSERT_TRUE(p.expect("Answer: ")) << p.seen();
        p.signal(SIGINT);
        ASSERT_TRUE(p.expect(kQuestion)) << p.seen();
        p.signal(signo);
        EXPECT_EQ(4, p.wait()) << signo << p.seen();
        EXPECT_FALSE(testutil::file_exists(temp_folder)) << signo;
    }
}

TEST_F(Prompt, NoOrEmptyDrawsTheDialogAgain)
{
    for (const char *no : {"no", "No", "", "n", "N", " no "}) {
        Pty p(runner());
        ASSERT_TRUE(p.expect("Answer: ")) << p.seen();
        p.send("half typed");
        p.send("\x03"); /* the terminal drops the typed text and interrupts */
        ASSERT_TRUE(p.expect(kQuestion)) << p.seen();
        p.send(std::string(no) + "\n");
        ASSERT_TRUE(p.expect("Screen title")) << no << p.seen();
        ASSERT_TRUE(p.expect("Answer: ")) << no << p.seen();
        p.send("fresh\n");
        EXPECT_EQ(0, p.wait()) << p.seen();
        /* what was typed before the interrupt is discarded */
        EXPECT_NE(std::string::npos, result().find("\nA=fresh\n")) << no << result();
        EXPECT_TRUE(testutil::file_exists(temp_folder));
    }
}

TEST_F(Prompt, OtherAnswersAreRefusedOnce)
{
    for (const std::string &wrong : {std::string("ye"), std::string("nope"), std::string("1"), std::string(5000, 'n')}) {
        Pty p(runner());
        ASSERT_TRUE(p.expect("Answer: "));
        p.signal(SIGINT);
        ASSERT_TRUE(p.expect(kQuestion));
        p.send(wrong + "\n");
        ASSERT_TRUE(p.expect(" is not understood: the answer is Yes, No, y or n")) << p.seen().substr(0, 400);
        ASSERT_TRUE(p.expect(kQuestion));
        /* the next question reads a fresh line */
        EXPECT_EQ(std::string::npos, p.pending().find("is not understood"));
        p.send("no\n");
        ASSERT_TRUE(p.expect("Answer: "));
        EXPECT_EQ(std::string::npos, p.pending().find("is not understood"));
        p.send("done\n");
        EXPECT_EQ(0, p.wait());
    }
}

/* The prompt is a console read too: the end of input there ends the run,
   whether a dialog waits below it or the engine was busy. */
TEST_F(Prompt, EndOfInputAtThePromptEndsTheRun)
{
    for (bool dialog_waits : {true, false}) {
        SetUp();
        std::unique_ptr<Pty> p = question_open(dialog_waits);
        ASSERT_TRUE(p);
        p->send("\x04");
        ASSERT_TRUE(p->expect("Fatal error: standard input has ended at the interrupt prompt")) << p->pending();
        EXPECT_EQ(2, p->wait()) << dialog_waits << p->pending();
        EXPECT_FALSE(testutil::file_exists(temp_folder)) << dialog_waits;
    }
}

/* Yes in any letter case, or its first letter, ends the run. */
TEST_F(Prompt, ControlCFromTheKeyboard)
{
    for (const char *yes : {"YES", "yes", "y", "Y"}) {
        Pty p(runner());
        ASSERT_TRUE(p.expect("Answer: "));
        p.send("\x03");
        ASSERT_TRUE(p.expect(kQuestion)) << p.seen();
        p.send(std::string(yes) + "\n");
        EXPECT_EQ(4, p.wait()) << yes;
    }
}

/* A second interrupt while the question is open ends the run at once,
   as interrupted, whether a dialog waits below the question or the engine
   was busy, and whether it is typed or sent. */
TEST_F(Prompt, SecondInterruptAtTheQuestionEndsTheRun)
{
    for (bool dialog_waits : {true, false})
        for (bool typed : {true, false}) {
            SCOPED_TRACE(std::string(dialog_waits ? "dialog waits" : "engine busy") + (typed ? ", typed" : ", sent"));
            SetUp();
            std::unique_ptr<Pty> p = question_open(dialog_waits);
            ASSERT_TRUE(p);
            if (typed)
                p->send("\x03");
            else
                p->signal(SIGINT);
            EXPECT_TRUE(p->expect("Interrupted: the installer was stopped by an interrupt signal")) << p->pending();
            EXPECT_EQ(4, p->wait()) << p->pending();
            EXPECT_FALSE(testutil::file_exists(temp_folder));
        }
}

/* The question names what the run does. */
TEST_F(Prompt, TheQuestionNamesTheMode)
{
    for (const char *mode : {"uninstall", "repair", "modify", "install"}) {
        SetUp();
        std::vector<std::string> argv = runner();
        argv.push_back(std::string("RASK_MODE=") + mode);
        Pty p(argv);
        ASSERT_TRUE(p.expect("Answer: ")) << p.seen();
        p.signal(SIGINT);
        ASSERT_TRUE(p.expect(std::string("Interrupt ") + mode + " process?(Yes/No)[No]: ")) << mode << p.seen();
        p.send("yes\n");
        EXPECT_EQ(4, p.wait()) << mode;
    }
}

/* A storm of interrupts never hangs the run: those that come after the
   question is shown end the run at once; when the whole storm came before
   it, the question waits, and one more interrupt ends the run. */
TEST_F(Prompt, StormOfInterruptsEndsTheRun)
{
    for (bool dialog_waits : {true, false}) {
        SCOPED_TRACE(dialog_waits ? "dialog waits" : "engine busy");
        SetUp();
        Pty p(runner(dialog_waits ? std::vector<std::string>{} : std::vector<std::string>{"--log-loop"}));
        ASSERT_TRUE(p.expect("Answer: "));
        if (!dialog_waits) {
            p.send("x\n");
            ASSERT_TRUE(p.expect("looping"));
        }
        for (int i = 0; i < 500; ++i)
            p.signal(SIGINT);
        ASSERT_TRUE(p.expect(kQuestion)) << p.seen();
        int status = p.wait(500);
        if (status == -1) {
            p.signal(SIGINT);
            status = p.wait(30000);
        }
        EXPECT_EQ(4, status) << p.pending();
        EXPECT_FALSE(testutil::file_exists(temp_folder));
    }
}

/* The path editor waits on the interrupt as the other dialogs do: the
   question comes at once, the line typed after it answers the question,
   and the screen is drawn again. */
TEST_F(Prompt, ControlCAtThePathEditor)
{
    Pty p(runner({}, "path"));
    ASSERT_TRUE(p.expect("Folder: ")) << p.seen();
    if (testutil::runs_under_emulator(p.pid())) {
        /* not understood yet: under the i386 emulator a Ctrl-C typed on the
           terminal never wakes the path editor, while a kill does wake the
           other dialogs */
        p.signal(SIGKILL);
        p.wait();
        GTEST_SKIP() << "Ctrl-C at the path editor under the i386 emulator";
    }
    p.send("/us");
    p.send("\x03");
    ASSERT_TRUE(p.expect(kQuestion, 5000)) << p.pending() << testutil::read_file(dir.file("log"));
    p.send("no\n");
    ASSERT_TRUE(p.expect("Pick a folder")) << p.pending();
    ASSERT_TRUE(p.expect("Folder: ")) << p.pending();
    p.send(dir.path() + "\n");
    EXPECT_EQ(0, p.wait()) << p.pending();
    EXPECT_NE(std::string::npos, result().find("\nP=" + dir.path() + "\n")) << result();
}

TEST_F(Prompt, HiddenAnswerIsNotEchoed)
{
    Pty p(runner({}, "pw"));
    ASSERT_TRUE(p.expect("Password: "));
    p.send("s3cr3t-value\n");
    EXPECT_EQ(0, p.wait());
    EXPECT_EQ(std::string::npos, p.seen().find("s3cr3t-value"));
    EXPECT_EQ(std::string::npos, testutil::read_file(dir.file("log")).find("s3cr3t-value"));
}

} // namespace
