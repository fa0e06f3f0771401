/* Walks through graphical wizards in-process on the offscreen platform, as a
   user presses Next, Back, Cancel and Finish; a picture of every page is
   saved under the build folder. */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLabel>
#include <QImage>

#include <chrono>
#include <mutex>
#include <thread>

#include "ZESplashScreen.h"
#include "ZEStep.h"
#include "gui_fixture.h"
#include "rask/actions.h"
#include "rask_install.h"

using guitest::dialog;
using guitest::entry;
using guitest::module;
using guitest::page;

namespace {

const char kSequence[] =
    "<?xml version=\"1.0\"?><sequence>"
    "<layer id=\"extras\" file=\"extras.layer\"/>"
    "<module id=\"welcome_module\" name=\"Welcome\" component=\"_internal_\" file=\"welcome.xml\" action=\"welcome\"/>"
    "<module id=\"options\" name=\"Options and more\" component=\"_internal_\" file=\"options.xml\" action=\"work\">"
    "<module id=\"nested_anchor\"/></module>"
    "<module id=\"_finish_\" name=\"Finish\" component=\"_internal_\" file=\"finish.xml\" action=\"done\"/>"
    "</sequence>";

const char kLayer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><layer>"
    "<properties><p name=\"LAYER_RAN\" output=\"global\"/></properties>"
    "<interface><dialog id=\"extras_dialog\"><title text=\"Extras of ${SUITE_NAME}\"/></dialog>"
    "<message id=\"note\" type=\"info\"><title text=\"t\"/><text text=\"Extras are ready\"/></message></interface>"
    "<behavior id=\"options\" name=\"Extras\" sequence=\"gui\" action=\"extras_page\">"
    "<action id=\"extras_page\" type=\"dialog_gui\" call=\"extras_dialog\"><next call=\"notify\"/></action>"
    "<action id=\"notify\" type=\"message\" call=\"note\"><set property=\"LAYER_RAN\" value=\"yes\"/>"
    "<next call=\"_next_\"/></action>"
    "</behavior></layer>";

std::string options_doc(const std::string &work_next = "options_page")
{
    return module("<action id=\"work\" type=\"built_in\" func=\"string_table_bind\" status=\"Working on ${SUITE_NAME}\">"
                  "<set property=\"WORK_DONE\" value=\"yes\"/><set property=\"WORK_RUNS\" value=\"${WORK_RUNS}x\"/>"
                  "<next call=\"" +
                      work_next +
                      "\"/></action>"
                      "<action id=\"options_page\" type=\"dialog_gui\" call=\"options_dialog\">"
                      "<next call=\"_next_\"/></action>",
                  dialog("options", "Choose the options", "Go on"));
}

const std::string kFinish =
    module("<action id=\"done\"><set property=\"FINISH_RUNS\" value=\"${FINISH_RUNS}x\"/><next call=\"_finish_\"/>"
           "</action><action id=\"_finish_\" type=\"dialog_gui\" call=\"finish_dialog\"/>",
           dialog("finish", "Finished"));

class GuiWalk : public guitest::Gui {
  protected:
    void SetUp() override
    {
        guitest::Gui::SetUp();
        actions_init(s);
    }

    void TearDown() override
    {
        /* the registry lives until the process ends; the test returns it */
        for (int i = 0; i <= s->actions.num; ++i)
            free(const_cast<char *>(s->actions.p[i].name));
        free(s->actions.p);
        guitest::Gui::TearDown();
    }

    /* The standard package, with documents replaced where given. */
    void start(const std::string &welcome = module(page("welcome"), dialog("welcome", "Welcome to ${SUITE_NAME}")),
               const std::string &options = options_doc())
    {
        layer_package("extras.layer", {entry("extras.xml", kLayer)});
        load({entry("sequence.ini", "_internal_:cli_sequence.xml:\n_internal_:gui_sequence.xml:\n"),
              entry("gui_sequence.xml", kSequence), entry("welcome.xml", welcome),
              entry("options.xml", options), entry("finish.xml", kFinish)});
        ASSERT_TRUE(engine.start());
        QApplication::processEvents();
    }

