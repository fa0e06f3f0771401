/* The installation page in-process: the sample suite's packages installed by
   the install loop on the page's worker thread through the non-RPM route;
   a cancel answered Yes during a slow component, a download and a
   coexistence removal, and answered No; an asynchronous shell action. */
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTest>
#include <QThread>

#include <functional>
#include <thread>

#include "ZEDialogInstallation.h"
#include "coex.h"
#include "crc.h"
#include "download.h"
#include "gui_fixture.h"
#include "http_server.h"
#include "nonrpm_db.h"
#include "nonrpm_provider.h"
#include "package.h"
#include "rask/actions.h"
#include "rask/product.h"
#include "rpm_provider.h"
#include "startup.h"
#include "xml.h"

using guitest::dialog;
using guitest::entry;
using guitest::module;
using guitest::page;

namespace {

const char kSequence[] =
    "<?xml version=\"1.0\"?><sequence>"
    "<module id=\"welcome\" name=\"Welcome\" component=\"_internal_\" file=\"welcome.xml\" action=\"welcome\"/>"
    "<module id=\"installation_module\" name=\"Installation\" component=\"_internal_\" file=\"install.xml\" "
    "action=\"products\"/>"
    "<module id=\"_finish_\" name=\"Finish\" component=\"_internal_\" file=\"finish.xml\" action=\"done\"/>"
    "</sequence>";

const char kInstallAction[] =
    "<action id=\"install\" type=\"built_in\" func=\"rask_install_selected_products\" async=\"1\" "
    "status=\"Installing ${SUITE_NAME}\">";

/* The list and the selection, a page that this run passes over, the
   installation page running the given action element, and a page after
   it. */
std::string installModule(const std::string &action = kInstallAction, bool makeList = true)
{
    if (!makeList)
        return module("<action id=\"products\"><next call=\"install\"/></action>" + action +
                      "<next call=\"after\"/></action>" + page("after"),
                      dialog("after", "Done"));
    return module(
    "<action id=\"products\" type=\"built_in\" func=\"rask_init_products_list\"><next call=\"reindex\"/></action>"
    "<action id=\"reindex\" type=\"built_in\" func=\"rask_reindex_products_list\"><next call=\"select\"/></action>"
    "<action id=\"select\" type=\"built_in\" func=\"rask_select_all_available_products\"><next call=\"chosen\"/>"
    "</action>"
    "<action id=\"chosen\" type=\"built_in\" func=\"rask_select_chosen_products\">"
    "<next condition=\"SHOW_SKIPPED\" call=\"skipped\"/><next call=\"install\"/></action>" +
        page("skipped", "install") + action +
        "<set property=\"AFTER_INSTALL\" value=\"${AFTER_INSTALL}x\"/><next call=\"after\"/></action>" +
        page("after"),
    dialog("skipped", "Passed over") + dialog("after", "Installed"));
}

const std::string kFinish =
    module("<action id=\"done\"><next call=\"_finish_\"/></action>"
           "<action id=\"_finish_\" type=\"dialog_gui\" call=\"finish_dialog\"/>",
           dialog("finish", "Finished ${RASK_EXIT_CODE}: ${INSTALLATION_ERROR_DESCRIPTION}"));

/* Two components, each installed by a command of its own: the first waits
   for the test's gate file (at most 20 s), the second only leaves a mark. */
std::string slowMedia(const std::string &folder)
{
    std::string media = "<suite><Name>Slow Suite</Name><GUID>slow-suite</GUID>"
                        "<Product id=\"1\" platform=\"ALL\"><Name>Slow</Name><Abbr>slow</Abbr><Selected>1</Selected>"
                        "<RPMFileDir>${ENGINE_DIR}/packages</RPMFileDir>"
                        "<NONRPMProductCode>sample-tool-1.0-1.noarch.rpm</NONRPMProductCode>";
    for (const char *name : {"first", "second"})
        media += std::string("<Component id=\"") + (name[0] == 'f' ? "1" : "2") + "\" platform=\"ALL\"><Name>" + name +
                 "</Name><Abbr>" + name +
                 "</Abbr><RPMFileDir>${ENGINE_DIR}/packages</RPMFileDir>"
                 "<NONRPMProductCode>sample-tool-1.0-1.noarch.rpm</NONRPMProductCode>"
                 "<Installer>/bin/sh " +
                 folder + "/" + name + ".sh</Installer><Data>0</Data><Selected>1</Selected></Component>";
    return media + "</Product></suite>";
}

class GuiInstall : public guitest::Gui {
  protected:
    static void SetUpTestSuite()
    {
        packages = new testutil::TempDir;
        testutil::RunResult r = testutil::run({"/bin/bash", std::string(RASK_SOURCE_DIR) + "/examples/suite/rpm/build.sh",
                                               packages->file("packages")});
        ASSERT_EQ(0, r.status) << r.out << r.err;
    }

    static void TearDownTestSuite()
    {
        delete packages;
        packages = nullptr;
    }

    void SetUp() override
    {
        guitest::Gui::SetUp();
        actions_init(s);
        ASSERT_EQ(0, symlink(packages->file("packages").c_str(), dir.file("engine/packages").c_str()));
        mkdir(target.c_str(), 0755);
        set("gui", "1");
        set("log_file", log_path);
        set("RASK_INSTALL_DIR", target);
        set("NONRPM_DB_DIR", dir.file("db"));
        set("INSTALL_MODE", "NONRPM");
        set("MEDIA_CONFIG_FILE", "media.xml");
        set("install_progress_text", "Installing ");
        set("IS_ROOT", geteuid() == 0 ? "yes" : "no");
    }

