#include "ZEEngine.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTranslator>

#include "ZEDialogInstallation.h"
#include "ZEScenario.h"
#include "ZESequence.h"
#include "ZESplashScreen.h"
#include "condition.h"
#include "env.h"
#include "file.h"
#include "log.h"
#include "product.h"
#include "rask/startup.h"
#include "seq.h"
#include "seq_vocab.h"
#include "startup.h"
#include "store.h"
#include "utils.h"

#include <atomic>
#include <string>

ZEEngine engine;

namespace {

/* Whether the windowing platform can put a window in front: Qt's offscreen
   and minimal platforms (tests, benchmarks) cannot, and print a line on
   every call that asks them to. */
bool platformRaises()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

/* Interrupts the watcher handed over in this run, and whether the first
   one was taken over (read again on the GUI thread at the end). */
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_interruptTaken{false};

} // namespace

static void initResources()
{
    Q_INIT_RESOURCE(gui);
    Q_INIT_RESOURCE(gui_translations);
}

char *toChar(const QString &text)
{
    if (text.isNull())
        return nullptr;
    QByteArray bytes = text.toUtf8();
    return strdup(bytes.constData()); /* ends at the first NUL */
}

QString fromCore(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString takeCore(char *text)
{
    QString result = fromCore(text);
    free(text);
    return result;
}

QString coreProperty(const char *name)
{
    return takeCore(env_get_string(engine.session(), name));
}

QString pictureProblem(const QString &path, const QString &what)
{
    QString line = QStringLiteral("the picture ") + path + QStringLiteral(" of ") + what;
    const QFileInfo info(path);
    if (info.exists())
        return line + QStringLiteral(" cannot be read");
    line += QStringLiteral(" is not there (looked for at ") + info.absoluteFilePath() + QLatin1Char(')');
    if (info.isRelative())
        line += QStringLiteral("; a relative name is taken against the working folder, not the package");
    return line;
}

QString friendlySize(long long megabytes)
{
    return QString::fromStdString(product_size_text(megabytes)).trimmed();
}

QString expandText(const QString &text)
{
    char *raw = toChar(text);
    QString result = takeCore(expand_operand(engine.session(), raw));
    free(raw);
    return result;
}

ZEEngine::ZEEngine() = default;

ZEEngine::~ZEEngine()
{
    qDeleteAll(m_sequences);
    m_sequences.clear();
}

ZESequence *ZEEngine::sequence() const
{
    if (m_currentIndex < 0 || m_currentIndex >= m_sequences.size())
        return nullptr;
    return m_sequences.at(m_currentIndex);
}

QList<QStringList> ZEEngine::graphicalLines(const QString &text)
{
    QList<QStringList> result;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        QStringList fields = line.split(QLatin1Char(':'));
        if (fields.size() < 3)
            continue;
        if (!seq_vocab_graphical_sequence(fields.at(1).toStdString()))
            continue;
        result.append(QStringList{fields.at(0), fields.at(1), fields.at(2)});
    }
    return result;
}

void ZEEngine::loadSequences(const QString &text)
{
    for (const QStringList &line : graphicalLines(text)) {
        auto *sequence = new ZESequence;
        sequence->load(line.at(0), line.at(1), line.at(2));
        m_sequences.append(sequence);
    }
}

void ZEEngine::init(session_t *session, int, char **)
{
    m_session = session;
    /* Qt never sees the program's own options */
    static int argc = 1;
    static char name[] = "engine";
    static char *argv[] = {name, nullptr};
    /* as root, Qt loads plug-ins only from the system's own folder, named
       before the application is made (so no qt.conf beside the program
       moves it), never from beside the program, where a folder another
       user owns could hold a plug-in of a kind or name the system lacks.
       Qt adds the program's folder as the application is made, replaying
       on top what was dropped before: so the folder is named once, as if
       given, and then dropped */
    if (geteuid() == 0) {
        std::string own = env_string(session, "ENGINE_DIR");
        if (!own.empty())
            setenv("QT_PLUGIN_PATH", own.c_str(), 1);
        QCoreApplication::setLibraryPaths({QLibraryInfo::location(QLibraryInfo::PluginsPath)});
        unsetenv("QT_PLUGIN_PATH");
    }
    if (!QApplication::instance())
        m_application = new QApplication(argc, argv);
    else
        m_application = qobject_cast<QApplication *>(QApplication::instance());
    initResources();
    /* a message box closed while the window is hidden must not end the run:
       the engine ends the event loop when the flow ends */
    QApplication::setQuitOnLastWindowClosed(false);

    /* a fresh engine state, also when a test initialises it again */
    qDeleteAll(m_sequences);
    m_sequences.clear();
    m_currentIndex = -1;
    m_pendingAnchor.clear();
    m_scenario = nullptr;

    char *content = nullptr;
    int length = 0;
    QString text;
    if (store_file_get_content(&session->cab, "_internal_", "sequence.ini", &content, &length, nullptr) >= 0 &&
        content)
        text = QString::fromUtf8(content, length);
    free(content);
    loadSequences(text);
}