    /* The graphical sequence with the welcome document given and a shell
       file tools.sh whose finish_early fails, started at its first page. */
    void startWithTools(const std::string &welcome)
    {
        layer_package("extras.layer", {entry("extras.xml", kLayer)});
        load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"), entry("gui_sequence.xml", kSequence),
              entry("welcome.xml", welcome), entry("options.xml", options_doc()), entry("finish.xml", kFinish),
              entry("tools.sh", "finish_early() { exit 3; }\n")});
        ASSERT_TRUE(engine.start());
        QApplication::processEvents();
    }

    /* A package whose steps are the given modules (first.xml a welcome
       page, options.xml the standard options) and the finish step, started
       at its first page. */
    void startSteps(const std::string &modules)
    {
        load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"),
              entry("gui_sequence.xml", "<sequence>" + modules +
                                            "<module id=\"_finish_\" name=\"Finish\" component=\"_internal_\" "
                                            "file=\"finish.xml\" action=\"done\"/></sequence>"),
              entry("first.xml", module(page("welcome"), dialog("welcome", "Welcome"))),
              entry("options.xml", options_doc()), entry("finish.xml", kFinish)});
        ASSERT_TRUE(engine.start());
        QApplication::processEvents();
    }

    QString title() { return current()->titleLabel()->text(); }

    /* The colour in the middle of the step mark of the n-th name (one line
       each) on the current page's step list. */
    QRgb mark(int n)
    {
        QImage list = current()->pixmap(QWizard::WatermarkPixmap).toImage();
        return list.pixel(15 + 6, 25 + n * 25 - 11 + 6);
    }

    static bool green(QRgb c) { return qGreen(c) > 140 && qRed(c) < 120; }
    static bool grey(QRgb c) { return qRed(c) > 150 && qRed(c) == qGreen(c); }
};

TEST_F(GuiWalk, NextWalksPagesActionsLayerAndMessageToTheFinish)
{
    start();
    /* the first page: its step marked, the others grey */
    EXPECT_EQ(QStringLiteral("welcome"), pageId());
    EXPECT_EQ(QStringLiteral("Welcome to Sample Suite"), title());
    EXPECT_EQ(QStringLiteral("Sample Suite - Welcome"), wizard()->windowTitle());
    EXPECT_EQ("4", get("TOTAL_STEPS"));
    EXPECT_TRUE(green(mark(0)));
    EXPECT_TRUE(grey(mark(1)));
    EXPECT_FALSE(engine.splashScreen()->isVisible());
    EXPECT_EQ("<none>", get("WORK_DONE"));
    /* the font the wizard asked for may resolve to another family: the log
       tells which */
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute_document_gui: new font is "));
    EXPECT_NE(std::string::npos, log_text().find(", size is 10"));
    shot("walk-1-welcome");

    next();
    EXPECT_EQ(QStringLiteral("options_page"), pageId());
    EXPECT_EQ(QStringLiteral("Choose the options"), title());
    EXPECT_EQ(QStringLiteral("Sample Suite - Options and more"), wizard()->windowTitle());
    /* the page's own text for Next, given an Alt letter */
    EXPECT_EQ(QStringLiteral("&Go on"), current()->buttonText(QWizard::NextButton));
    EXPECT_EQ("yes", get("WORK_DONE"));
    EXPECT_EQ("Working on Sample Suite", get("RASK_STATUS_TEXT"));
    EXPECT_NE("<none>", get("EXIT_CODE"));
    EXPECT_TRUE(grey(mark(0)));
    EXPECT_TRUE(green(mark(1)));
    shot("walk-2-options");

    next();
    EXPECT_EQ(QStringLiteral("extras_page"), pageId());
    EXPECT_EQ(QStringLiteral("Extras of Sample Suite"), title());
    EXPECT_EQ(QStringLiteral("Sample Suite - Extras"), wizard()->windowTitle());
    EXPECT_TRUE(green(mark(2)));
    shot("walk-3-layer");

    QString seen;
    answer(QMessageBox::Ok, &seen);
    next();
    EXPECT_EQ(QStringLiteral("INFO|Extras are ready"), seen);
    EXPECT_EQ("yes", get("LAYER_RAN"));
    EXPECT_EQ(nullptr, s->layer);
    EXPECT_EQ(QStringLiteral("_finish_"), pageId());
    EXPECT_EQ(QStringLiteral("Finished"), title());
    EXPECT_EQ("x", get("FINISH_RUNS"));
    EXPECT_TRUE(green(mark(3)));
    EXPECT_EQ(-1, wizard()->nextId());
    EXPECT_TRUE(wizard()->button(QWizard::FinishButton)->isVisible());
    EXPECT_FALSE(wizard()->button(QWizard::CancelButton)->isVisible());
    shot("walk-4-finish");

    wizard()->button(QWizard::FinishButton)->click();
    QApplication::processEvents();
    EXPECT_FALSE(wizard()->isVisible());
    EXPECT_EQ("<none>", get("RASK_EXIT_CODE"));
}