    void TearDown() override
    {
        ZEDialogInstallation::waitForWorkers();
        for (int i = 0; i <= s->actions.num; ++i)
            free(const_cast<char *>(s->actions.p[i].name));
        free(s->actions.p);
        guitest::Gui::TearDown();
    }

    std::vector<testutil::RawEntry> entries(const std::string &media, const std::string &action = kInstallAction,
                                            bool makeList = true)
    {
        return {entry("sequence.ini", "_internal_:gui_sequence.xml:\n"), entry("gui_sequence.xml", kSequence),
                entry("welcome.xml", module(page("welcome"), dialog("welcome", "Welcome"))),
                entry("install.xml", installModule(action, makeList)), entry("finish.xml", kFinish),
                entry("media.xml", media)};
    }

    /* What a cancel answered Yes during a run showed. */
    struct Cancel {
        bool started = false;       /* Cancel was pressed during the run */
        bool deferred = false;      /* the window stayed and waited */
        bool stoppingShown = false; /* the status line said so */
        int ticks = 0;              /* a GUI-thread timer's ticks while waiting */
        QString finish;             /* the finish page's title, when it came */
        bool finishCancels = false; /* it still showed Cancel */
        int shownDone = -1;         /* the progress bar while it waited */
        int shownTotal = -1;
    };

    /* How the run is told to stop: Cancel answered Yes; an interrupt
       signal as the watcher thread hands it over; the same while the quit
       question of Cancel is open. */
    enum class StopBy { cancel, interrupt, interruptWhileAsking };

    /* The whole program's graphical run through init_gui: Next on the first
       page, the stop once started() holds, release() after ten ticks of
       waiting. */
    Cancel cancelDuring(std::function<bool()> started, std::function<void()> release, StopBy by = StopBy::cancel,
                        const std::string &status = "4")
    {
        Cancel seen;
        int state = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            ZEScenario *w = wizard();
            if (!w || !w->isVisible())
                return;
            if (state == 0 && pageId() == QLatin1String("welcome")) {
                state = 1;
                next();
            } else if (state == 1 && pageId() == QLatin1String("install") && started()) {
                state = 2;
                seen.started = true;
                if (by == StopBy::cancel) {
                    answer(QMessageBox::Yes);
                    w->button(QWizard::CancelButton)->click();
                    seen.deferred = w->isVisible() && w->closePending();
                } else if (by == StopBy::interrupt) {
                    std::thread([] { startup_gui_sigint(); }).join();
                } else {
                    QTimer::singleShot(0, [] { std::thread([] { startup_gui_sigint(); }).join(); });
                    w->button(QWizard::CancelButton)->click();
                    seen.deferred = w->isVisible() && w->closePending();
                }
            } else if (state == 2 && pageId() == QLatin1String("_finish_")) {
                /* the user's stop ends on the finish page, which Finish
                   closes without a question */
                state = 3;
                seen.finish = current()->titleLabel()->text();
                seen.finishCancels = w->button(QWizard::CancelButton)->isVisible();
                shot(status == "4" ? "install-stopped-finish" : "install-stopped-too-late-finish");
                QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
            } else if (state == 1 && pageId() == QLatin1String("after")) {
                /* the run ended before it could be cancelled */
                state = 3;
                w->completeClose();
            } else if (state == 2) {
                seen.deferred = seen.deferred || (w->closePending() && seen.ticks < 10);
                ZEDialogInstallation *object = installation();
                seen.stoppingShown = seen.stoppingShown || (object && object->statusLabel()->text() ==
                                                                          ZEDialogInstallation::stoppingText());
                if (object && seen.ticks == 5) {
                    seen.shownDone = object->progressBar()->value();
                    seen.shownTotal = object->progressBar()->maximum();
                }
                if (++seen.ticks == 10)
                    release();
            }
        });
        driver.start(10);
        /* a run that stops short must not hang the suite; the timer goes
           with this run, never reaching into a later test */
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, release);
        stuck.start(30000);
        EXPECT_EQ(0, init_gui(s, 0, nullptr));
        driver.stop();
        EXPECT_TRUE(seen.started);
        EXPECT_NE(nullptr, installation());
        if (installation()) {
            /* the worker ended before init_gui returned */
            EXPECT_FALSE(installation()->thread()->isRunning());
        }
        EXPECT_EQ("", get("RASK_THREAD_RUNNING"));
        /* the user's stop, by Cancel or by a signal alike; one that came
           too late stops nothing */
        EXPECT_EQ(status, get("RASK_EXIT_CODE"));
        EXPECT_EQ(0, env_exists(s, "silent"));
        return seen;
    }

    void interruptDuringTheFirstComponent(StopBy by);
    testutil::RunResult programCancelledDuring(const std::string &slow, const std::string &picture);
    void programSignalledDuringTheFirstComponent(const std::string &signal, int signo);

    void start(const std::string &media, const std::string &action = kInstallAction)
    {
        load(entries(media, action));
        ASSERT_TRUE(engine.start());
        QApplication::processEvents();
        ASSERT_EQ(QStringLiteral("welcome"), pageId());
    }

    ZEDialogInstallation *installation()
    {
        int id = wizard()->getId(QStringLiteral("install"));
        return id < 0 ? nullptr : dynamic_cast<ZEDialogInstallation *>(wizard()->pages()->at(id)->controls()->at(0));
    }

    bool waitForPage(const char *id)
    {
        return QTest::qWaitFor([&] { return pageId() == QLatin1String(id); }, 60000);
    }

    /* Shell lines that mark the start and wait for the test's gate file (at
       most 20 s). */
    std::string waitForGate(const std::string &name = "first")
    {
        return "touch '" + dir.file(name + ".started") + "'\ni=0\nwhile [ ! -e '" + dir.file("gate") +
               "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
    }

    /* The two installer commands of the slow suite. */
    void slowScripts(const std::string &slow = "first")
    {
        for (const std::string name : {"first", "second"})
            testutil::write_file(dir.file(name + ".sh"),
                                 (name == slow ? waitForGate(name) : "") + "touch '" + dir.file(name + ".done") + "'\n");
    }

    /* installer_gui with the slow suite: its one step makes the list and
       runs the install loop on the installation page, then hides the
       window. */
    std::string slowProgram(const std::string &slow = "first")
    {
        slowScripts(slow);
        std::string program = dir.file("program");
        mkdir(program.c_str(), 0755);
        mkdir(dir.file("tmp").c_str(), 0700);
        EXPECT_EQ(0, symlink(packages->file("packages").c_str(), (program + "/packages").c_str()));
        std::string list = testutil::builtin_action("init", "rask_init_products_list", "reindex") +
                           testutil::builtin_action("reindex", "rask_reindex_products_list", "select") +
                           testutil::builtin_action("select", "rask_select_all_available_products", "install");
        std::string installer = testutil::make_installer(
            program,
            {{"sequence.ini", "_internal_:gui_sequence.xml:\n"},
             {"gui_sequence.xml", "<sequence><module id=\"installation_module\" name=\"Installation\" "
                                  "component=\"_internal_\" file=\"gui_main.xml\" action=\"init\"/></sequence>\n"},
             {"gui_main.xml", "<module><interface/><behavior>" + list +
                                  "<action id=\"install\" type=\"built_in\" func=\"rask_install_selected_products\" "
                                  "async=\"1\" status=\"Installing\"><next call=\"after\"/></action>"
                                  "<action id=\"after\"><set property=\"WINDOW_VISIBILITY\" value=\"HIDDEN\"/>"
                                  "</action></behavior></module>\n"},
             {"media.xml", slowMedia(dir.path())},
             {"product.ini", "MEDIA_CONFIG_FILE=media.xml\nNONRPM_DB_DIR=" + dir.file("db") + "\nIS_ROOT=" +
                                 (geteuid() == 0 ? "yes" : "no") + "\nRASK_INSTALL_DIR=" + target +
                                 "\nexit_mb_title=Quit\nexit_mb_text=Quit the installer?\n"}},
            INSTALLER_GUI);
        return installer;
    }

    int count(const std::string &needle) { return seqtest::count(log_text(), needle); }

    static testutil::TempDir *packages;
    std::string target = dir.file("target");
};

