#include "ZEDialogInstallation.h"

#include <limits.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

#include "OVXML.h"
#include "ZEAction.h"
#include "ZEDialog.h"
#include "ZEEngine.h"
#include "ZEScenario.h"
#include "env.h"
#include "log.h"

namespace {

/* The pages of the run, for the close handling and the end of the program
   (GUI thread only). Never destroyed: the engine, a static object, deletes
   its pages when the process exits, after function statics are gone. */
QList<ZEDialogInstallation *> &livePages()
{
    static auto *pages = new QList<ZEDialogInstallation *>;
    return *pages;
}

/* A progress property's value as a number: not a number is 0. */
int progressValue(const std::string &text)
{
    bool ok = false;
    int value = QString::fromStdString(text).toInt(&ok, 10);
    return ok ? value : 0;
}

void logText(const char *format, const QString &text)
{
    QByteArray bytes = text.toUtf8();
    print_log(format, bytes.constData());
}

} // namespace

ZEInstallComponentsThread::~ZEInstallComponentsThread()
{
    delete m_action;
}

void ZEInstallComponentsThread::createAction(ZEStep *step, QString name, QString type, QDomElement element)
{
    m_action = dynamic_cast<ZEActionGeneric *>(ZEAction::create(step, QStringLiteral("_threaded_") + name, type));
    if (!m_action)
        return;
    for (const char *key : {"status", "component", "file", "func"})
        m_action->addAttr(QString::fromLatin1(key), OVXMLgetKey(element, QString::fromLatin1(key)));
    /* a shell action run here passes the variables the synchronous one
       passes, not every property */
    if (type == QLatin1String("plugin_bash") || type == QLatin1String("plugin_sh"))
        m_action->addAttr(QStringLiteral("vars"), OVXMLgetKey(element, QStringLiteral("vars")));
}

void ZEInstallComponentsThread::run()
{
    if (m_action) {
        reset();
        session_t *session = engine.session();
        env_set_string(session, "RASK_THREAD_RUNNING", "1");
        m_action->run();
        env_set_string(session, "RASK_THREAD_RUNNING", "");
    }
    /* also without an action: the page must not wait for ever */
    markComplete();
    emit done();
}

ZEDialogInstallation::ZEDialogInstallation()
    : m_statusLabel(new QLabel), m_progressBar(new QProgressBar), m_worker(new ZEInstallComponentsThread),
      m_billboardLabel(new QLabel), m_billboardTimer(new QTimer(this)), m_statusTimer(new QTimer(this)),
      m_thread(new QThread(this))
{
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statusLabel->setMinimumHeight(m_statusLabel->sizeHint().height() * 3);
    m_billboardLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto *box = new QVBoxLayout;
    box->addWidget(m_statusLabel);
    box->addWidget(m_progressBar);
    box->addWidget(m_billboardLabel, 0, Qt::AlignHCenter);
    setLayout(box);

    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &ZEInstallComponentsThread::run);
    /* direct: the thread's loop ends from the worker itself, also while the
       GUI thread waits for it and handles no events */
    connect(m_worker, &ZEInstallComponentsThread::done, m_thread, &QThread::quit, Qt::DirectConnection);
    connect(m_billboardTimer, &QTimer::timeout, this, &ZEDialogInstallation::slideBillboards);
    connect(m_statusTimer, &QTimer::timeout, this, &ZEDialogInstallation::updateStatus);
    /* where the picture's room changes */
    installEventFilter(this);
    m_billboardLabel->installEventFilter(this);
    livePages().append(this);
}

ZEDialogInstallation::~ZEDialogInstallation()
{
    livePages().removeAll(this);
    /* a thread object must not go while its thread runs */
    m_thread->wait();
    delete m_worker;
    clearBillboards();
}

void ZEDialogInstallation::setAction(ZEStep *step, QString name, QString type, QDomElement element)
{
    m_worker->createAction(step, name, type, element);
}

bool ZEDialogInstallation::validate()
{
    return false;
}

bool ZEDialogInstallation::runWatched()
{
    for (ZEDialogInstallation *page : livePages())
        if (page->m_statusTimer->isActive() || page->m_thread->isRunning())
            return true;
    return false;
}

void ZEDialogInstallation::waitForWorkers()
{
    for (ZEDialogInstallation *page : livePages()) {
        if (!page->m_thread->isRunning())
            continue;
        print_log("ZEDialogInstallation: waiting for the installing components thread to end");
        session_t *session = engine.session();
        if (!env_string(session, "RASK_CLOSE_REQUEST").empty())
            env_set_string(session, "RASK_CLOSE_CONFIRMED", "1");
        page->m_thread->wait();
        page->m_statusTimer->stop();
        page->m_billboardTimer->stop();
        page->restoreSilent();
    }
}

QString ZEDialogInstallation::stoppingText()
{
    return QStringLiteral("stopping after the current item");
}

void ZEDialogInstallation::clearBillboards()
{
    qDeleteAll(m_billboards);
    m_billboards.clear();
    m_billboardCount = 0;
    m_nextBillboard = 0;
    m_hasBillboards = false;
    m_shownBillboard = -1;
    m_fittedSize = QSize();
}

