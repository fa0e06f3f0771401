/* The interface every control of a page and every dialog object shares: the
   attributes a dialog document gives a control, and the three operations the
   page drives. Always a public virtual base beside a Qt widget class. */
#ifndef RASK_GUI_ZECONTROL_H
#define RASK_GUI_ZECONTROL_H

#include <QDomElement>
#include <QString>

class QAbstractButton;
class QWidget;
class ZEStep;

extern int g_ctrlId;

class ZEControl {
  public:
    ZEControl() = default;
    ZEControl(const ZEControl &) = delete;
    ZEControl &operator=(const ZEControl &) = delete;

    virtual void initContents();
    virtual void updateContents();
    virtual bool validate();
    /* Why the content fails its validation, in a line the page shows while
       Next is off for it; empty when the control has nothing to say. */
    virtual QString whyInvalid() const { return QString(); }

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

  protected:
    /* The rules several controls share, each applied the same way. */
    bool enabledRule() const;
    bool readOnlyRule() const;
    /* Checks or unchecks the button from its "checked" text once, then
       empties the text. */
    static void applyInitialCheck(QAbstractButton *button, QString &checked);
    /* Writes the checked or unchecked value into the property named by keep. */
    void applySwitchValue(bool checked);
    bool checkableValid(bool checked) const;
    /* The update of a check box and a toggle button: the common part, the
       expanded text, the enabled rule, the initial check and the switch
       value. */
    void updateSwitch(QAbstractButton *button, const QString &text, QString &checked);
    /* Sets the property named by keep (nothing when keep is empty). */
    void writeKeep(const QString &text) const;
    /* Tells a package mistake this control passes over: through its page's
       step (which names the file and the step), else as a plain warning. */
    void tellMistake(const QString &what);
    /* Ends the run on a package mistake this control cannot pass over:
       through its page's step, as tellMistake tells one. */
    void stopOnMistake(const QString &what);

  private:
    /* The step of the page the control is on (null when none), and in
       *where the page for a message. */
    ZEStep *pageStep(QString *where);
};

#endif