testutil::TempDir *GuiInstall::packages = nullptr;

/* Pictures of two sizes, to tell which one the slide show shows. */
void billboards(const std::string &folder)
{
    mkdir(folder.c_str(), 0755);
    QImage first(40, 30, QImage::Format_RGB32), second(50, 30, QImage::Format_RGB32);
    first.fill(Qt::darkBlue);
    second.fill(Qt::darkGreen);
    ASSERT_TRUE(first.save(QString::fromStdString(folder + "/a.png")));
    ASSERT_TRUE(second.save(QString::fromStdString(folder + "/B.png")));
    testutil::write_file(folder + "/broken.jpg", "no picture");
}

TEST_F(GuiInstall, InstallsTheSampleSuiteOnTheWorkerAndNeverAgain)
{
    billboards(dir.file("billboards"));
    set("BILLBOARDS_PATH", dir.file("billboards"));
    set("BILLBOARDS_FREQ", "0");
    start(testutil::read_file(std::string(RASK_SOURCE_DIR) + "/examples/suite/media.xml"));
    ZEDialogInstallation *object = installation();
    ASSERT_NE(nullptr, object);

    next();
    ASSERT_TRUE(waitForPage("after")) << pageId().toStdString();
    /* the bar ends full: three components, all installed */
    EXPECT_EQ(3, object->progressBar()->maximum());
    EXPECT_EQ(3, object->progressBar()->value());
    EXPECT_EQ("", get("RASK_THREAD_RUNNING"));
    EXPECT_FALSE(object->thread()->isRunning());
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/markers/5a3e-sample-suite"));
    EXPECT_TRUE(testutil::file_exists(target + "/doc/README"));
    EXPECT_EQ("x", get("AFTER_INSTALL"));
    /* the page set silent for the worker and took it back */
    EXPECT_EQ(0, env_exists(s, "silent"));
    /* a frequency of 0 is the default; the picture that does not load is
       left out */
    EXPECT_EQ(7000, object->billboardInterval());
    EXPECT_EQ(2, object->billboardCount());
    EXPECT_EQ(1, count("found picture, total number is 3"));

    /* the page passed over sits between the first page and the
       installation page: Back stays off after the installation all the
       same */
    EXPECT_FALSE(wizard()->button(QWizard::BackButton)->isEnabled());
    /* and stays off when a control of the page changes (the wizard checks
       its buttons again then) */
    emit current()->completeChanged();
    QApplication::processEvents();
    EXPECT_FALSE(wizard()->button(QWizard::BackButton)->isEnabled());
    shot("install-after");
    /* Back forced anyway shows the installation page, which moves on
       without installing or showing pictures again */
    wizard()->back();
    ASSERT_TRUE(waitForPage("after")) << pageId().toStdString();
    EXPECT_EQ(1, count("starting installing components thread"));
    EXPECT_EQ(1, count("rask_install_selected_products: start"));
    EXPECT_EQ(1, count("found picture"));
    EXPECT_EQ(0, env_exists(s, "silent"));
}

/* A package's retry loop: the installation page's transition leads to an
   action that leads to the installation page again, which runs anew. */