TEST_F(GuiWalk, BackReturnsToThePreviousPageWithItsStep)
{
    start();
    next();
    ASSERT_EQ(QStringLiteral("options_page"), pageId());
    wizard()->back();
    QApplication::processEvents();
    EXPECT_EQ(QStringLiteral("welcome"), pageId());
    EXPECT_EQ(QStringLiteral("Sample Suite - Welcome"), wizard()->windowTitle());
    next();
    EXPECT_EQ(QStringLiteral("options_page"), pageId());
}

TEST_F(GuiWalk, CancelAnsweredNoStaysAndYesCloses)
{
    start();
    QString seen;
    answer(QMessageBox::No, &seen);
    wizard()->button(QWizard::CancelButton)->click();
    QApplication::processEvents();
    EXPECT_EQ(QStringLiteral("Quit|Quit the installer?"), seen);
    EXPECT_TRUE(wizard()->isVisible());
    EXPECT_EQ("", get("RASK_CLOSE_REQUEST"));

    /* the user's stop before the installation: status 4 and a line that
       says what stopped the run, for the page and standard error */
    answer(QMessageBox::Yes);
    testing::internal::CaptureStderr();
    wizard()->button(QWizard::CancelButton)->click();
    QApplication::processEvents();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(wizard()->isVisible());
    EXPECT_EQ("1", get("RASK_CLOSE_REQUEST"));
    EXPECT_EQ("4", get("RASK_EXIT_CODE"));
    EXPECT_EQ("Cancel was confirmed before the installation", get("INSTALLATION_ERROR_DESCRIPTION"));
    EXPECT_NE(std::string::npos, err.find("Stopped: Cancel was confirmed before the installation\n")) << err;
}

/* A step that goes to the end of the wizard after a failure (its verdict
   set) ends on the finish page, whose step runs once: no layer's page on
   the way, no question whether to quit, and the status stays the
   failure's. */
