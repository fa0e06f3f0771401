#ifndef RASK_GUI_ZESCENARIO_H
#define RASK_GUI_ZESCENARIO_H

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWizard>

class QApplication;
class ZEAction;
class ZEDialog;
class ZESequence;
class ZEStep;

/* The wizard window of one sequence. It does not follow the wizard's own
   page order: on Next it runs the page as an action, lets the sequence run up
   to the next page and then tells the wizard which page comes next. */
class ZEScenario : public QWizard {
    Q_OBJECT
  public:
    ZEScenario();

    void init(ZESequence *sequence);
    void windUp(QApplication *application);
    void setBanner();

    /* The window keeps its designed size, fixed, where a screen of this
       size has room for it and a frame; on a smaller screen (a small
       display, or a large scale factor) it takes the room there is and can
       be resized within it. */
    void fitInto(const QSize &screen);

    int nextId() const override;
    bool validateCurrentPage() override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    int getId(QString actionId) const;
    void setCurrentStep(ZEStep *step) { m_currentStep = step; }
    ZEStep *getCurrentStep() const { return m_currentStep; }
    void setCurrentPhase(ZEStep *step) { m_currentPhase = step; }
    ZEStep *getCurrentPhase() const { return m_currentPhase; }
    QStringList getStepNames() const { return m_stepNames; }
    void setUnwind(bool unwind) { m_unwind = unwind; }
    bool unwind() const { return m_unwind; }
    ZESequence *sequence() const { return m_sequence; }
    QList<ZEDialog *> *pages() { return &m_pages; }

    /* The page the "_finish_" steps reached when an error message ran them. */
    void setFinishReached(ZEAction *page) { m_finishReached = page; }
    /* Whether the window has a page to start on. */
    bool ready() const { return m_ready || m_finishReached; }

    bool closeQuestion();
    void processWelcomePage();

    /* An installation page has run: Back stays off for the rest of the
       flow, whatever the wizard decides on later pages. */
    void barBack();
    bool backBarred() const { return m_backBarred; }

    /* The user confirmed the close while a worker runs: the window closes
       when the installation page sees the worker finished. */
    bool closePending() const { return m_closePending; }
    bool closeQuestionOpen() const { return m_questionOpen; }
    /* Closes the window after a close that waited for the worker. */
    void completeClose();
    /* After the user's stop, once the worker has ended: shows the finish
       page, which says what was done and what was not; false when the flow
       has none. */
    bool finishAfterStop();
    /* The close the user confirms, asked by an interrupt: no question (one
       open is answered Yes), the loop stops after its current item. */
    void closeOnInterrupt();

  signals:
    void runAnotherScenario();
    void firstDialogReady();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    /* the window coming back to the user: the page checks its fields again
       (a folder the user has made meanwhile exists now) */
    void changeEvent(QEvent *event) override;
    void done(int result) override;

  private slots:
    void updateProperties(int id);
    void updateCurrentStep(int id);

  private:
    /* Whether Cancel on the page declines the removal of conflicting
       software: the page shows the Coexistence object. */
    static bool declinesRemoval(ZEDialog *page);
    ZESequence *m_sequence = nullptr;
    QList<ZEDialog *> m_pages;
    ZEStep *m_currentStep = nullptr;
    ZEStep *m_currentPhase = nullptr;
    QStringList m_stepNames;
    int m_nextPage = 0;
    int m_count = 0;
    bool m_unwind = false;
    bool m_inNext = false;
    bool m_ready = false;
    bool m_closePending = false;
    bool m_backBarred = false;
    bool m_questionOpen = false;
    bool m_cancelled = false; /* the user answered Yes to the close question */
    QPointer<QMessageBox> m_questionBox;
    ZEAction *m_finishReached = nullptr;
};

#endif