namespace {

int versionNumber(const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    int number = 0;
    for (int i = 0; i < 3; ++i)
        number = number * 256 + (i < parts.size() ? parts.at(i).toInt() : 0); /* non-numeric: 0 */
    return number;
}

/* The run cannot go on: one line for the user, the error status (the
   console engine's own, so that the end of the run adds no second line). */
void failRun(session_t *session, const QString &line)
{
    seq_fail_run(session, line.toUtf8().toStdString());
}

} // namespace

int ZEEngine::execute()
{
    if (!start())
        return 0;
    return QApplication::exec();
}

bool ZEEngine::start()
{
    if (QApplication::setStyle(QStringLiteral("plastique")))
        print_log("sequence_execute_document_gui: successfully set plastique style");
    else
        print_log("sequence_execute_document_gui: failed to set plastique style");

    const char *running = qVersion();
    print_log("sequence_execute_document_gui: Qt version is %s", running);
    const QString required = QStringLiteral("4.3");
    if (versionNumber(QString::fromLatin1(running)) < versionNumber(required)) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Incompatible Qt Library Error"),
                        QStringLiteral("Installer requires Qt version ") + required +
                            QStringLiteral(" or above, found Qt version ") + QString::fromLatin1(running),
                        QMessageBox::Abort);
        box.exec();
        env_set_string(m_session, "RASK_EXIT_CODE", RASK_EXIT_CODE_RUN_GUI_FAILED);
        return false;
    }

    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Korva-L.ttf"));
    /* the classic style the wizard is drawn in; kept as it is when missing */
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    else
        print_log("sequence_execute_document_gui: failed to set Windows style");
    QFont font(QStringLiteral("Korva Sans"), 10);
    QApplication::setFont(font);
    QFontInfo resolved(QApplication::font());
    QByteArray family = resolved.family().toUtf8();
    print_log("sequence_execute_document_gui: new font is %s, size is %d", family.constData(), resolved.pointSize());

    QString splashPath = expandText(coreProperty("SPLASHSCREEN_PATH"));
    QByteArray splashBytes = splashPath.toUtf8();
    print_log("sequence_execute_document_gui: splashPixmap \"%s\"", splashBytes.constData());
    QPixmap pixmap;
    if (!splashPath.isEmpty() && !pixmap.load(splashPath))
        seq_tell_mistake(
            (QStringLiteral("Warning: ") + pictureProblem(splashPath, QStringLiteral("the splash screen (SPLASHSCREEN_PATH)")))
                .toStdString());
    QApplication::processEvents();
    if (!m_splash) {
        m_splash = new ZESplashScreen(pixmap);
        /* from the worker these arrive queued on the GUI thread, never blocking */
        connect(this, &ZEEngine::updateSplashScreenTextSignal, m_splash, &ZESplashScreen::updateText);
        connect(this, &ZEEngine::closeSplashScreenSignal, m_splash, &QWidget::close);
    }
    m_splash->show();
    if (platformRaises())
        m_splash->raise();
    m_splash->repaint();
    QApplication::processEvents();

    if (!env_exists(m_session, "RASK_MODE"))
        env_set_string(m_session, "RASK_MODE", "install");
    if (!env_exists(m_session, "gui"))
        env_set_string(m_session, "gui", "1");
    env_set_string(m_session, "CONTINUE_WITH_INSTALLDIR_OVERWRITE", "yes");

    int chosen = -1;
    for (int i = 0; i < m_sequences.size() && chosen < 0; ++i) {
        char *condition = toChar(m_sequences.at(i)->getCondition());
        if (cond_is_true(condition, m_session) != 0)
            chosen = i;
        free(condition);
    }
    if (chosen < 0) {
        /* a run that shows nothing has failed: never a silent success */
        m_splash->close();
        failRun(m_session, QStringLiteral("init_gui: the package has no graphical sequence whose condition holds"));
        return false;
    }

    m_currentIndex = chosen;
    m_pendingAnchor.clear();
    m_scenario = nullptr;
    if (!showSequence())
        return false;
    print_log("sequence_execute_document_gui: the first page is shown");
    return true;
}