TEST_F(GuiWalk, AJumpToTheEndShowsTheFinishPageAndKeepsTheVerdict)
{
    start(module(page("welcome"), dialog("welcome", "Welcome")), options_doc("_finish_"));
    ASSERT_EQ(QStringLiteral("welcome"), pageId());
    set("RASK_EXIT_CODE", "2");
    next();
    EXPECT_EQ(QStringLiteral("_finish_"), pageId());
    EXPECT_TRUE(wizard()->isVisible());
    EXPECT_EQ("yes", get("WORK_DONE"));
    EXPECT_EQ("x", get("FINISH_RUNS"));
    EXPECT_EQ("<none>", get("LAYER_RAN"));
    EXPECT_EQ("<none>", get("RASK_CLOSE_REQUEST"));
    wizard()->button(QWizard::FinishButton)->click();
    EXPECT_EQ("x", get("FINISH_RUNS"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
}

TEST_F(GuiWalk, ErrorMessageEndsOnTheFinishPageWithStatusTwo)
{
    std::string welcome = module(
        page("welcome", "fail") + "<action id=\"fail\" type=\"message\" call=\"broken\"><next call=\"_finish_\"/></action>",
        dialog("welcome", "Welcome") +
            "<message id=\"broken\" type=\"error\"><title text=\"x\"/><text text=\"It broke: ${SUITE_NAME}\"/></message>");
    start(welcome);
    QString seen;
    answer(QMessageBox::Ok, &seen);
    next();
    EXPECT_EQ(QStringLiteral("ERROR|It broke: Sample Suite"), seen);
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_EQ("error", get("INSTALLATION_COMPLETE"));
    EXPECT_TRUE(wizard()->testOption(QWizard::NoCancelButton));
    /* the run goes on to the finish page, whose step ran once */
    if (pageId() != QStringLiteral("_finish_"))
        next();
    EXPECT_EQ(QStringLiteral("_finish_"), pageId());
    EXPECT_EQ("x", get("FINISH_RUNS"));
    EXPECT_FALSE(wizard()->button(QWizard::CancelButton)->isVisible());
    shot("error-finish");
    wizard()->button(QWizard::FinishButton)->click();
    EXPECT_EQ("x", get("FINISH_RUNS"));
}

/* A built-in action whose work fails, followed by the flow to _finish_,
   ends the run with 2 and one line with its reason, as on the console. */
TEST_F(GuiWalk, AFailedBuiltInFollowedToTheFinishIsAnError)
{
    std::string welcome =
        module(page("welcome", "probe") + "<action id=\"probe\" type=\"built_in\" func=\"rask_download_rpms\">"
                                          "<next condition=\"${EXIT_CODE} = 0\" call=\"_next_\"/>"
                                          "<next call=\"_finish_\"/></action>",
               dialog("welcome", "Welcome"));
    start(welcome);
    /* (this flow's end still asks whether to quit, and No keeps the
       window: what matters here is the status and the line) */
    answer(QMessageBox::No, nullptr, 50);
    testing::internal::CaptureStderr();
    next();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    /* (no products list: the action gives no words of its own) */
    const std::string why = "the built-in action rask_download_rpms (action probe) failed with -1";
    EXPECT_EQ(why, get("INSTALLATION_ERROR_DESCRIPTION"));
    EXPECT_NE(std::string::npos, err.find("Error: " + why + "; ")) << err;
}

/* An action the engine could not complete (here a shell function it
   cannot run), whose EXIT_CODE the flow does not read before more work
   that succeeds, still ends the run with 2 and its line, as on the
   console; read before that work, it is the author's to choose by. */
class GuiNotCompleted : public GuiWalk, public ::testing::WithParamInterface<bool> {};

TEST_P(GuiNotCompleted, StaysTheRunsErrorThroughLaterWorkUnlessRead)
{
    const bool read = GetParam();
    const std::string went_on = read ? "<next condition=\"${EXIT_CODE} != 0\" call=\"other\"/>" : "";
    std::string welcome = module(
        page("welcome", "probe") +
            "<action id=\"probe\" type=\"plugin_sh\" component=\"_internal_\" file=\"tools.sh\" "
            "func=\"finish_early\">" + went_on + "<next call=\"other\"/></action>"
            "<action id=\"other\" type=\"built_in\" func=\"rask_fill_abbr_var\"><next call=\"_finish_\"/></action>",
        dialog("welcome", "Welcome"));
    startWithTools(welcome);
    ASSERT_FALSE(HasFatalFailure());
    answer(QMessageBox::No, nullptr, 50);
    testing::internal::CaptureStderr();
    next();
    std::string err = testing::internal::GetCapturedStderr();
    /* (no engine program here to read the function's properties back: the engine's own words) */
    const std::string why = "the shell function finish_early of tools.sh (_internal_::tools.sh), action probe, failed with 1";
    if (read) {
        EXPECT_NE("2", get("RASK_EXIT_CODE"));
        EXPECT_EQ(std::string::npos, err.find(why)) << err;
        return;
    }
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_EQ(why, get("INSTALLATION_ERROR_DESCRIPTION"));
    EXPECT_NE(std::string::npos, err.find("Error: " + why + "; ")) << err;
}

INSTANTIATE_TEST_SUITE_P(ReadOrNot, GuiNotCompleted, ::testing::Bool());

/* Every kind of action whose failure the flow follows to the finish ends
   the run with 2, in the words of what the author wrote: the same rule
   and the same words as on the console. */
struct ActionKind {
    const char *what, *action, *why;
};

class GuiActionKinds : public GuiWalk, public ::testing::WithParamInterface<ActionKind> {};

TEST_P(GuiActionKinds, AFailureFollowedToTheFinishIsAnError)
{
    const ActionKind &k = GetParam();
    std::string welcome = module(page("welcome", "probe") + "<action id=\"probe\" " + k.action +
                                     "<next condition=\"${EXIT_CODE} = 0\" call=\"_next_\"/>"
                                     "<next call=\"_finish_\"/></action>",
                                 dialog("welcome", "Welcome"));
    startWithTools(welcome);
    ASSERT_FALSE(HasFatalFailure());
    answer(QMessageBox::No, nullptr, 50);
    next();
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_EQ(k.why, get("INSTALLATION_ERROR_DESCRIPTION"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, GuiActionKinds,
    ::testing::Values(
        ActionKind{"built_in", "type=\"built_in\" func=\"rask_download_rpms\">",
                   "the built-in action rask_download_rpms (action probe) failed with -1"},
        ActionKind{"missing", "type=\"built_in\" func=\"rask_instal\">",
                   "the built-in action probe calls rask_instal, which is no built-in action of the installer"},
        ActionKind{"su", "type=\"built_in\" func=\"shell_execute_command\">",
                   "no command is run as another user: SU_COMMAND is not set"},
        ActionKind{"plugin_sh", "type=\"plugin_sh\" component=\"_internal_\" file=\"tools.sh\" func=\"finish_early\">",
                   /* (no engine program here to read the function's properties back: the engine's own words) */
                   "the shell function finish_early of tools.sh (_internal_::tools.sh), action probe, failed with 1"},
        ActionKind{"plugin_bash", "type=\"plugin_bash\" component=\"_internal_\" file=\"tools.sh\" func=\"finish_early\">",
                   /* (no engine program here to read the function's properties back: the engine's own words) */
                   "the shell function finish_early of tools.sh (_internal_::tools.sh), action probe, failed with 1"},
        ActionKind{"plugin_c", "type=\"plugin_c\" component=\"_internal_\" file=\"libnone.so\" func=\"run_it\">",
                   "the C plug-in library libnone.so is not in the package (_internal_::libnone.so), so its function "
                   "cannot run"}),
    [](const ::testing::TestParamInfo<ActionKind> &info) { return std::string(info.param.what); });

TEST_F(GuiWalk, AfterAnErrorThatLeadsBackToAPageNextShowsTheFinishPage)
{
    std::string welcome = module(
        page("welcome", "fail") +
            "<action id=\"fail\" type=\"message\" call=\"broken\"><next call=\"again\"/></action>" +
            page("again"),
        dialog("welcome", "Welcome") + dialog("again", "Something went wrong") +
            "<message id=\"broken\" type=\"error\"><text text=\"It broke\"/></message>");
    start(welcome);
    answer(QMessageBox::Ok);
    next();
    EXPECT_EQ(QStringLiteral("again"), pageId());
    EXPECT_EQ("x", get("FINISH_RUNS"));
    next();
    EXPECT_EQ(QStringLiteral("_finish_"), pageId());
    EXPECT_EQ("x", get("FINISH_RUNS")); /* the finish actions ran once */
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
}

TEST_F(GuiWalk, AMessageBoxWhileTheWindowIsHiddenDoesNotEndTheRun)
{
    std::string welcome = module(
        "<action id=\"hide\"><set property=\"WINDOW_VISIBILITY\" value=\"HIDDEN\"/><next call=\"say\"/></action>"
        "<action id=\"say\" type=\"message\" call=\"hello\"><next call=\"show\"/></action>"
        "<action id=\"show\"><set property=\"WINDOW_VISIBILITY\" value=\"SHOWN\"/><next call=\"welcome\"/></action>" +
            page("welcome"),
        dialog("welcome", "Welcome") + "<message id=\"hello\"><text text=\"Hello\"/></message>");
    std::string sequence = kSequence;
    layer_package("extras.layer", {entry("extras.xml", kLayer)});
    std::string seq(kSequence);
    seq.replace(seq.find("action=\"welcome\""), 16, "action=\"hide\"");
    load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"), entry("gui_sequence.xml", seq),
          entry("welcome.xml", welcome), entry("options.xml", options_doc()), entry("finish.xml", kFinish)});
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&quit]() { quit = true; });
    answer(QMessageBox::Ok);
    ASSERT_TRUE(engine.start());
    QApplication::processEvents();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(QStringLiteral("welcome"), pageId());
    EXPECT_TRUE(wizard()->isVisible());
    next();
    EXPECT_EQ(QStringLiteral("options_page"), pageId());
}

