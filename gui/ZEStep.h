#ifndef RASK_GUI_ZESTEP_H
#define RASK_GUI_ZESTEP_H

#include <QDomElement>
#include <QList>
#include <QString>

class ZEAction;

/* The unit of work between pages: a top-level module of a sequence, or one
   behavior of a layer (a slot). */
class ZEStep {
  public:
    ZEStep(QString id, QString name, QString condition, QString action);
    ~ZEStep();
    ZEStep(const ZEStep &) = delete;
    ZEStep &operator=(const ZEStep &) = delete;

    bool load(QString content, int behavior);
    /* The same over a document already read (a layer's, once for all its
       slots); missing: the module has no document. */
    bool load(QDomElement root, int behavior, bool missing);
    ZEAction *execute(ZEAction *from);
    ZEAction *getAction(QString id);
    QList<ZEAction *> *actions() { return &m_actions; }

    QString getId() const { return m_id; }
    QString getAttached() const { return m_attached; }
    QString getName() const { return m_name; }
    QString getCondition() const { return m_condition; }
    QString getSequenceIds() const { return m_sequenceIds; }
    QString getStartAction() const { return m_startAction; }
    /* False for a module whose document the package lacks: the walk passes
       over it. */
    bool hasDocument() const { return m_hasDocument; }

    ZEAction *getReturnPoint() const { return m_returnPoint; }
    void setReturnPoint(ZEAction *action);
    void resetReturnPoint();
    ZEAction *lastRunAction() const { return m_lastRun; }

    void dumpDebugInfo(ZEAction *action);

    /* The module or layer document the step was read from, for messages. */
    void setSource(QString file) { m_source = file; }
    /* Tells a package mistake the step passes over: the log and, once, standard error. */
    void tellMistake(const QString &what) const;
    /* Ends the run as the console does when a transition names no action:
       status 2, one line on standard error, the window closes unasked. */
    void stopOnMissingAction(const QString &target) const;
    /* Ends the run on a package mistake the step cannot pass over: status
       2, the line on standard error, the window closes unasked. */
    void stopOnMistake(const QString &what) const;

  private:
    QString m_id;
    QString m_attached;
    QString m_name;
    QString m_condition;
    QString m_startAction;
    QString m_sequenceIds;
    QString m_source;
    bool m_hasDocument = false;
    QList<ZEAction *> m_actions;
    ZEAction *m_returnPoint = nullptr;
    ZEAction *m_lastRun = nullptr;
};

#endif
