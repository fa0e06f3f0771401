/* The graphical program's one engine object: the Qt application, the
   graphical sequences of sequence.ini, the splash screen and the wizard
   window in use. Every class of the front end reaches the session through
   it. */
#ifndef RASK_GUI_ZEENGINE_H
#define RASK_GUI_ZEENGINE_H

#include <QList>
#include <QObject>
#include <QString>

#include "rask/session.h"

class QApplication;
class ZEScenario;
class ZESequence;
class ZESplashScreen;

class ZEEngine : public QObject {
    Q_OBJECT
  public:
    ZEEngine();
    ~ZEEngine();

    void init(session_t *session, int argc, char **argv);
    int execute();
    /* Everything execute does before the event loop runs; false when no
       window is shown. */
    bool start();

    session_t *session() const { return m_session; }
    ZESequence *sequence() const;
    ZEScenario *scenario() const { return m_scenario; }
    QList<ZESequence *> *sequences() { return &m_sequences; }
    ZESplashScreen *splashScreen() const { return m_splash; }

    void requestSequenceChange(QString id, QString anchor);
    void requestSequenceStop();
    bool isSequenceChanging() const { return !m_pendingAnchor.isEmpty(); }

    /* A wizard window closed or finished: the run ends unless another
       sequence takes over. */
    void windowClosed(ZEScenario *scenario);

    /* The interrupt's diverter, on the watcher thread: the first interrupt
       while an installation page's worker runs (RASK_THREAD_RUNNING "1")
       closes the window as a close the user confirmed, so that the loop
       ends the item in progress and records what it did; true then. Any
       other interrupt is left to end the run at once. */
    static bool divertInterrupt();
    /* An interrupt was taken over: the run ends as interrupted. */
    static bool interruptTaken();
    /* Forgets the interrupts of an earlier run. */
    static void resetInterrupts();

    void loadTranslation();
    void raiseSplashscreen();
    void closeSplashscreen();
    void updateSplashScreenText(QString text);

    /* Reads the graphical lines of a sequence.ini text into sequences. */
    void loadSequences(const QString &text);
    /* The lines of sequence.ini that name graphical sequences, as (component,
       file, condition); the reading rule shared by the loader and its test. */
    static QList<QStringList> graphicalLines(const QString &text);

  signals:
    void updateSplashScreenTextSignal(QString text);
    void closeSplashScreenSignal();

  public slots:
    void launchScenario();

  private slots:
    /* On the GUI thread, after divertInterrupt took an interrupt. */
    void stopOnInterrupt();

  private:
    /* True (and the run failed, with a line naming it) when next holds a
       page that is not well formed. */
    bool failOnBrokenPage(ZESequence *next);
    /* Shows a window for the sequence at the current index, following the
       changes that sequences ask for before their first page; false when
       the run ends (failed, with its line) before any page is shown. */
    bool showSequence();
    /* The run ends before a page: no splash screen, no window. */
    void endBeforeWindow();

    QApplication *m_application = nullptr;
    session_t *m_session = nullptr;
    ZEScenario *m_scenario = nullptr;
    ZESplashScreen *m_splash = nullptr;
    QList<ZESequence *> m_sequences;
    int m_currentIndex = -1;
    QString m_pendingAnchor;
};

extern ZEEngine engine;

/* A new heap copy of the text in UTF-8, for the core (the caller frees it
   with free); null for a null text, an empty copy for an empty one. The text
   ends at its first NUL. */
char *toChar(const QString &text);
/* A core text read back (UTF-8); null stays null. */
QString fromCore(const char *text);
/* A core heap text read back and freed. */
QString takeCore(char *text);
/* A property's value as text (null when unset). */
QString coreProperty(const char *name);
/* A text with property references expanded, as the pages show it. */
QString expandText(const QString &text);

/* What is wrong with a picture of a page that did not load, for the line
   that tells the package's author: "the picture P of WHAT" and either where
   it was looked for (a relative name is taken against the working folder,
   not the package) or that it cannot be read. */
QString pictureProblem(const QString &path, const QString &what);

/* A size in MB as the pages show it ("3MB", "1.5GB"): the core's friendly
   form without the console's column padding. */
QString friendlySize(long long megabytes);

extern "C" int init_gui(session_t *session, int argc, char **argv);

#endif