TEST_F(GuiWalk, AClickWhileAStepRunsDoesNotStartASecondNext)
{
    start();
    /* a press of Next arrives while the step after this page runs */
    QTimer::singleShot(0, [this]() { wizard()->next(); });
    QApplication::postEvent(wizard(), new QEvent(QEvent::User));
    next();
    QApplication::processEvents();
    EXPECT_EQ(QStringLiteral("options_page"), pageId());
    EXPECT_EQ("x", get("WORK_RUNS"));
}

TEST_F(GuiWalk, AJumpIntoAnotherSequenceShowsItsWindow)
{
    std::string welcome =
        module(page("welcome", "gui_other_sequence.xml:_start_"), dialog("welcome", "Welcome"));
    layer_package("extras.layer", {entry("extras.xml", kLayer)});
    load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n_internal_:gui_other_sequence.xml:NOT gui\n"),
          entry("gui_sequence.xml", kSequence), entry("welcome.xml", welcome), entry("options.xml", options_doc()),
          entry("finish.xml", kFinish),
          entry("gui_other_sequence.xml",
                "<s><module id=\"o\" name=\"Other\" component=\"_internal_\" file=\"o.xml\" action=\"other\"/></s>"),
          entry("o.xml", module(page("other"), dialog("other", "The other wizard")))});
    ASSERT_TRUE(engine.start());
    ZEScenario *first = wizard();
    next();
    ASSERT_NE(first, wizard());
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(wizard()->isVisible());
    EXPECT_EQ(QStringLiteral("gui_other"), engine.sequence()->getId());
    EXPECT_EQ(QStringLiteral("other"), pageId());
    EXPECT_EQ(QStringLiteral("Sample Suite - Other"), wizard()->windowTitle());
    shot("other-sequence");
}

