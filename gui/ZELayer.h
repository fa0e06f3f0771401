#ifndef RASK_GUI_ZELAYER_H
#define RASK_GUI_ZELAYER_H

#include <QList>
#include <QString>

#include "layer.h"

class ZEAction;
class ZEStep;

/* An add-on package whose behaviors attach work to anchors of the wizard. */
class ZELayer {
  public:
    struct ZELayerProperty {
        QString name;
        QString fallback;
        QString input;
        QString output;
    };

    ZELayer(QString id, QString condition, QString executedir);
    ~ZELayer();
    ZELayer(const ZELayer &) = delete;
    ZELayer &operator=(const ZELayer &) = delete;

    /* Reads the layer package; only the behaviours whose sequence ids list
       sequenceId become slots. */
    /* false when the run refused the layer (the run has failed with its line) */
    bool load(QString directory, QString file, QString sequenceId);
    ZEAction *execute(QString anchor);
    void initExecution();
    void finalizeExecution();

    int numSlots() const { return m_slots.size(); }
    ZEStep *slot(int index) const;
    void setReturnPoint(ZEStep *step) { m_returnPoint = step; }
    ZEStep *getReturnPoint() const { return m_returnPoint; }
    layer_t *compatLayer() { return &m_layer; }
    QString id() const { return m_id; }
    QString executeDir() const { return m_executeDir; }
    QString condition() const { return m_condition; }
    const QList<ZELayerProperty> &declarations() const { return m_properties; }

    /* Whether a slot listing these ";"-separated sequence ids runs in the
       sequence with this id (whole ids only). */
    static bool runsIn(const QString &sequenceIds, const QString &sequenceId);

  private:
    QString m_id;
    QString m_condition;
    QString m_executeDir;
    QList<ZEStep *> m_slots;
    layer_t m_layer;
    QList<ZELayerProperty> m_properties;
    ZEStep *m_returnPoint = nullptr;
};

#endif