void ZEDialogInstallation::loadBillboards()
{
    clearBillboards();
    m_billboardLabel->clear();
    QString folder = expandText(coreProperty("BILLBOARDS_PATH"));
    logText("ZEInstallProgressPage::initializePage(): billboardsFolder=%s", folder);
    QString frequency = expandText(coreProperty("BILLBOARDS_FREQ"));
    logText("ZEInstallProgressPage::initializePage(): billboardsFreq=%s", frequency);
    m_billboardInterval = 7000;
    if (!frequency.isEmpty()) {
        /* the number the text starts with ("3000ms" is 3000); a timer with
           no positive interval would spin on the GUI thread */
        const QByteArray digits = frequency.toUtf8();
        const long interval = strtol(digits.constData(), nullptr, 10);
        if (interval > 0 && interval <= INT_MAX)
            m_billboardInterval = (int)interval;
    }
    print_log("ZEInstallProgressPage::initializePage(): final billboardsFreq=%d", m_billboardInterval);

    if (folder.isEmpty())
        return;
    const QFileInfo where(folder);
    if (!where.isDir()) {
        tellMistake(QStringLiteral("the folder of pictures ") + folder + QStringLiteral(" (BILLBOARDS_PATH) ") +
                    (where.exists() ? QStringLiteral("is not a folder")
                                    : QStringLiteral("is not there (looked for at ") + where.absoluteFilePath() +
                                          QLatin1Char(')')) +
                    QStringLiteral("; the installation page shows no pictures"));
        return;
    }
    // trust: pictures are only shown, never run
    QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.bmp")}, QDir::Files,
                      QDir::Name | QDir::IgnoreCase);
    if (!names.isEmpty()) {
        m_hasBillboards = true;
        print_log("ZEInstallProgressPage::initializePage(): found picture, total number is %d", (int)names.size());
    }
    if (!m_hasBillboards)
        return;
    for (const QString &name : names) {
        logText("ZEInstallProgressPage::initializePage(): image=%s", folder + QLatin1Char('/') + name);
        auto *picture = new QPixmap;
        if (picture->load(folder + QDir::separator() + name)) {
            m_billboards.append(picture);
            ++m_billboardCount;
        } else {
            delete picture;
            tellMistake(pictureProblem(folder + QLatin1Char('/') + name,
                                       QStringLiteral("the installation page (BILLBOARDS_PATH)")));
        }
    }
    if (m_billboards.isEmpty()) {
        m_hasBillboards = false;
        return;
    }
    showBillboard(0);
    m_nextBillboard = 1;
    m_billboardTimer->start(m_billboardInterval);
}

void ZEDialogInstallation::runAgain()
{
    if (!m_statusTimer->isActive())
        m_finished = false;
}

void ZEDialogInstallation::initContents()
{
    ZEScenario *scenario = engine.scenario();
    if (scenario) {
        scenario->barBack();
        if (QAbstractButton *next = scenario->button(QWizard::NextButton))
            next->setEnabled(false);
    }
    if (m_statusTimer->isActive())
        return;
    session_t *session = engine.session();
    if (m_finished || !m_worker->action()) {
        /* nothing to run, or the run is over: an installation is never
           repeated by Back or by the flow coming back here; the first poll
           moves on */
        print_log("ZEInstallProgressPage::initializePage(): nothing to run, the page moves on");
        m_finished = true;
        m_worker->markComplete();
        m_statusTimer->start(40);
        return;
    }
    if (QWidget *page = parent())
        page->installEventFilter(this);
    loadBillboards();
    print_log("ZEInstallProgressPage::initializePage(): starting installing components thread");
    if (!m_silentSaved) {
        bool present = false;
        std::string value = env_string(session, "silent", &present);
        m_silentExisted = env_exists(session, "silent") != 0;
        m_silentHadValue = present;
        m_silentValue = value;
        m_silentSaved = true;
    }
    env_set_internal(session, &session->env, "silent", "yes", 3);
    m_worker->reset();
    m_polled = false;
    /* set before the thread starts: a close asked for at once already sees
       a worker that must be waited for */
    env_set_string(session, "RASK_THREAD_RUNNING", "1");
    m_statusTimer->start(40);
    m_thread->start(QThread::InheritPriority);
    print_log("ZEInstallProgressPage::initializePage(): installing components thread successfully started");
}

void ZEDialogInstallation::restoreSilent()
{
    if (!m_silentSaved)
        return;
    m_silentSaved = false;
    session_t *session = engine.session();
    if (!m_silentExisted)
        env_remove(session, "silent");
    else if (m_silentHadValue)
        env_set_internal(session, &session->env, "silent", m_silentValue.data(), (int)m_silentValue.size());
    else
        env_set_internal(session, &session->env, "silent", nullptr, -1);
}