/* A listener on tmp_dir/socket that records what it receives. */
class Listener {
  public:
    Listener(const std::string &path, bool read) : read_(read)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
        EXPECT_EQ(0, listen(fd_, 64));
        thread_ = std::thread([this]() { serve(); });
    }
    ~Listener()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (int c : held_)
            close(c);
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    void serve()
    {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            if (!read_) {
                held_.push_back(c); /* never read: the sender's buffer fills */
                continue;
            }
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(c, buffer, sizeof buffer)) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(buffer, (size_t)n);
            }
            close(c);
        }
    }
    int fd_;
    bool read_;
    bool stop_ = false;
    std::thread thread_;
    std::vector<int> held_;
    std::mutex mutex_;
    std::string text_;
};

TEST_F(GuiWalk, DebugListenerGetsTheReportOfEveryAction)
{
    set("tmp_dir", dir.path());
    set("__debug-wizard__", "1");
    set("PASSWORD__HIDE__", "s3cret");
    Listener listener(dir.file("socket"), true);
    start();
    next();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string got = listener.received();
    EXPECT_NE(std::string::npos, got.find("sequence:gui\nstep:options\nanchor:\naction:work\n\n")) << got;
    EXPECT_NE(std::string::npos, got.find("SUITE_NAME=Sample Suite\n"));
    EXPECT_EQ(std::string::npos, got.find("s3cret"));
}

TEST_F(GuiWalk, AListenerThatNeverReadsDoesNotHangTheWizard)
{
    set("tmp_dir", dir.path());
    Listener listener(dir.file("socket"), false);
    start();
    set("__debug-wizard__", "1");
    /* a report larger than the socket buffer */
    set("BIG", std::string(1 << 20, 'b'));
    ZEStep *step = wizard()->getCurrentStep();
    auto begin = std::chrono::steady_clock::now();
    step->dumpDebugInfo(current());
    double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(spent, 30.0); /* gave up at its limit rather than waiting for the listener */
    EXPECT_NE(std::string::npos, log_text().find("send error"));
    set("BIG", "");
    next();
    EXPECT_EQ(QStringLiteral("options_page"), pageId());
}

} // namespace

namespace {

/* The times needle occurs in text. */
int count(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

/* The lines of the run's own on standard error (Qt adds notes of its own). */
std::string own_lines(const std::string &err)
{
    std::string out;
    for (size_t from = 0; from < err.size();) {
        size_t eol = err.find('\n', from);
        std::string line = err.substr(from, eol == std::string::npos ? std::string::npos : eol + 1 - from);
        from = eol == std::string::npos ? err.size() : eol + 1;
        if (line.rfind("Warning: ", 0) == 0 || line.rfind("Error: ", 0) == 0)
            out += line;
    }
    return out;
}

} // namespace

/* Mistakes the wizard passes over are told once each on standard error and
   in the log, and the page is still shown; a Next that names no action ends
   the run as the console does, with status 2 and no question. */
TEST_F(GuiWalk, PackageMistakesAreToldAndANextToNoActionEndsWithStatusTwo)
{
    std::string welcome = module(
        page("welcome", "nowhere") + "<action id=\"old\" type=\"dialog\" call=\"old_dialog\"/>" + page("blank"),
        "<dialog id=\"welcome_dialog\"><title text=\"Welcome\"/><layout><column>"
        "<labl text=\"typo\"/><label txt=\"Hello\" text=\"Read me\"/><label image=\"/nonexistent/logo.png\"/>"
        "<row align=\"left\" wrap=\"1\"><checkbox text=\"Box\" checked=\"1\"/></row></column></layout></dialog>");
    testing::internal::CaptureStderr();
    start(welcome);
    shot("mistakes-welcome");
    QString seen;
    answer(QMessageBox::Yes, &seen, 50);
    next();
    std::string err = own_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(QString(), seen) << "no question is asked";
    EXPECT_FALSE(wizard()->isVisible());
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    for (const char *line :
         {"Warning: welcome.xml, step welcome_module: action old is of type dialog, a console dialog that the "
          "graphical program does not show (its pages are of type dialog_gui)\n",
          "Warning: welcome.xml, step welcome_module: action blank calls the page blank_dialog, which no graphical "
          "interface of the document defines; the page is blank\n",
          "Warning: welcome.xml, step welcome_module: the layout builder does not know the element <labl> (line 1) "
          "of page welcome_dialog; it is left out\n",
          "Warning: welcome.xml, step welcome_module: the layout builder does not know the attribute txt of <label> "
          "(line 1) of page welcome_dialog; it is not read\n",
          "Warning: welcome.xml, step welcome_module: the layout builder does not know the attribute wrap of <row> "
          "(line 1) of page welcome_dialog; it is not read\n",
          "Warning: welcome.xml, step welcome_module: page welcome_dialog: the picture /nonexistent/logo.png of a "
          "label is not there (looked for at /nonexistent/logo.png); the label shows none\n",
          "Error: the wizard stopped in step welcome_module: there is no action nowhere to run in welcome.xml\n"}) {
        EXPECT_EQ(1, count(err, line)) << line << "\n" << err;
    }
    EXPECT_EQ(7, count(err, "\n")) << err;
}

/* A layer's behaviour for a step the sequence lacks never runs, so its
   page and its name in the step list would vanish in silence: the run
   tells it, naming the layer, the step and the steps there are. */
TEST_F(GuiWalk, ALayerBehaviourForAStepTheSequenceLacksIsTold)
{
    std::string misspelt = kLayer;
    misspelt.replace(misspelt.find("id=\"options\""), 12, "id=\"optoins\"");
    layer_package("extras.layer", {entry("extras.xml", misspelt)});
    testing::internal::CaptureStderr();
    load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"), entry("gui_sequence.xml", kSequence),
          entry("welcome.xml", module(page("welcome"), dialog("welcome", "Welcome"))),
          entry("options.xml", options_doc()), entry("finish.xml", kFinish)});
    ASSERT_TRUE(engine.start());
    QApplication::processEvents();
    EXPECT_EQ("Warning: the layer extras has a behaviour for step optoins, which the sequence does not have (its "
              "steps: _finish_, nested_anchor, options, welcome_module): the behaviour never runs, and its pages "
              "are not shown\n",
              own_lines(testing::internal::GetCapturedStderr()));
}

