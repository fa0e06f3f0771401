#ifndef RASK_GUI_ZESEQUENCE_H
#define RASK_GUI_ZESEQUENCE_H

#include <QByteArray>
#include <QList>
#include <QString>

class ZEAction;
class ZELayer;
class ZEStep;

/* The id of a nested module: a place where layers attach work. */
class ZEAnchor {
  public:
    explicit ZEAnchor(QString id) : m_id(id) {}
    QString id() const { return m_id; }

  private:
    /* the index of the first "_finish_" step from index on; -1 when none */
    int finishStepFrom(int index) const;
    /* runs the main steps from index (from the action, or the step's start
       when null; fresh: the step is entered anew) to the next stop */
    ZEAction *runSteps(int index, ZEAction *from, bool fresh);

    QString m_id;
};

/* One graphical wizard flow: the steps, anchors and layers of a sequence
   document, and the runner that drives the wizard between pages. */
class ZESequence {
  public:
    ZESequence();
    ~ZESequence();
    ZESequence(const ZESequence &) = delete;
    ZESequence &operator=(const ZESequence &) = delete;

    void load(QString component, QString file, QString condition);
    ZEAction *execute(ZEAction *from);
    ZEAction *executeLayers(QString anchor, ZEStep *calling);
    /* Runs the "_finish_" step, where an error message or the user's stop
       ends the flow: the action it reached, or null when there is none. */
    ZEAction *executeFinish();

    QString getId() const { return m_id; }
    /* What is wrong with the first module document that the package holds
       but that is not well formed or cannot be read ("FILE of component C
       is not a well-formed document"); empty when there is none. */
    QString brokenDocument() const { return m_broken; }
    /* Whether a layer was refused as one root may not trust: the run has
       failed with its line, and no page shows. */
    bool layerRefused() const { return m_layerRefused; }
    QString getCondition() const { return m_condition; }
    QList<ZEStep *> *steps() { return &m_steps; }
    QList<ZELayer *> *layers() { return &m_layers; }
    QList<ZEAnchor *> *anchors() { return &m_anchors; }

    /* The install folder that layers build their own on: base without the
       suite subfolder as its trailing component. */
    static QString layerBaseDir(const QString &base, const QString &subdir);

  private:
    /* the index of the first "_finish_" step from index on; -1 when none */
    int finishStepFrom(int index) const;
    /* runs the main steps from index (from the action, or the step's start
       when null; fresh: the step is entered anew) to the next stop */
    ZEAction *runSteps(int index, ZEAction *from, bool fresh);
    /* tells each layer behaviour that names no step of this sequence */
    void tellUnanchoredBehaviours(const QByteArray &sequence);

    QString m_id;
    QString m_condition;
    QString m_broken;
    bool m_layerRefused = false;
    QList<ZEStep *> m_steps;
    QList<ZEAnchor *> m_anchors;
    QList<ZELayer *> m_layers;
};

#endif
