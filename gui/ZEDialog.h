/* A wizard page built from a dialog element of a step's document: title,
   commit text, custom buttons and controls; it paints the step list and
   enters or leaves the layer its step belongs to. */
#ifndef RASK_GUI_ZEDIALOG_H
#define RASK_GUI_ZEDIALOG_H

#include <QHash>
#include <QLabel>
#include <QList>
#include <QWizard>
#include <QWizardPage>

#include "ZEAction.h"

class QSpacerItem;
class QVBoxLayout;
class ZEButton;
class ZEControl;
class ZEStep;

class ZEDialog : public QWizardPage, public virtual ZEActionGeneric {
    Q_OBJECT
  public:
    ZEDialog();
    ~ZEDialog() override;

    void setVisible(bool visible) override;
    void initializePage() override;
    bool isComplete() const override;
    void load(QDomElement root) override;
    QString run() override;

    void setTitleText(QString text) { m_titleText = text; }
    QString titleText() const { return m_titleText; }
    QString commitText() const { return m_commitText; }
    QLabel *titleLabel() { return &m_titleLabel; }
    void setNum(int number) { m_number = number; }
    int num() const { return m_number; }
    QList<ZEControl *> *controls() { return &m_controls; }
    QHash<int, ZEButton *> *customButtons() { return &m_customButtons; }
    void setAsync() { m_async = true; }
    bool async() const { return m_async; }

    bool initLayerEnv();
    void closeLayerEnv();
    void setReturnPoint(ZEStep *step);
    void restoreReturnPoint();

    /* The layout builder: fills the box from the children of element and
       registers every control it makes with the page. */
    template <class Layout> void processNode(QDomElement element, Layout *layout);
    /* Tells an element or attribute the builder does not read; false when
       the element is left out. */
    bool checkLayoutElement(const QDomElement &element) const;

    /* The list of the wizard's steps beside the page, the current one
       marked, as high as the window. */
    void paintStepList();

  public slots:
    void buttonClick(int position);

  private:
    /* A list or text box shown on the page (a control that grows
       downwards) takes the height the other controls leave; without one,
       the room is left below them. */
    void fillHeight() const;
    /* The line under the controls that says why Next is off: the reason of
       the first control that fails its validation, hidden when none
       says one. */
    void showWhy(const QString &why) const;
    /* The custom buttons of the dialog's "buttons" element (at most three),
       and their set-up each time the page is shown. */
    void loadButtons(QDomElement buttons);
    void prepareButtons();
    /* A text the page gives a button of the window (its commit text, a
       custom button's), with an Alt letter when it has none: a word's
       first letter that no other button or control of the page takes. */
    QString withAltLetter(const QString &text, QWizard::WizardButton which) const;
    /* Sets those texts once the page's controls show theirs. */
    void labelOwnButtons();
    /* The page's first control that the user can reach gets the focus
       (each entry, once the controls are prepared). */
    void focusFirstField();

    QString m_titleText;
    QLabel m_titleLabel;
    /* (set by the completeness check, which Qt declares const) */
    mutable QLabel m_why;
    QList<ZEControl *> m_controls;
    QHash<int, ZEButton *> m_customButtons;
    QHash<int, int> m_buttonOptions;
    /* the custom buttons' texts as shown, Alt letters included */
    QHash<int, QString> m_buttonTexts;
    QVBoxLayout *m_mainLayout = nullptr;
    QString m_commitText;
    /* true while the page is entered, before its controls were prepared */
    bool m_entering = false;
    int m_number = -1;
    ZEStep *m_returnStep = nullptr;
    ZEAction *m_returnAction = nullptr;
    int m_returnTransition = -1;
    bool m_async = false;
    /* the room below the controls (fillHeight) */
    QSpacerItem *m_rest = nullptr;
};

#endif