/* A step whose document the package lacks, and one whose start action no
   behavior defines, are passed over with a warning each. */
TEST_F(GuiWalk, PassedOverStepsAreTold)
{
    testing::internal::CaptureStderr();
    startSteps("<module id=\"first\" name=\"First\" component=\"_internal_\" file=\"first.xml\" action=\"welcome\"/>"
               "<module id=\"summary\" name=\"Summary\" component=\"_internal_\" file=\"summary.xml\" "
               "action=\"sum\"/>"
               "<module id=\"options\" name=\"Options\" component=\"_internal_\" file=\"options.xml\" "
               "action=\"unknown_start\"/>");
    next();
    std::string err = own_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(QStringLiteral("_finish_"), pageId());
    EXPECT_EQ("Warning: step summary is passed over: its module document summary.xml is not in component _internal_ "
              "of the package\n"
              "Warning: options.xml, step options: no behavior defines the start action unknown_start; the step is "
              "passed over\n",
              err);
    EXPECT_EQ("<none>", get("RASK_EXIT_CODE"));
}

/* The step list names only the steps that run: not one whose condition
   does not hold in this run (a repair passes over the licence), nor one
   whose document the package lacks; TOTAL_STEPS counts the same. */
TEST_F(GuiWalk, StepListLeavesOutStepsThatNeverRun)
{
    set("RASK_MODE", "repair");
    testing::internal::CaptureStderr();
    startSteps("<module id=\"first\" name=\"Welcome\" component=\"_internal_\" file=\"first.xml\" action=\"welcome\"/>"
               "<module id=\"licence\" name=\"Licence\" component=\"_internal_\" file=\"first.xml\" "
               "action=\"welcome\" condition=\"${RASK_MODE} = install\"/>"
               "<module id=\"summary\" name=\"Summary\" component=\"_internal_\" file=\"summary.xml\" "
               "action=\"sum\"/>"
               "<module id=\"options\" name=\"Options and more\" component=\"_internal_\" file=\"options.xml\" "
               "action=\"work\"/>");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(QStringList({QStringLiteral("Welcome"), QStringLiteral("Options and more"), QStringLiteral("Finish")}),
              wizard()->getStepNames());
    EXPECT_EQ("3", get("TOTAL_STEPS"));
    shot("walk-step-list-repair");
    next();
    EXPECT_EQ(QStringLiteral("options_page"), pageId());
    EXPECT_TRUE(green(mark(1)));
}

/* The sample suite's finish page: the reason of a failure and where the
   log is, and a text that reads well with and without the layer's note. */