bool ZEEngine::showSequence()
{
    /* a sequence may hand over to another before its first page: each gets
       a window of its own, until one shows a page */
    while (true) {
        ZESequence *next = sequence();
        if (failOnBrokenPage(next)) {
            endBeforeWindow();
            return false;
        }
        m_pendingAnchor.clear();
        ZEScenario *previous = m_scenario;
        m_scenario = new ZEScenario;
        connect(m_scenario, &ZEScenario::runAnotherScenario, this, &ZEEngine::launchScenario);
        /* whichever sequence shows the first page closes the splash screen */
        connect(m_scenario, &ZEScenario::firstDialogReady, m_splash, &QWidget::close);
        m_scenario->init(next);
        m_scenario->windUp(m_application);
        if (m_scenario->ready()) {
            m_scenario->show();
            if (previous)
                previous->hide();
            return true;
        }
        if (previous)
            previous->hide();
        if (!isSequenceChanging()) {
            /* the flow ended before it showed anything: never a silent end */
            failRun(m_session, QStringLiteral("init_gui: the wizard cannot start: the sequence ") +
                                   (next ? next->getId() : QStringLiteral("?")) +
                                   QStringLiteral(" reaches no page; ") + QString::fromStdString(log_details()));
            endBeforeWindow();
            return false;
        }
    }
}

void ZEEngine::endBeforeWindow()
{
    if (m_splash)
        m_splash->close();
    if (m_scenario)
        m_scenario->hide();
}

void ZEEngine::requestSequenceChange(QString id, QString anchor)
{
    for (int i = 0; i < m_sequences.size(); ++i) {
        if (m_sequences.at(i)->getId() == id) {
            m_currentIndex = i;
            m_pendingAnchor = anchor;
            return;
        }
    }
}

void ZEEngine::requestSequenceStop()
{
    m_currentIndex = -1;
    m_pendingAnchor.clear();
}

bool ZEEngine::failOnBrokenPage(ZESequence *next)
{
    /* a refused layer (of any sequence) told its own line as it failed
       the run */
    for (ZESequence *loaded : m_sequences)
        if (loaded->layerRefused())
            return true;
    QString broken = next ? next->brokenDocument() : QString();
    if (broken.isEmpty())
        return false;
    failRun(m_session, QStringLiteral("init_gui: the wizard cannot start: ") + broken + QStringLiteral("; ") +
                           QString::fromStdString(log_details()));
    return true;
}

void ZEEngine::launchScenario()
{
    if (m_currentIndex < 0)
        return;
    /* the run ends here, with the status failRun set; the event loop runs
       already when a page asks for the change */
    if (!showSequence())
        QCoreApplication::exit(0);
}

void ZEEngine::windowClosed(ZEScenario *scenario)
{
    if (scenario == m_scenario && !isSequenceChanging())
        QCoreApplication::exit(0);
}

bool ZEEngine::divertInterrupt()
{
    /* a second interrupt while the run stops: the user insists */
    if (g_interrupts.fetch_add(1) > 0 || !engine.session() ||
        env_string(engine.session(), "RASK_THREAD_RUNNING") != "1")
        return false;
    g_interruptTaken.store(true);
    /* never a widget from this thread: the GUI thread closes the window */
    QMetaObject::invokeMethod(&engine, "stopOnInterrupt", Qt::QueuedConnection);
    return true;
}

bool ZEEngine::interruptTaken()
{
    return g_interruptTaken.load();
}