TEST_F(GuiInstall, AForwardTransitionBackToTheInstallationRunsItAgain)
{
    ASSERT_EQ(0, symlink(INSTALLER_CLI, dir.file("engine/installer").c_str()));
    set("ENGINE_BINARY", "installer");
    testutil::write_file(dir.file("engine/functions.sh"), "f() { echo run >> '" + dir.file("runs") + "'; }\n");
    std::vector<testutil::RawEntry> all = entries("");
    all[3] = entry("install.xml",
                   module("<action id=\"products\"><next call=\"install\"/></action>"
                          "<action id=\"install\" type=\"plugin_sh\" file=\"functions.sh\" func=\"f\" async=\"1\">"
                          "<next condition=\"NOT RETRIED\" call=\"retry\"/><next call=\"after\"/></action>"
                          "<action id=\"retry\"><set property=\"RETRIED\" value=\"1\"/><next call=\"install\"/>"
                          "</action>" +
                              page("after"),
                          dialog("after", "Done")));
    load(all);
    ASSERT_TRUE(engine.start());
    QApplication::processEvents();
    next();
    ASSERT_TRUE(waitForPage("after")) << pageId().toStdString();
    EXPECT_EQ("run\nrun\n", testutil::read_file(dir.file("runs")));
    EXPECT_EQ(2, count("starting installing components thread"));
    EXPECT_FALSE(wizard()->button(QWizard::BackButton)->isEnabled());
}

TEST_F(GuiInstall, BillboardsTakeTurnsAndANumberedFrequency)
{
    billboards(dir.file("billboards"));
    set("BILLBOARDS_PATH", dir.file("billboards"));
    /* the number the text starts with */
    set("BILLBOARDS_FREQ", "3000ms");
    set("silent", "");
    start(testutil::read_file(std::string(RASK_SOURCE_DIR) + "/examples/suite/media.xml"));
    ZEDialogInstallation *object = installation();
    next();
    EXPECT_EQ(3000, object->billboardInterval());
    /* in name order, letter case ignored: a (40 wide), B (50 wide), a */
    EXPECT_EQ(40, object->billboardLabel()->pixmap(Qt::ReturnByValue).width());
    for (int width : {50, 40, 50}) {
        QMetaObject::invokeMethod(object, "slideBillboards");
        EXPECT_EQ(width, object->billboardLabel()->pixmap(Qt::ReturnByValue).width());
    }
    ASSERT_TRUE(waitForPage("after"));
    /* silent without a value before the run has it again */
    EXPECT_EQ(1, env_exists(s, "silent"));
    EXPECT_EQ("", get("silent"));
}

/* A BILLBOARDS_PATH that names no folder is the package's mistake: a line
   on standard error names it and where it was looked for, and the
   installation page runs without pictures. */
TEST_F(GuiInstall, AMissingBillboardFolderIsTold)
{
    set("BILLBOARDS_PATH", dir.file("no-billboards"));
    set("silent", "");
    testing::internal::CaptureStderr();
    start(testutil::read_file(std::string(RASK_SOURCE_DIR) + "/examples/suite/media.xml"));
    ZEDialogInstallation *object = installation();
    next();
    shot("install-billboard-folder-missing");
    ASSERT_TRUE(waitForPage("after"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("the folder of pictures " + dir.file("no-billboards") +
                                          " (BILLBOARDS_PATH) is not there (looked for at " + dir.file("no-billboards") +
                                          "); the installation page shows no pictures\n"))
        << err;
    /* the built-in page calls no dialog: the line names no empty page */
    EXPECT_EQ(std::string::npos, err.find("page :")) << err;
    EXPECT_TRUE(object->billboardLabel()->pixmap(Qt::ReturnByValue).isNull());
}

/* Pictures larger than the page, one wider and one taller than the room
   below the bar: each shown whole, made smaller with its shape kept. */
TEST_F(GuiInstall, LargeBillboardsAreScaledDownIntoThePage)
{
    std::string folder = dir.file("billboards");
    mkdir(folder.c_str(), 0755);
    const QSize sizes[] = {{1600, 1200}, {3000, 400}};
    for (int i = 0; i < 2; ++i) {
        QImage picture(sizes[i], QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QPainter painter(&picture);
        painter.setPen(QPen(Qt::yellow, sizes[i].height() / 40));
        painter.drawRect(picture.rect().adjusted(0, 0, -1, -1));
        painter.drawLine(picture.rect().topLeft(), picture.rect().bottomRight());
        painter.end();
        ASSERT_TRUE(picture.save(QString::fromStdString(folder + "/" + std::to_string(i) + ".png")));
    }
    set("BILLBOARDS_PATH", folder);
    slowScripts();
    start(slowMedia(dir.path()));
    ZEDialogInstallation *object = installation();
    next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return testutil::file_exists(dir.file("first.started")); }, 30000));
    QLabel *label = object->billboardLabel();
    QWidget *area = object->parentWidget()->parentWidget();
    QRect first;
    for (int i = 0; i < 2; ++i) {
        if (i == 1)
            QMetaObject::invokeMethod(object, "slideBillboards");
        QApplication::processEvents();
        QSize shown = label->pixmap(Qt::ReturnByValue).size();
        SCOPED_TRACE(i);
        /* the shape kept to a pixel */
        EXPECT_LE(std::abs(shown.width() * sizes[i].height() - shown.height() * sizes[i].width()), sizes[i].width());
        /* whole inside the area the window gives the page, and filling the
           room below the bar one way */
        QRect room(label->mapTo(area, QPoint(0, 0)), label->size());
        EXPECT_TRUE(area->rect().contains(room)) << room.y() << "+" << room.height() << " in " << area->height();
        EXPECT_TRUE(shown.width() == room.width() ? shown.height() <= room.height() : shown.height() == room.height())
            << shown.width() << "x" << shown.height() << " in " << room.width() << "x" << room.height();
        EXPECT_GE(room.height(), area->height() / 3);
        /* the page does not move from one picture to the next */
        if (i == 0)
            first = room;
        EXPECT_EQ(first, room);
        shot("install-billboard-large-" + std::to_string(i));
    }
    EXPECT_EQ(QSize(700, 480), wizard()->size());
    testutil::write_file(dir.file("gate"), "");
    ASSERT_TRUE(waitForPage("after"));
}

