#include "ZEScenario.h"

#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QThread>

#include "ZEAction.h"
#include "ZEControl.h"
#include "ZEDialog.h"
#include "ZEDialogCoexistence.h"
#include "ZEDialogInstallation.h"
#include "ZEEngine.h"
#include "ZEOpener.h"
#include "ZELayer.h"
#include "ZESequence.h"
#include "ZEStep.h"
#include "condition.h"
#include "env.h"
#include "log.h"
#include "rask/rask.h"
#include "seq.h"

ZEScenario::ZEScenario() : QWizard(nullptr)
{
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    const QScreen *screen = QGuiApplication::primaryScreen();
    fitInto(screen ? screen->availableGeometry().size() : QSize());
    /* Return never cancels: Cancel does not become the default button when
       it takes the focus (as it does when a greyed Next hands it on) */
    if (auto *cancel = qobject_cast<QPushButton *>(button(QWizard::CancelButton)))
        cancel->setAutoDefault(false);
    connect(this, &QWizard::currentIdChanged, this, &ZEScenario::updateProperties);
    if (QAbstractButton *finish = button(QWizard::FinishButton))
        finish->installEventFilter(this);
    if (QAbstractButton *back = button(QWizard::BackButton))
        back->installEventFilter(this);
    installEventFilter(this);
}

void ZEScenario::fitInto(const QSize &screen)
{
    const QSize designed(700, 480);
    if (!screen.isValid()) {
        setFixedSize(designed);
        return;
    }
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QSize room =
        (screen - QSize(frame, frame + style()->pixelMetric(QStyle::PM_TitleBarHeight))).expandedTo(QSize(1, 1));
    if (room.width() >= designed.width() && room.height() >= designed.height()) {
        setFixedSize(designed);
        return;
    }
    setMinimumSize(designed.boundedTo(room) / 2);
    setMaximumSize(room);
    resize(designed.boundedTo(room));
}

void ZEScenario::barBack()
{
    m_backBarred = true;
    if (QAbstractButton *back = button(QWizard::BackButton))
        back->setEnabled(false);
}

void ZEScenario::init(ZESequence *sequence)
{
    m_sequence = sequence;
    if (!sequence)
        return;
    auto add = [&](ZEAction *action) {
        engine.raiseSplashscreen();
        if (auto *page = dynamic_cast<ZEDialog *>(action)) {
            setPage(m_pages.size(), page);
            m_pages.append(page);
        }
    };
    for (ZEStep *step : *sequence->steps())
        for (ZEAction *action : *step->actions())
            add(action);
    for (ZELayer *layer : *sequence->layers())
        for (int i = 0; i < layer->numSlots(); ++i)
            for (ZEAction *action : *layer->slot(i)->actions())
                add(action);
}

void ZEScenario::windUp(QApplication *)
{
    if (!m_sequence)
        return;
    ZEAction *first = m_sequence->execute(nullptr);
    auto *page = dynamic_cast<ZEDialog *>(first);
    if (!page)
        return;
    int index = m_pages.indexOf(page);
    m_ready = true;
    setStartId(index);
    m_nextPage = index;

    m_stepNames.clear();
    int counter = 0;
    auto addName = [&](const QString &name) {
        if (name.isEmpty())
            return;
        ++counter;
        if (!m_stepNames.contains(name))
            m_stepNames.append(name);
    };
    for (ZEStep *step : *m_sequence->steps()) {
        /* a step the walk passes over in this run (its condition does not
           hold, or the package lacks its document) is not listed */
        if (!step->hasDocument() || !conditionHoldsExactly(step->getCondition()))
            continue;
        addName(step->getName());
        for (ZELayer *layer : *m_sequence->layers())
            for (int i = 0; i < layer->numSlots(); ++i) {
                ZEStep *slot = layer->slot(i);
                if (slot->getAttached() == step->getId() && conditionHoldsExactly(slot->getCondition()))
                    addName(slot->getName());
            }
    }
    engine.loadTranslation();
    setBanner();
    QByteArray total = QByteArray::number(counter);
    env_set_string(engine.session(), "TOTAL_STEPS", total.constData());
    QString description = coreProperty("SUITE_DESCRIPTION");
    char *text = toChar(description.isNull() ? QString() : description.replace(QLatin1String("\n"),
                                                                                QLatin1String("<br>")));
    env_set_string(engine.session(), "SUITE_DESCRIPTION", text);
    free(text);
    emit firstDialogReady();
}