void ZEEngine::resetInterrupts()
{
    g_interrupts.store(0);
    g_interruptTaken.store(false);
}

void ZEEngine::stopOnInterrupt()
{
    if (!m_scenario)
        startup_end_interrupted();
    m_scenario->closeOnInterrupt();
    print_log("ZEEngine: interrupted while the installing components thread runs: the run stops after the "
              "current item");
}

void ZEEngine::loadTranslation()
{
    QString lang = coreProperty("LANG");
    if (lang.isNull()) {
        print_log("ZEScenario::loadTranslation: LANG is not defined.");
        return;
    }
    QString additional = coreProperty("ADDITIONAL_LOCALES");
    auto *translator = new QTranslator(this);
    QString language = lang.section(QLatin1Char('_'), 0, 0);
    QByteArray bytes = language.toUtf8();
    print_log("ZEScenario::loadTranslation: Detected language '%s'", bytes.constData());
    if (!translator->load(QStringLiteral(":/translations/qt_") + language)) {
        delete translator;
        return;
    }
    print_log("ZEScenario::loadTranslation: translation has been loaded successfully.");
    if (!additional.isNull() && additional.contains(language + QLatin1Char('_'))) {
        QApplication::installTranslator(translator);
    } else {
        print_log("ZEScenario::loadTranslation: translation has been found for '%s' but it is not included into "
                  "ADDITIONAL_LOCALES",
                  bytes.constData());
        delete translator;
    }
}

void ZEEngine::raiseSplashscreen()
{
    if (!m_splash)
        return;
    if (platformRaises())
        m_splash->raise();
    m_splash->repaint();
    /* paint only: a click waiting in the queue must not re-enter the Next
       cycle that is running now */
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ZEEngine::closeSplashscreen()
{
    if (m_splash)
        emit closeSplashScreenSignal();
}

void ZEEngine::updateSplashScreenText(QString text)
{
    emit updateSplashScreenTextSignal(text);
}

namespace {

/* The number of a display on this machine's own sockets (":N", ":N.S",
   "unix:N"), else -1. */
int localDisplayNumber(const QByteArray &display)
{
    QByteArray rest = display.startsWith("unix:") ? display.mid(5) : display.startsWith(':') ? display.mid(1) : QByteArray();
    int dot = rest.indexOf('.');
    bool ok = false;
    int number = (dot < 0 ? rest : rest.left(dot)).toInt(&ok);
    return ok && number >= 0 ? number : -1;
}

/* A local X server is starting when its lock names a live process but its
   socket is not there yet: it takes the lock first and listens a moment
   later. A socket that is there refused for another reason (a wrong key),
   and nothing waits for a display that no server claims. */
bool xServerStarting(int number)
{
    // trust: only read to tell whether an X server is starting
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    long pid = lock.read(11).trimmed().toLong(&ok);
    if (!ok || pid <= 0 || (kill((pid_t)pid, 0) != 0 && errno != EPERM))
        return false;
    struct stat st;
    return stat(QStringLiteral("/tmp/.X11-unix/X%1").arg(number).toUtf8().constData(), &st) != 0;
}

/* The display check's own connection, held until Qt has made its own: an X
   server resets when its last client leaves and drops a client that
   connects meanwhile, so a check that let go first could leave Qt without
   its display. */
struct HeldDisplay {
    void *library = nullptr;
    void *connection = nullptr;
    void (*disconnect)(void *) = nullptr;

    void release()
    {
        if (connection)
            disconnect(connection);
        if (library)
            dlclose(library);
        *this = HeldDisplay();
    }
};
HeldDisplay g_checkedDisplay;

/* Whether the X server that DISPLAY names accepts a connection, asked the
   way Qt will ask it: through libxcb, loaded here so that the program does
   not depend on it at build time. Without libxcb Qt cannot reach an X
   server either. A server that is starting is given two seconds. */
bool xServerReachable(const QByteArray &display)
{
    // trust: a system library by name, from the loader's own system paths
    void *library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    auto connectTo = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    if (!connectTo || !hasError || !disconnect) {
        dlclose(library);
        return false;
    }
    int number = localDisplayNumber(display);
    bool waited = false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        void *connection = connectTo(display.constData(), nullptr);
        if (connection && hasError(connection) == 0) {
            g_checkedDisplay = HeldDisplay{library, connection, disconnect};
            return true;
        }
        /* a failed connection is an object too, to be freed */
        if (connection)
            disconnect(connection);
        if (number < 0 || !xServerStarting(number) || clock.elapsed() > 2000)
            break;
        if (!waited)
            print_log("init_gui: the X server of display %s is starting; waiting for it", display.constData());
        waited = true;
        /* until its socket is there: then one more try tells */
        while (xServerStarting(number) && clock.elapsed() <= 2000)
            QThread::msleep(20);
    }
    dlclose(library);
    return false;
}

/* Qt ends the process when it cannot reach a display: find out first.
   Empty when the wizard can be shown, else why not. */
std::string displayProblem()
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform.startsWith("xcb")) {
        QByteArray display = qgetenv("DISPLAY");
        if (display.isEmpty())
            return "no display to show the wizard on (DISPLAY is not set)";
        if (!xServerReachable(display))
            return "cannot connect to the display " + display.toStdString();
        return std::string();
    }
    if (platform.startsWith("wayland") && qgetenv("WAYLAND_DISPLAY").isEmpty())
        return "no display to show the wizard on (WAYLAND_DISPLAY is not set)";
    return std::string();
}