TEST_F(GuiInstall, CancelConfirmedDuringTheFirstComponentStopsBeforeTheSecond)
{
    slowScripts();
    set("WELCOME_PAGE_URL", "https://example.com/welcome");
    load(entries(slowMedia(dir.path())));
    Cancel seen = cancelDuring([&] { return testutil::file_exists(dir.file("first.started")); },
                               [&] {
                                   shot("install-stopping");
                                   testutil::write_file(dir.file("gate"), "");
                               });
    EXPECT_TRUE(seen.deferred);
    EXPECT_TRUE(seen.stoppingShown);
    EXPECT_GE(seen.ticks, 10);
    EXPECT_TRUE(testutil::file_exists(dir.file("first.done")));
    EXPECT_FALSE(testutil::file_exists(dir.file("second.done")));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/markers/slow-suite"));
    EXPECT_NE(std::string::npos, log_text().find("cancelled after 1 of 2 components"));
    /* the finish page says what the records say */
    EXPECT_EQ(QStringLiteral("Finished 4: cancelled after 1 of 2 components (installed: first; not installed: second)"),
              seen.finish);
    EXPECT_FALSE(seen.finishCancels);
    /* Finish opens no welcome page after the user's stop */
    EXPECT_EQ(0, count("processWelcomePage: opening welcome page"));
    /* the bar shows what is done: none of two while the first installs */
    EXPECT_EQ(0, seen.shownDone);
    EXPECT_EQ(2, seen.shownTotal);
}

/* Quit answered Yes while the last component installs stops nothing: the
   run did all of its work, ends as it earned, and says that the quit came
   too late on the finish page and on standard error. The bar never shows
   the last one done before it is. */
TEST_F(GuiInstall, QuitDuringTheLastComponentComesTooLateAndSaysSo)
{
    slowScripts("second");
    load(entries(slowMedia(dir.path())));
    testing::internal::CaptureStderr();
    Cancel seen = cancelDuring([&] { return testutil::file_exists(dir.file("second.started")); },
                               [&] {
                                   shot("install-last-component");
                                   testutil::write_file(dir.file("gate"), "");
                               },
                               StopBy::cancel, "0");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(testutil::file_exists(dir.file("first.done")));
    EXPECT_TRUE(testutil::file_exists(dir.file("second.done")));
    EXPECT_EQ(1, seen.shownDone);
    EXPECT_EQ(2, seen.shownTotal);
    const std::string late =
        "the quit came during the last component, too late to stop the run: all of its work was done";
    EXPECT_EQ("Finished 0: " + late, seen.finish.toStdString());
    EXPECT_NE(std::string::npos, err.find("Not stopped: " + late + "\n")) << err;
    EXPECT_EQ(std::string::npos, err.find("Stopped:")) << err;
}

/* An interrupt signal while the worker installs is the user's confirmed
   close: the item in progress ends and is recorded, the next never starts,
   and the run still ends as interrupted. A second one, or one with no
   worker running, ends the run at once. */
void GuiInstall::interruptDuringTheFirstComponent(StopBy by)
{
    slowScripts();
    load(entries(slowMedia(dir.path())));
    bool secondRefused = false;
    testing::internal::CaptureStderr();
    Cancel seen = cancelDuring([&] { return testutil::file_exists(dir.file("first.started")); },
                               [&] {
                                   secondRefused = !ZEEngine::divertInterrupt();
                                   testutil::write_file(dir.file("gate"), "");
                               },
                               by);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen.deferred);
    EXPECT_TRUE(seen.stoppingShown);
    EXPECT_TRUE(secondRefused);
    /* a signal ends the run: no finish page waits for a click */
    EXPECT_TRUE(seen.finish.isEmpty()) << seen.finish.toStdString();
    EXPECT_TRUE(testutil::file_exists(dir.file("first.done")));
    EXPECT_FALSE(testutil::file_exists(dir.file("second.done")));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/markers/slow-suite"));
    EXPECT_NE(std::string::npos, err.find("cancelled after 1 of 2 components")) << err;
    EXPECT_NE(std::string::npos, err.find("Interrupted: the installer was stopped by an interrupt signal\n")) << err;
    EXPECT_EQ(1, count("sigint_handler: 2 signot has been got"));
}

TEST_F(GuiInstall, InterruptDuringTheFirstComponentStopsBeforeTheSecond)
{
    interruptDuringTheFirstComponent(StopBy::interrupt);
    /* no worker runs any more: the next interrupt ends the run at once */
    startup_divert_sigint(&ZEEngine::divertInterrupt);
    ZEEngine::resetInterrupts();
    EXPECT_EXIT(startup_gui_sigint(), testing::ExitedWithCode(STARTUP_INTERRUPTED_STATUS),
                "Interrupted: the installer was stopped by an interrupt signal");
    startup_divert_sigint(nullptr);
}

/* The quit question open when the interrupt comes is answered Yes: a No
   given later cannot take the close back. */
