/* The choice controls of a page: the radio button (one of a page's exclusive
   options, writes its value while checked) and the check box (writes its
   checked or unchecked value on every update). */
#ifndef RASK_GUI_ZECHOICE_H
#define RASK_GUI_ZECHOICE_H

#include <QCheckBox>
#include <QRadioButton>

#include "ZEControl.h"

class ZERadioButton : public QRadioButton, public virtual ZEControl {
  public:
    explicit ZERadioButton(QWidget *parent = nullptr);

    void init(QString text, QString checked);
    bool validate() override;
    void initContents() override;
    void updateContents() override;
    /* As narrow as its widest word: a long text wraps into the width the
       page has rather than widening the page. */
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    /* The text broken at spaces into lines that fit the button's width. */
    QString wrapped(const QString &shown) const;

    QString text;
    QString checked;
    /* the kept property's value when the button last looked at it */
    QString m_seen;
    bool m_looked = false;
};

class ZECheckBox : public QCheckBox, public virtual ZEControl {
  public:
    explicit ZECheckBox(QWidget *parent = nullptr);

    void init(QString text, QString checked);
    bool validate() override;
    void initContents() override;
    void updateContents() override;

  private:
    QString text;
    QString checked;
};

#endif