void ZEScenario::setBanner()
{
    QString suite = expandText(coreProperty("SUITE_NAME"));
    QPixmap banner = QPixmap(QStringLiteral(":/images/background.png"));
    if (!banner.isNull())
        banner = banner.scaled(qMax(700, width()), banner.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!banner.isNull()) {
        QPixmap logo(QStringLiteral(":/images/white_logo.png"));
        QPainter painter(&banner);
        painter.drawPixmap((190 - logo.width()) / 2, (banner.height() - logo.height()) / 2, logo);
        painter.setPen(Qt::white);
        QFont font = this->font();
        font.setPointSize(14);
        painter.setFont(font);
        const QStringList lines = suite.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int y = banner.height() / 2 - (lines.size() > 1 ? 5 : 0);
        for (const QString &line : lines) {
            painter.drawText(QPointF(200.0, y), line);
            y += 25;
        }
    }
    setPixmap(QWizard::BannerPixmap, banner);
}

void ZEScenario::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    /* a window larger than designed (a window manager's choice) has its
       pictures across the whole of it */
    if (event->size() == event->oldSize())
        return;
    setBanner();
    if (auto *page = dynamic_cast<ZEDialog *>(currentPage()))
        page->paintStepList();
}

int ZEScenario::nextId() const
{
    auto *page = dynamic_cast<ZEDialog *>(currentPage());
    if (page && page->id() == QLatin1String("_finish_"))
        return -1;
    return m_nextPage;
}

int ZEScenario::getId(QString actionId) const
{
    for (int i = 0; i < m_pages.size(); ++i)
        if (m_pages.at(i)->id() == actionId)
            return i;
    return -1;
}

namespace {

/* Re-entry guard of the Next cycle. */
class Guard {
  public:
    explicit Guard(bool *flag) : flag_(flag) { *flag_ = true; }
    ~Guard() { *flag_ = false; }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

  private:
    bool *flag_;
};

} // namespace

bool ZEScenario::validateCurrentPage()
{
    /* a click that arrived while a step ran must not start a second cycle */
    if (m_inNext)
        return false;
    Guard guard(&m_inNext);
    auto *page = dynamic_cast<ZEDialog *>(currentPage());
    if (!page || page->id() == QLatin1String("_finish_"))
        return true;

    ZEAction *result = nullptr;
    bool fromPage = true;
    if (env_exists(engine.session(), "INSTALLATION_COMPLETE")) {
        fromPage = false;
        if (m_finishReached) {
            /* the error message ran the "_finish_" steps already: only show
               the page they reached */
            result = m_finishReached;
        } else {
            result = m_sequence->executeFinish();
        }
        if (!dynamic_cast<ZEDialog *>(result))
            return true;
    } else {
        QString next = page->run();
        bool restored = false;
        for (ZELayer *layer : *m_sequence->layers())
            for (int i = 0; i < layer->numSlots(); ++i)
                if (layer->slot(i)->actions()->contains(page)) {
                    page->restoreReturnPoint();
                    restored = true;
                    break;
                }
        updateCurrentStep(currentId());
        if (!m_currentStep)
            return false;
        if (!restored)
            m_currentStep->resetReturnPoint();
        ZEAction *action = next.isEmpty() ? nullptr : m_currentStep->getAction(next);
        if (!next.isEmpty() && !action)
            m_currentStep->stopOnMissingAction(next);
        ++m_count;
        if (QAbstractButton *nextButton = button(QWizard::NextButton))
            nextButton->setEnabled(false);
        if (action && action->type() != QLatin1String("dialog_gui") && action->type() != QLatin1String("message"))
            QApplication::setOverrideCursor(Qt::WaitCursor);
        /* a page whose choice names no action of its step ends the flow */
        result = action ? m_sequence->execute(action) : nullptr;
        if (result && !dynamic_cast<ZEDialog *>(result)) {
            /* the "_finish_" jump out of a layer: its page when the sequence
               has one, else the flow ends */
            int finish = getId(QStringLiteral("_finish_"));
            result = finish >= 0 ? m_pages.at(finish) : nullptr;
        }
        if (!result && m_finishReached && !engine.isSequenceChanging()) {
            /* an error message ended the flow: its finish page tells the
               user, rather than a question whether to quit */
            result = m_finishReached;
        }
        if (!result) {
            QApplication::restoreOverrideCursor();
            m_nextPage = -1;
            if (engine.isSequenceChanging()) {
                emit runAnotherScenario();
            } else {
                /* a flow that ended on its verdict (a failure, a warning,
                   the user's own stop) closes without asking to quit:
                   nobody asked, and a Yes would turn the verdict into a
                   stop */
                const QString verdict = coreProperty("RASK_EXIT_CODE");
                if (!verdict.isEmpty() && verdict != QLatin1String("0"))
                    m_unwind = true;
                close();
            }
            return false;
        }
    }
    if (result->id() == QLatin1String("_finish_"))
        setOption(QWizard::NoCancelButton, true);
    (void)fromPage;

    auto *target = dynamic_cast<ZEDialog *>(result);
    /* the flow leads to an installation page again (a retry): it runs anew;
       only Back never repeats one */
    if (target && target->async())
        for (ZEControl *control : *target->controls())
            if (auto *installation = dynamic_cast<ZEDialogInstallation *>(control))
                installation->runAgain();
    m_nextPage = m_pages.indexOf(target);
    if (visitedIds().contains(m_nextPage)) {
        disconnect(this, &QWizard::currentIdChanged, this, &ZEScenario::updateProperties);
        while (currentId() != m_nextPage && visitedIds().size() > 1)
            back();
        back();
        connect(this, &QWizard::currentIdChanged, this, &ZEScenario::updateProperties);
    }
    QByteArray id = result->id().toUtf8();
    print_log("next dialog: %s", id.constData());
    return true;
}