TEST_F(GuiInstall, InterruptWhileTheQuitQuestionIsOpenAnswersItYes)
{
    interruptDuringTheFirstComponent(StopBy::interruptWhileAsking);
}

/* The same through the program itself: SIGINT, or SIGTERM as it is taken
   alike, sent to installer_gui while its worker runs the first component's
   command. */
void GuiInstall::programSignalledDuringTheFirstComponent(const std::string &signal, int signo)
{
    std::string installer = slowProgram();
    /* the signal once the first command runs; the gate once the window has
       taken it over */
    std::string log = dir.file("program.log");
    std::string script =
        "\"$1\" --log_file '" + log + "' --TEMP_FOLDER '" + dir.file("tmp") + "' --INSTALL_MODE=NONRPM & pid=$!\n"
        "i=0; while [ ! -e '" + dir.file("first.started") + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        "kill -$2 $pid\n"
        "i=0; while ! grep -q 'stops after the current item' '" + log + "' && [ $i -lt 600 ]; do sleep 0.05; "
        "i=$((i+1)); done\n"
        "touch '" + dir.file("gate") + "'\n"
        "wait $pid; echo \"status=$?\"\n";
    testutil::RunOptions opts;
    opts.env["QT_QPA_PLATFORM"] = "offscreen";
    testutil::RunResult r = testutil::run({"/bin/sh", "-c", script, "sh", installer, signal}, opts);
    std::string text = testutil::read_file(log);
    EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err << text;
    EXPECT_NE(std::string::npos, r.err.find("Interrupted: the installer was stopped by an interrupt signal"))
        << r.err;
    EXPECT_NE(std::string::npos, text.find("sigint_handler: " + std::to_string(signo) + " signot has been got"));
    EXPECT_NE(std::string::npos, text.find("cancelled after 1 of 2 components"));
    EXPECT_NE(std::string::npos, text.find("Exit code is 4"));
    EXPECT_TRUE(testutil::file_exists(dir.file("first.done")));
    EXPECT_FALSE(testutil::file_exists(dir.file("second.done")));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/markers/slow-suite"));
    /* the run's temporary folder went as at any other end */
    EXPECT_TRUE(testutil::run({"/bin/sh", "-c", "[ -z \"$(ls -A '" + dir.file("tmp") + "')\" ]"}).status == 0);
}

/* Cancel confirmed in the real program on an X server while the worker
   runs the command of the component given (first or second): the window
   stays up, saying that it stops after the current item, until that item
   ends. The program's output, "visible=N" (the window after the answer)
   and "status=N". */
testutil::RunResult GuiInstall::programCancelledDuring(const std::string &slow, const std::string &picture)
{
    std::string installer = slowProgram(slow);
    std::string log = dir.file("program.log"), shots = RASK_SHOTS_DIR;
    mkdir(shots.c_str(), 0755);
    std::string script =
        "\"$1\" --log_file '" + log + "' --TEMP_FOLDER '" + dir.file("tmp") + "' --INSTALL_MODE=NONRPM & pid=$!\n"
        "i=0; while [ ! -e '" + dir.file(slow + ".started") + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
        "win=; i=0; while [ -z \"$win\" ] && [ $i -lt 1200 ]; do\n"
        "  win=$(xdotool search --onlyvisible --name ' - Installation$' | head -1); [ -n \"$win\" ] || sleep 0.05\n"
        "  i=$((i+1)); done\n"
        /* a slow machine (the emulated 32-bit build) may take a while to
           show the question: Cancel is clicked again until it does, and
           Yes given until it is gone */
        "i=0; while ! xdotool search --onlyvisible --name '^Quit$' >/dev/null && [ $i -lt 60 ]; do\n"
        "  xdotool windowfocus --sync \"$win\"; xdotool mousemove --window \"$win\" 648 453 click 1; sleep 1\n"
        "  i=$((i+1)); done\n"
        "i=0; while q=$(xdotool search --onlyvisible --name '^Quit$' | head -1); [ -n \"$q\" ] && [ $i -lt 60 ]; do\n"
        "  xdotool windowfocus --sync \"$q\"; xdotool key --clearmodifiers alt+y; sleep 1; i=$((i+1)); done\n"
        "sleep 1.5\n"
        "echo \"visible=$(xdotool search --onlyvisible --name ' - Installation$' | wc -l)\"\n"
        "import -window \"$win\" '" + shots + "/" + picture + ".png'\n"
        "touch '" + dir.file("gate") + "'\n"
        "wait $pid; echo \"status=$?\"\n";
    testutil::RunOptions opts;
    opts.unset = {"QT_QPA_PLATFORM", "DISPLAY", "XDG_RUNTIME_DIR"};
    opts.timeout_seconds = 240;
    std::vector<std::string> argv = testutil::xvfb_run_argv();
    argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh", installer});
    return testutil::run(argv, opts);
}

/* During the first component: the second never starts. The run ends with
   4, the user's stop, as a signal's does. */
TEST_F(GuiInstall, TheProgramCancelledDuringTheFirstComponentKeepsItsWindowUntilTheItemEnds)
{
    testutil::RunResult r = programCancelledDuring("first", "program-cancel-stopping");
    std::string text = testutil::read_file(dir.file("program.log"));
    EXPECT_NE(std::string::npos, r.out.find("visible=1\n")) << r.out << r.err << text;
    EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err;
    EXPECT_NE(std::string::npos, text.find("cancelled after 1 of 2 components"));
    /* the user's stop, with what is installed and what is not */
    EXPECT_NE(std::string::npos, r.err.find("Stopped: cancelled after 1 of 2 components (installed: "))
        << r.err;
    EXPECT_TRUE(testutil::file_exists(dir.file("first.done")));
    EXPECT_FALSE(testutil::file_exists(dir.file("second.done")));
    EXPECT_TRUE(testutil::file_exists(target + "/uninstall/uninstall.ini"));
}