void ZEDialogInstallation::updateStatus()
{
    ZEScenario *scenario = engine.scenario();
    session_t *session = engine.session();
    bool stopping = scenario && scenario->closePending();
    /* most polls change nothing: the widgets hear only of what did */
    std::string status = stopping ? std::string() : env_string(session, "RASK_STATUS_TEXT");
    std::string total = env_string(session, "RASK_TOTAL_COMPONENTS_INCLUDING_INVISIBLE");
    std::string current = env_string(session, "RASK_CURRENT_COMPONENT_INCLUDING_INVISIBLE");
    if (!m_polled || stopping != m_shownStopping || status != m_shownStatus)
        m_statusLabel->setText(stopping ? stoppingText() : QString::fromStdString(status));
    /* the number is of the item in progress: the bar shows what is done,
       all of it only once the worker has ended */
    bool ended = m_worker->complete();
    if (!m_polled || total != m_shownTotal || current != m_shownCurrent || ended != m_shownEnded) {
        m_progressBar->setRange(0, progressValue(total));
        m_progressBar->setValue(qMax(0, progressValue(current) - (ended ? 0 : 1)));
    }
    m_shownEnded = ended;
    m_polled = true;
    m_shownStopping = stopping;
    m_shownStatus.swap(status);
    m_shownTotal.swap(total);
    m_shownCurrent.swap(current);

    if (scenario && env_exists(session, "WINDOW_VISIBILITY")) {
        bool hidden = coreProperty("WINDOW_VISIBILITY") == QLatin1String("HIDDEN");
        /* a confirmed close keeps its mark: the window closes without a
           second question */
        if (!stopping && scenario->unwind() != hidden)
            scenario->setUnwind(hidden);
        if (scenario->isVisible() == hidden)
            scenario->setVisible(!hidden);
    }

    /* finished means the action and the thread: the flag comes a moment
       before the thread's end, which the next poll then sees */
    if (!m_worker->complete() || m_thread->isRunning())
        return;
    /* the close question is open: its answer decides where the run goes */
    if (scenario && scenario->closeQuestionOpen())
        return;
    m_worker->reset();
    m_billboardTimer->stop();
    m_statusTimer->stop();
    m_finished = true;
    restoreSilent();
    if (!scenario)
        return;
    /* a signal ends the run; the user's own Cancel ends on the finish
       page when the flow has one */
    if (scenario->closePending()) {
        if (ZEEngine::interruptTaken() || !scenario->finishAfterStop())
            scenario->completeClose();
    }
    else
        scenario->next();
}

void ZEDialogInstallation::slideBillboards()
{
    if (m_billboards.isEmpty())
        return;
    if (m_nextBillboard >= m_billboardCount)
        m_nextBillboard = 0;
    int index = m_nextBillboard;
    m_nextBillboard = index + 1;
    showBillboard(index);
}

void ZEDialogInstallation::showBillboard(int index)
{
    m_shownBillboard = index;
    m_fittedSize = QSize();
    fitBillboard();
}

namespace {

int bottomMargin(const QWidget *widget)
{
    return widget && widget->layout() ? widget->layout()->contentsMargins().bottom() : 0;
}

} // namespace

void ZEDialogInstallation::fitBillboard()
{
    if (m_shownBillboard < 0 || m_shownBillboard >= m_billboards.size())
        return;
    const QPixmap &picture = *m_billboards.at(m_shownBillboard);
    /* without a page: the picture's own size */
    QSize room = picture.size();
    if (QWidget *page = parent()) {
        /* a hidden page has no size of its own yet: fitted when shown */
        if (!page->isVisible())
            return;
        /* the room below the bar down to the bottom of the area the window
           gives the page (which only grows to what it holds), less the
           margins below the label: measured from where the label starts,
           it does not depend on the label's own size */
        QWidget *area = page->parentWidget() ? page->parentWidget() : page;
        int top = m_billboardLabel->mapTo(area, QPoint(0, 0)).y();
        int bottom = area->height() - bottomMargin(this) - (area == page ? 0 : bottomMargin(area)) -
                     bottomMargin(page);
        QMargins margins = layout()->contentsMargins();
        room = QSize(width() - margins.left() - margins.right(), bottom - top).expandedTo(QSize(1, 1));
    }
    /* made smaller with its shape kept, never larger */
    QSize size = picture.size().boundedTo(room) == picture.size() ? picture.size()
                                                                  : picture.size().scaled(room, Qt::KeepAspectRatio);
    if (size != m_fittedSize) {
        m_fittedSize = size;
        /* the size keeps the shape already, to the pixel */
        m_billboardLabel->setPixmap(size == picture.size()
                                        ? picture
                                        : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    /* the label holds the whole room, whatever the picture: the page keeps
       its layout from one picture to the next */
    if (m_billboardLabel->minimumSize() != room || m_billboardLabel->maximumSize() != room)
        m_billboardLabel->setFixedSize(room);
}

bool ZEDialogInstallation::eventFilter(QObject *watched, QEvent *event)
{
    QEvent::Type type = event->type();
    if (type == QEvent::Resize || type == QEvent::Show || (watched == m_billboardLabel && type == QEvent::Move))
        fitBillboard();
    return ZEDialogObject::eventFilter(watched, event);
}