void ZEScenario::updateProperties(int id)
{
    updateCurrentStep(id);
    if (auto *page = dynamic_cast<ZEDialog *>(this->page(id)))
        page->initializePage();
}

void ZEScenario::updateCurrentStep(int id)
{
    auto *page = dynamic_cast<ZEDialog *>(this->page(id));
    if (!page || !m_sequence)
        return;
    if (page->num() >= 0 && page->num() < m_count) {
        for (ZEStep *step : *m_sequence->steps())
            if (step->actions()->contains(page)) {
                m_currentPhase = step;
                m_currentStep = step;
                break;
            }
        for (ZELayer *layer : *m_sequence->layers())
            for (int i = 0; i < layer->numSlots(); ++i)
                if (layer->slot(i)->actions()->contains(page))
                    m_currentStep = layer->slot(i);
    } else {
        page->setNum(m_count);
    }
}

bool ZEScenario::closeQuestion()
{
    session_t *session = engine.session();
    env_set_string(session, "RASK_CLOSE_REQUEST", "1");
    QString title = expandText(coreProperty("exit_mb_title"));
    QString text = expandText(coreProperty("exit_mb_text"));
    QString phase = m_currentPhase ? m_currentPhase->getId() : QString();
    int mode = get_rask_mode(session);
    if ((phase == QLatin1String("installation_module") || phase == QLatin1String("uninstallation_module")) &&
        (mode == 0 || mode == 2)) {
        /* two sentences: a blank between them, whether or not the texts
           bring one (the settings reader trims a value's leading blank) */
        const QString more = expandText(coreProperty("exit_installed_mb_text"));
        if (!text.isEmpty() && !more.isEmpty() && !text.at(text.size() - 1).isSpace() && !more.at(0).isSpace())
            text += QLatin1Char(' ');
        text += more;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    m_questionOpen = true;
    m_questionBox = &box;
    int answer = box.exec();
    m_questionBox = nullptr;
    m_questionOpen = false;
    if (answer == QMessageBox::Yes) {
        m_unwind = true;
        m_cancelled = true;
        /* a loop parked on the request stops before its next item */
        env_set_string(session, "RASK_CLOSE_CONFIRMED", "1");
        return true;
    }
    env_set_string(session, "RASK_CLOSE_REQUEST", "");
    return false;
}

void ZEScenario::reject()
{
    /* a confirmed close already waits for the worker */
    if (m_closePending)
        return;
    if (closeQuestion())
        close();
}

bool ZEScenario::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == button(QWizard::BackButton)) {
        /* the wizard turns Back on again on every change of a page's
           completeness: after an installation it stays off */
        auto *back = static_cast<QAbstractButton *>(watched);
        if (m_backBarred && event->type() == QEvent::EnabledChange && back->isEnabled())
            back->setEnabled(false);
        return false;
    }
    if (watched == button(QWizard::FinishButton)) {
        if (event->type() == QEvent::MouseButtonRelease)
            processWelcomePage();
        if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)
                processWelcomePage();
        }
        return false;
    }
    if (watched == this && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        if (!m_closePending && closeQuestion())
            close();
        return true;
    }
    return QWizard::eventFilter(watched, event);
}