/* During the last component the quit comes too late: both are installed,
   the run ends with 0, and standard error says that it was not stopped. */
TEST_F(GuiInstall, TheProgramCancelledDuringTheLastComponentSaysItCameTooLate)
{
    testutil::RunResult r = programCancelledDuring("second", "program-cancel-too-late");
    std::string text = testutil::read_file(dir.file("program.log"));
    EXPECT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err << text;
    EXPECT_NE(std::string::npos,
              r.err.find("Not stopped: the quit came during the last component, too late to stop the run: all of "
                         "its work was done\n"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Stopped:")) << r.err;
    EXPECT_TRUE(testutil::file_exists(dir.file("first.done")));
    EXPECT_TRUE(testutil::file_exists(dir.file("second.done")));
}

TEST_F(GuiInstall, TheProgramInterruptedDuringTheFirstComponentRecordsItAndEndsWithFour)
{
    programSignalledDuringTheFirstComponent("INT", SIGINT);
}

TEST_F(GuiInstall, TheProgramTerminatedDuringTheFirstComponentRecordsItAndEndsWithFour)
{
    programSignalledDuringTheFirstComponent("TERM", SIGTERM);
}

/* The X server going away while the first component's command runs ends
   the program; the command's shell goes with it, and the gate it would
   wait for never comes. */
TEST_F(GuiInstall, TheDisplayGoneStopsTheComponentInProgress)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "needs Xvfb";
    std::string installer = slowProgram();
    std::string log = dir.file("program.log");
    std::string script =
        "Xvfb -displayfd 3 -nolisten tcp 3>'" + dir.file("display") + "' 2>/dev/null & x=$!\n"
        "i=0; while [ ! -s '" + dir.file("display") + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        "DISPLAY=:$(cat '" + dir.file("display") + "') \"$1\" --log_file '" + log + "' --TEMP_FOLDER '" +
        dir.file("tmp") + "' --INSTALL_MODE=NONRPM 2>/dev/null & pid=$!\n"
        "i=0; while [ ! -e '" + dir.file("first.started") + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        "kill -KILL $x\n"
        "wait $pid; echo \"status=$?\"\n";
    testutil::RunOptions opts;
    opts.unset = {"QT_QPA_PLATFORM"};
    testutil::RunResult r = testutil::run({"/bin/sh", "-c", script, "sh", installer}, opts);
    EXPECT_EQ(std::string::npos, r.out.find("status=0")) << r.out << r.err << testutil::read_file(log);
    EXPECT_TRUE(testutil::file_exists(dir.file("first.started")));
    /* nothing of the run names the test's folder any more */
    /* (the bracket keeps the pattern from matching grep's own command line) */
    /* (a shell killed as the program ends may take a moment to go, on a
       busy emulator) */
    std::string left;
    for (int i = 0; i < 50; ++i) {
        left = testutil::run({"/bin/sh", "-c",
                              "grep -lsE -- '" + dir.path() + "/[f]irst[.]sh' /proc/[0-9]*/cmdline; true"})
                   .out;
        if (left.empty())
            break;
        usleep(100000);
    }
    EXPECT_EQ("", left);
    EXPECT_FALSE(testutil::file_exists(dir.file("first.done")));
}

/* Two package files served slowly: the close waits for the first, the
   second is never fetched. */
TEST_F(GuiInstall, CancelConfirmedDuringADownloadEndsCleanly)
{
    std::string served = dir.file("served"), pkg = dir.file("pkg");
    mkdir(served.c_str(), 0755);
    mkdir(pkg.c_str(), 0755);
    for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"})
        unsetenv(proxy);
    testutil::HttpServer server;
    ASSERT_TRUE(server.start(served, dir.file("requests")));
    std::string base = server.url() + "/slow";
    package_description_t description{};
    description.files_to_download = static_cast<file_t *>(calloc(1, sizeof(file_t)));
    description.base_URL = &base[0];
    std::vector<std::string> names = {"a.rpm", "b.rpm"}, sums;
    for (const std::string &name : names) {
        std::string data(4000, name[0]);
        testutil::write_file(served + "/" + name, data);
        sums.push_back(std::to_string(crc(reinterpret_cast<const unsigned char *>(data.data()), data.size())));
        file_t values{};
        values.name = const_cast<char *>(name.c_str());
        values.cksum = &sums.back()[0];
        values.path = const_cast<char *>("");
        values.perm = const_cast<char *>("644");
        values.size = (int64_t)data.size();
        ASSERT_NE(nullptr, add_file_to_download(&description.files_to_download, &values));
    }
    s->package_description = &description;
    set("PACKAGE_DIR", pkg);
    set("ONLINE_INSTALLER_MODE", "1");
    set("download_progress_text", "Downloading ${RASK_DOWNLOADING_FILE_SIZE}");
    /* one product whose components are the two files */
    std::vector<product_t> products(2);
    std::vector<component_t> components(3);
    for (size_t i = 0; i < names.size(); ++i) {
        component_t &c = components[i];
        c.name = c.abbr = c.nonrpm_product_code = &names[i][0];
        c.rpm_size = 4000;
        c.selected = 1;
        c.owner = &products[0];
        c.next = &components[i + 1];
    }
    products[0].components = components[0];
    products[0].selected = 1;
    products[0].next = &products[1];
    session_add_cdata(s, &products[0], "tool_selection_dialog");
    load(entries("", "<action id=\"install\" type=\"built_in\" func=\"rask_download_rpms\" async=\"1\">", false));

    Cancel seen = cancelDuring([&] { return get("RASK_CURRENT_COMPONENT_INCLUDING_INVISIBLE") == "1"; }, [] {});
    session_delete_cdata(s, "tool_selection_dialog");
    s->package_description = nullptr;
    /* the core frees the list; the address stays the test's */
    auto *owned = static_cast<package_description_t *>(calloc(1, sizeof(package_description_t)));
    owned->files_to_download = description.files_to_download;
    free_package_description(owned);
    EXPECT_TRUE(seen.deferred);
    EXPECT_GE(seen.ticks, 1);
    EXPECT_EQ(std::string(4000, 'a'), testutil::read_file(pkg + "/a.rpm"));
    EXPECT_FALSE(testutil::file_exists(pkg + "/b.rpm"));
    EXPECT_EQ(std::string::npos, testutil::read_file(dir.file("requests")).find("b.rpm"));
}

/* Two programs that the rules require removed, the first removal waiting
   in its scriptlet: the close waits for it, the second stays. */
TEST_F(GuiInstall, CancelConfirmedDuringACoexistenceRemovalEndsCleanly)
{
    set("IS_RPM", "no");
    set("nonrpm_db_dir", dir.file("db"));
    testutil::write_nonrpm_db(dir.file("db"), dir.path(),
                              {{"olda", "olda-1.0-1.x86_64.rpm", "Old A"}, {"oldb", "oldb-1.0-1.x86_64.rpm", "Old B"}});
    testutil::write_file(dir.file("opt-olda/.scripts/PREUN.olda-1.0-1.x86_64.rpm"), "#!/bin/sh\n" + waitForGate(), 0755);
    ASSERT_EQ(0, xml_parse("<root><filter type=\"common\" rpm_name=\"^old\"><action uninstall=\"required\"/>"
                           "</filter></root>",
                           &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s));
    ASSERT_EQ(0, coex_diag_show(s));
    load(entries("", "<action id=\"install\" type=\"built_in\" func=\"coex_diag_act\" async=\"1\">", false));

    Cancel seen = cancelDuring([&] { return testutil::file_exists(dir.file("first.started")); },
                               [&] { testutil::write_file(dir.file("gate"), ""); });
    nonrpm_free_list(s);
    rpm_free_list(s);
    xml_free(&s->coex_xml);
    EXPECT_TRUE(seen.deferred);
    EXPECT_TRUE(seen.stoppingShown);
    EXPECT_GE(seen.ticks, 10);
    EXPECT_FALSE(testutil::file_exists(dir.file("opt-olda/file")));
    EXPECT_TRUE(testutil::file_exists(dir.file("opt-oldb")));
    EXPECT_NE(std::string::npos, log_text().find("cancelled after 1 of 2"));
}

TEST_F(GuiInstall, CancelDeclinedDuringTheFirstComponentInstallsBoth)
{
    set("exit_installed_mb_text", "Parts already installed stay.");
    slowScripts();
    billboards(dir.file("billboards"));
    set("BILLBOARDS_PATH", dir.file("billboards"));
    start(slowMedia(dir.path()));
    next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return testutil::file_exists(dir.file("first.started")); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return installation()->statusLabel()->text() == QStringLiteral("Installing first"); }, 30000));
    shot("install-mid");
    EXPECT_EQ(QStringLiteral("install"), pageId());
    /* the first of two is in progress: none is done */
    EXPECT_EQ(0, installation()->progressBar()->value());
    EXPECT_EQ(2, installation()->progressBar()->maximum());
    EXPECT_FALSE(wizard()->button(QWizard::BackButton)->isEnabled());
    EXPECT_FALSE(wizard()->button(QWizard::NextButton)->isEnabled());
    EXPECT_EQ("1", get("RASK_THREAD_RUNNING"));
    QString seen;
    answer(QMessageBox::No, &seen);
    wizard()->button(QWizard::CancelButton)->click();
    /* during the installation the second sentence follows, a blank between */
    EXPECT_EQ(QStringLiteral("Quit|Quit the installer? Parts already installed stay."), seen);
    EXPECT_FALSE(wizard()->closePending());
    EXPECT_EQ("", get("RASK_CLOSE_REQUEST"));
    testutil::write_file(dir.file("gate"), "");
    ASSERT_TRUE(waitForPage("after")) << pageId().toStdString();
    EXPECT_TRUE(testutil::file_exists(dir.file("second.done")));
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));
    EXPECT_TRUE(wizard()->isVisible());
}

/* An asynchronous shell action passes what the synchronous one passes:
   an empty vars attribute exports no property to the function. */
TEST_F(GuiInstall, AsyncShellActionKeepsItsVariableFilter)
{
    ASSERT_EQ(0, symlink(INSTALLER_CLI, dir.file("engine/installer").c_str()));
    set("ENGINE_BINARY", "installer");
    set("VISIBLE_TO_ALL", "value");
    testutil::write_file(dir.file("engine/functions.sh"),
                         "f() { ZE_SEEN=\"${ZE_VISIBLE_TO_ALL-unset}\"; export ZE_SEEN; }\n");
    start(testutil::read_file(std::string(RASK_SOURCE_DIR) + "/examples/suite/media.xml"),
          "<action id=\"install\" type=\"plugin_sh\" file=\"functions.sh\" func=\"f\" vars=\"\" async=\"1\">");
    next();
    ASSERT_TRUE(waitForPage("after")) << pageId().toStdString();
    EXPECT_EQ("unset", get("SEEN"));
    EXPECT_EQ("0", get("EXIT_CODE"));
}

} // namespace
