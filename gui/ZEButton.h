/* The push-button controls: the plain button behind a page's custom wizard
   buttons, the browse button (a file or folder dialog bound to a property)
   and the toggle button (a checkable button that behaves like a check box). */
#ifndef RASK_GUI_ZEBUTTON_H
#define RASK_GUI_ZEBUTTON_H

#include <QPushButton>

#include "ZEControl.h"

class ZEButton : public QPushButton, public virtual ZEControl {
    Q_OBJECT
  public:
    explicit ZEButton(QWidget *parent = nullptr);

    void init(QString text) { this->text = text; }
    void initContents() override;
    void updateContents() override;
    /* Writes the button's value into the property named by keep. */
    void click();

  signals:
    /* Emitted on every mouse release, with the button itself. It hides
       QAbstractButton::clicked(bool): connect to that one by its own class. */
    void clicked(ZEButton *button);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    QString text;
};

class ZEBrowseButton : public ZEButton {
    Q_OBJECT
  public:
    explicit ZEBrowseButton(QWidget *parent = nullptr);

    void setType(QString type) { dialogType = type; }
    void setInput(QString input) { this->input = input; }
    void setFilter(QString filter) { nameFilter = filter; }
    void initContents() override;

  signals:
    void pathUpdated(QString path);

  public slots:
    void updatePath();

  private:
    /* The chosen path, or a null text when the dialog was cancelled. */
    QString choose(const QString &caption, const QString &start, const QString &filter, bool folder, bool save);

    QString dialogType;
    QString input;
    QString nameFilter;
};

class ZEToggleButton : public ZEButton {
    Q_OBJECT
  public:
    explicit ZEToggleButton(QWidget *parent = nullptr);

    void init(QString text, QString checked);
    void updateContents() override;
    bool validate() override;

  private:
    QString checked;
};

#endif