/* Qt makes a runtime folder in /tmp when the session names none: the run
   keeps it inside its own temporary folder instead. A "runtime" folder found
   there is used only when it is a real folder of the run's user that nobody
   else may enter (Qt would otherwise change the modes of what a link
   names); else a fresh one is made beside it. Returns whether
   XDG_RUNTIME_DIR now names it. */
bool keepRuntimeFolderInside(session_t *session)
{
    if (!qgetenv("XDG_RUNTIME_DIR").isEmpty())
        return false;
    std::string base = env_string(session, "TEMP_FOLDER");
    if (utils_folder_make(base, 0700, UTILS_FOLDER_SHARED) != 0 && errno != EEXIST)
        return false;
    std::string folder = base + "/runtime";
    if (utils_folder_make(folder, 0700, UTILS_FOLDER_SHARED) != 0) {
        struct stat st;
        bool usable = errno == EEXIST && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                      st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
        if (!usable) {
            print_log("init_gui: %s is no private folder of this user; Qt's runtime folder is made beside it",
                      folder.c_str());
            std::string name;
            if (file_random_name("runtime.", &name) != 0 ||
                utils_folder_make(base + "/" + name, 0700, UTILS_FOLDER_SHARED) != 0)
                return false;
            folder = base + "/" + name;
        }
    }
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder));
    return true;
}

} // namespace

extern "C" int init_gui(session_t *session, int argc, char **argv)
{
    /* as the console program: no wizard writes temporary files in a folder
       that it was not given */
    if (!seq_temp_folder_given(session))
        return 0;
    std::string problem = displayProblem();
    if (!problem.empty()) {
        std::string line = "init_gui: " + problem + "; run with --silent for an unattended install";
        error("%s", line.c_str());
        fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
        env_set_string(session, "RASK_EXIT_CODE", RASK_EXIT_CODE_RUN_GUI_FAILED);
        return 0;
    }
    bool ownRuntimeFolder = keepRuntimeFolderInside(session);
    ZEEngine::resetInterrupts();
    engine.init(session, argc, argv);
    /* Qt holds its own connection now */
    g_checkedDisplay.release();
    /* Qt has read it: no child gets a folder that goes with the run (a
       daemon it starts would put its sockets there) */
    if (ownRuntimeFolder)
        unsetenv("XDG_RUNTIME_DIR");
    /* after the session is set: the watcher reads it */
    startup_divert_sigint(&ZEEngine::divertInterrupt);
    engine.execute();
    /* the entry frees the properties and removes the temporary folder next:
       no worker may still use them */
    ZEDialogInstallation::waitForWorkers();
    startup_divert_sigint(nullptr);
    if (ZEEngine::interruptTaken()) {
        /* the loop wrote its records; the run still ends as interrupted */
        env_set_string(session, "RASK_EXIT_CODE", std::to_string(STARTUP_INTERRUPTED_STATUS).c_str());
        startup_tell_interrupted();
    }
    return 0;
}
