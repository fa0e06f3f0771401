/* The actions of a graphical step: the abstract action, its factories and
   the generic action that carries attributes, transitions and settings. */
#ifndef RASK_GUI_ZEACTION_H
#define RASK_GUI_ZEACTION_H

#include <QDomElement>
#include <QHash>
#include <QList>
#include <QString>

class ZEStep;

class ZEAction {
  public:
    ZEAction() = default;
    /* actions are deleted through this type by the step that made them */
    virtual ~ZEAction() = default;
    ZEAction(const ZEAction &) = delete;
    ZEAction &operator=(const ZEAction &) = delete;

    /* Reads what the action needs from the root element of its step's
       document; most actions need nothing. */
    virtual void load(QDomElement root);
    /* Performs the action; the id of the next action, or empty. */
    virtual QString run() = 0;

    static ZEAction *create(ZEStep *step, QString id, QString type);
    static ZEAction *createThreaded(ZEStep *step, QString id, QString type, QDomElement element);
    /* The jump kind the factory gives an id with an empty type; -1 when the
       id is no jump id. */
    static int jumpKind(const QString &id);

    QString id() const { return m_id; }
    QString type() const { return m_type; }
    ZEStep *step() const { return m_step; }
    int nextTransition() const { return m_nextTransition; }
    void setNextTransition(int index) { m_nextTransition = index; }
    void init(QString id, QString type)
    {
        m_id = id;
        m_type = type;
    }

  protected:
    QString m_id;
    QString m_type;
    ZEStep *m_step = nullptr;
    int m_nextTransition = -1;
};

struct ZEActionTransition {
    QString call;
    QString condition;
    QString handle;
};

struct ZEActionProperty {
    QString property;
    QString value;
    QString condition;
};

class ZEActionGeneric : public virtual ZEAction {
  public:
    QString run() override;

    void addAttr(QString name, QString value);
    QString attr(QString name) const;
    void addTransition(QString call, QString condition, QString handle);
    void addProperty(QString property, QString value, QString condition);
    void updateStatus();

    const QList<ZEActionTransition> &transitions() const { return m_transitions; }
    const QList<ZEActionProperty> &properties() const { return m_properties; }

  protected:
    QHash<QString, QString> m_attributes;
    QList<ZEActionTransition> m_transitions;
    QList<ZEActionProperty> m_properties;
};

/* A condition as the graphical engine reads it: empty holds without being
   evaluated; otherwise anything but a plain "false" (0) holds. */
bool conditionHolds(const QString &condition);
/* The stricter reading of main steps: empty holds, otherwise exactly true. */
bool conditionHoldsExactly(const QString &condition);

#endif