void ZEScenario::changeEvent(QEvent *event)
{
    QWizard::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (QWizardPage *page = currentPage())
            emit page->completeChanged();
}

void ZEScenario::closeEvent(QCloseEvent *event)
{
    if (m_closePending) {
        event->ignore();
        return;
    }
    if (!m_unwind && !closeQuestion()) {
        event->ignore();
        return;
    }
    /* The GUI thread never sleeps for the worker: while it may still run,
       the close waits and the installation page's poll completes it once
       the worker has finished (the loop stops before its next item). */
    if (ZEDialogInstallation::runWatched()) {
        print_log("ZEScenario::closeEvent: the window closes once the installing components thread has ended");
        m_closePending = true;
        event->ignore();
        return;
    }
    if (coreProperty("RASK_THREAD_RUNNING") == QLatin1String("1"))
        print_log("ZEScenario::closeEvent: RASK_THREAD_RUNNING is set but no installation runs");
    /* the user's stop before any work is a stop, not a success; once the
       installation page has been reached, its loop gives the verdict */
    auto *page = dynamic_cast<ZEDialog *>(currentPage());
    if (m_cancelled && !m_backBarred && !(page && page->id() == QLatin1String("_finish_"))) {
        if (declinesRemoval(page)) {
            /* Cancel on the page of the conflicting software keeps it, as
               the page says: the removal is declined, and the run ends on
               the finish page, which says so */
            seq_stop_run(engine.session(), "the removal of the conflicting software was declined");
            if (finishAfterStop()) {
                event->ignore();
                return;
            }
        } else {
            seq_stop_run(engine.session(), get_rask_mode(engine.session()) == 1
                                               ? "Cancel was confirmed before the removal"
                                               : "Cancel was confirmed before the installation");
        }
    }
    event->accept();
    engine.windowClosed(this);
}

bool ZEScenario::declinesRemoval(ZEDialog *page)
{
    if (!page)
        return false;
    for (ZEControl *control : *page->controls())
        if (dynamic_cast<ZEDialogCoexistence *>(control))
            return true;
    return false;
}

void ZEScenario::completeClose()
{
    m_closePending = false;
    m_unwind = true;
    close();
}

bool ZEScenario::finishAfterStop()
{
    /* set before the finish step runs: its texts tell a stop (or one that
       came too late) by it */
    env_set_string(engine.session(), "INSTALLATION_COMPLETE", "stopped");
    ZEAction *reached = m_sequence ? m_sequence->executeFinish() : nullptr;
    if (!dynamic_cast<ZEDialog *>(reached))
        return false;
    /* the flow ends on the finish page, which Finish closes without a
       second question */
    m_closePending = false;
    m_finishReached = reached;
    next();
    return true;
}

void ZEScenario::closeOnInterrupt()
{
    if (m_questionOpen) {
        /* its Yes takes the path of the user's own */
        if (m_questionBox)
            m_questionBox->button(QMessageBox::Yes)->click();
        return;
    }
    session_t *session = engine.session();
    env_set_string(session, "RASK_CLOSE_REQUEST", "1");
    env_set_string(session, "RASK_CLOSE_CONFIRMED", "1");
    m_unwind = true;
    if (!m_closePending)
        close();
}

void ZEScenario::done(int result)
{
    QWizard::done(result);
    engine.windowClosed(this);
}

void ZEScenario::processWelcomePage()
{
    session_t *session = engine.session();
    QString url = expandText(coreProperty("WELCOME_PAGE_URL"));
    /* not after a failure, nor after the user's stop */
    QString code = coreProperty("RASK_EXIT_CODE");
    if (url.isEmpty() || code == QLatin1String("2") || code == QLatin1String("4") || get_rask_mode(session) != 0)
        return;
    QByteArray urlBytes = url.toUtf8();
    print_log("processWelcomePage: opening welcome page %s", urlBytes.constData());
    /* the opener has a moment to start before the installer ends */
    if (openAddress(url, "ZEScenario::processWelcomePage()"))
        QThread::sleep(1);
}
