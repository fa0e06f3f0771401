/* The interface every control of a page and every dialog object shares: the
   attributes a dialog document gives a control, and the three operations the
   page drives. Always a public virtual base beside a Qt widget class. */
#ifndef RASK_GUI_ZECONTROL_H
#define RASK_GUI_ZECONTROL_H

#include <QDomElement>
#include <QString>

class QWidget;

extern int g_ctrlId;

class ZEControl {
  public:
    ZEControl() = default;
    ZEControl(const ZEControl &) = delete;
    ZEControl &operator=(const ZEControl &) = delete;

    virtual void initContents();
    virtual void updateContents();
    virtual bool validate();

    void initInput(QDomElement element);
    void initFont(QDomElement element);

    static QString addRef();
    static void clearRef();

    /* The control's widget (every control is also a QWidget). */
    QWidget *widget();

    QString readonly;
    QString enabled;
    QString keep;
    QString value;
    QString condition;
    QString type;
    QString list;
    QString check;
    QString pattern;
    QString key;
    QString validationValue;
    QString filter;
    QString bold;
    QString italic;
    QString small;
    QString rich;
    QString tooltip;
};

#endif
