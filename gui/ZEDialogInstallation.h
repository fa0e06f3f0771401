/* The installation page object and its worker: an asynchronous action runs
   as a copy on a thread of its own while the page shows its progress, a
   status line and billboard pictures, and moves the wizard on once the
   worker has finished. The two threads share only the property store. */
#ifndef RASK_GUI_ZEDIALOGINSTALLATION_H
#define RASK_GUI_ZEDIALOGINSTALLATION_H

#include <QDomElement>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <string>

#include "ZEDialogObject.h"

class QLabel;
class QProgressBar;
class QThread;
class QTimer;
class ZEActionGeneric;
class ZEStep;

class ZEInstallComponentsThread : public QObject {
    Q_OBJECT
  public:
    /* Makes the copy of the action that run() performs: an action of the
       factory with the element's status, component, file and func (and vars
       for a shell action), without transitions or settings. */
    void createAction(ZEStep *step, QString name, QString type, QDomElement element);
    ~ZEInstallComponentsThread() override;
    ZEActionGeneric *action() const { return m_action; }

    /* Set after the action's last property write; read by the GUI thread. */
    bool complete() const { return m_completed.load(std::memory_order_acquire); }
    void reset() { m_completed.store(false, std::memory_order_release); }
    void markComplete() { m_completed.store(true, std::memory_order_release); }

  public slots:
    void run();

  signals:
    void done();

  private:
    ZEActionGeneric *m_action = nullptr;
    std::atomic<bool> m_completed{false};
};

class ZEDialogInstallation : public ZEDialogObject {
    Q_OBJECT
  public:
    ZEDialogInstallation();
    ~ZEDialogInstallation() override;

    void setAction(ZEStep *step, QString name, QString type, QDomElement element);
    void initContents() override;
    bool validate() override;

    /* The flow comes to this page again going forward: its next entry runs
       the action anew (an entry by Back moves on without running). */
    void runAgain();

    /* True while some page watches a run (its worker may still live). */
    static bool runWatched();
    /* Blocks until every worker thread has ended. For the end of the
       program only: a loop still parked on a close request is told that the
       close is confirmed, as nobody is left to answer it. */
    static void waitForWorkers();
    /* The text the status line shows while a confirmed close waits for the
       worker. */
    static QString stoppingText();

    ZEInstallComponentsThread *worker() const { return m_worker; }
    QThread *thread() const { return m_thread; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *billboardLabel() const { return m_billboardLabel; }
    int billboardCount() const { return m_billboardCount; }
    int billboardInterval() const { return m_billboardInterval; }
    bool finished() const { return m_finished; }

    bool eventFilter(QObject *watched, QEvent *event) override;

  public slots:
    void updateStatus();

  private slots:
    void slideBillboards();

  private:
    void loadBillboards();
    void clearBillboards();
    void showBillboard(int index);
    /* Fits the picture shown into the page's free area below the progress
       bar: a larger one is made smaller, keeping its shape. */
    void fitBillboard();
    void restoreSilent();

    QLabel *m_statusLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    ZEInstallComponentsThread *m_worker = nullptr;
    QLabel *m_billboardLabel = nullptr;
    QTimer *m_billboardTimer = nullptr;
    QTimer *m_statusTimer = nullptr;
    bool m_hasBillboards = false;
    int m_billboardCount = 0;
    int m_nextBillboard = 0;
    int m_billboardInterval = 7000;
    QList<QPixmap *> m_billboards;
    /* the picture shown, and the size it was fitted to */
    int m_shownBillboard = -1;
    QSize m_fittedSize;
    QThread *m_thread = nullptr;

    /* what the last poll showed: the next one touches only what changed */
    bool m_polled = false;
    bool m_shownStopping = false;
    std::string m_shownStatus, m_shownTotal, m_shownCurrent;
    bool m_shownEnded = false;

    /* a run has ended: showing the page again moves on without running */
    bool m_finished = false;
    /* what silent was before the run set it: restored when the run ends */
    bool m_silentSaved = false;
    bool m_silentExisted = false;
    bool m_silentHadValue = false;
    std::string m_silentValue;
};

#endif