TEST_F(GuiWalk, SampleFinishPageSaysWhyAndWhereTheLogIs)
{
    const std::string finish = testutil::read_file(std::string(RASK_SOURCE_DIR) + "/examples/suite/gui_finish.xml");
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> properties;
        std::string title, text;
    } cases[] = {
        {"installed", {}, "Sample Suite is ready", "Sample Suite is installed in /opt/s."},
        {"installed with the layer",
         {{"EXTRAS_STATUS", "Sample extras included in the full edition"},
          {"EXTRAS_IN_EDITION", "yes"},
          {"PRODUCTS_ABBR_TO_INSTALL", ";sample-tool;sample-docs;sample-extras"}},
         "Sample Suite is ready", "Sample Suite is installed in /opt/s. Sample extras included in the full edition."},
        /* the tree left out what the edition has: the note would not be so */
        {"installed without what the layer's note says",
         {{"EXTRAS_STATUS", "Sample extras included in the full edition"},
          {"EXTRAS_IN_EDITION", "yes"},
          {"PRODUCTS_ABBR_TO_INSTALL", ";sample-tool;sample-docs"}},
         "Sample Suite is ready", "Sample Suite is installed in /opt/s."},
        {"installed beyond the edition",
         {{"EXTRAS_STATUS", "Sample extras left out of the standard edition"},
          {"EXTRAS_IN_EDITION", "no"},
          {"PRODUCTS_ABBR_TO_INSTALL", ";sample-tool;sample-docs;sample-extras"}},
         "Sample Suite is ready", "Sample Suite is installed in /opt/s."},
        /* a modify says what it added and removed, whatever the note */
        {"modified",
         {{"RASK_MODE", "modify"},
          {"EXTRAS_STATUS", "Sample extras included in the full edition"},
          {"EXTRAS_IN_EDITION", "yes"},
          {"PRODUCTS_ABBR_TO_INSTALL", ";sample-tool;sample-docs"},
          {"RASK_MODIFY_ADDED", "none"},
          {"RASK_MODIFY_REMOVED", "Extras"}},
         "Sample Suite is changed", "Sample Suite in /opt/s is changed. Added: none. Removed: Extras."},
        {"modified to what is installed",
         {{"RASK_MODE", "modify"},
          {"RASK_MODIFY_ADDED", "none"},
          {"RASK_MODIFY_REMOVED", "none"},
          {"RASK_NOTHING_DONE", RASK_NOTHING_TO_MODIFY}},
         "Sample Suite is as it was",
         "Sample Suite in /opt/s is left as it was. " RASK_NOTHING_TO_MODIFY "."},
        {"failed", {{"RASK_EXIT_CODE", "2"}, {"INSTALLATION_ERROR_DESCRIPTION", "sample-tool could not be unpacked"}},
         "Sample Suite: the run failed",
         "The run failed: sample-tool could not be unpacked. The log /var/tmp/run.log has the details."},
        {"warning", {{"RASK_EXIT_CODE", "3"}, {"INSTALLATION_ERROR_DESCRIPTION", "not installed: sample-docs"}},
         "Sample Suite ended with a warning",
         "Not everything could be done: not installed: sample-docs. The log /var/tmp/run.log has the details."},
        {"failed, no reason", {{"RASK_EXIT_CODE", "2"}}, "Sample Suite: the run failed",
         "The run failed. The log /var/tmp/run.log has the details."},
        {"stopped by Cancel",
         {{"RASK_EXIT_CODE", "4"},
          {"INSTALLATION_ERROR_DESCRIPTION",
           "cancelled after 1 of 3 components (installed: sample-tool; not installed: sample-docs, sample-extras)"}},
         "Sample Suite: the run was stopped",
         "The run was stopped: cancelled after 1 of 3 components (installed: sample-tool; not installed: sample-docs, "
         "sample-extras). The log /var/tmp/run.log has the details."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"),
              entry("gui_sequence.xml", "<sequence><module id=\"w\" name=\"Welcome\" component=\"_internal_\" "
                                        "file=\"welcome.xml\" action=\"welcome\"/><module id=\"_finish_\" "
                                        "name=\"Finish\" component=\"_internal_\" file=\"gui_finish.xml\" "
                                        "action=\"finish\"/></sequence>"),
              entry("welcome.xml", module(page("welcome"), dialog("welcome", "Welcome"))),
              entry("gui_finish.xml", finish)});
        set("RASK_INSTALL_DIR", "/opt/s");
        set("log_file", "/var/tmp/run.log");
        for (const auto &p : c.properties)
            set(p.first, p.second);
        ASSERT_TRUE(engine.start());
        QApplication::processEvents();
        next();
        ASSERT_EQ(QStringLiteral("_finish_"), pageId());
        EXPECT_EQ(QString::fromStdString(c.title), title());
        QStringList texts;
        for (QLabel *label : current()->findChildren<QLabel *>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QString::fromStdString(c.text))) << texts.join(QLatin1Char('|')).toStdString();
        shot(std::string("sample-finish-") + std::to_string(&c - cases));
        qDeleteAll(*engine.sequences());
        engine.sequences()->clear();
        for (const auto &p : c.properties)
            env_remove(s, p.first.c_str());
    }
}
