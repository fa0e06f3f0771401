/* The display controls of a page: the label (a text or picture from the
   properties, elided or scrolled when it does not fit) and the text box (a
   longer text such as the licence). Neither writes a property. */
#ifndef RASK_GUI_ZELABEL_H
#define RASK_GUI_ZELABEL_H

#include <QLabel>
#include <QScrollArea>
#include <QTextEdit>

#include "ZEControl.h"

class ZELabel : public QLabel, public virtual ZEControl {
  public:
    explicit ZELabel(QWidget *parent = nullptr);

    /* The text as written in the document; the update shows it expanded. */
    void setText(QString text) { this->text = text; }
    void setImage(QString image) { this->image = image; }
    /* Tells the package author that a picture could not be read. */
    void tellUnreadable(const QString &path);
    void updateContents() override;
    /* A line that does not wrap is elided to the width it gets: it never
       widens the page. */
    QSize minimumSizeHint() const override;

    /* The label that is actually seen (inside the scroll area). */
    QLabel *innerLabel() { return &m_innerLabel; }
    QScrollArea *scrollArea() { return &m_scrollArea; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void fit();
    /* Shows the expanded text, elided at the right when it does not fit on
       one line of the current width. */
    void showText(const QString &shown);

    QString text;
    QString image;
    QScrollArea m_scrollArea;
    QLabel m_innerLabel;
    QString m_shown;
};

class ZEText : public QTextEdit, public virtual ZEControl {
  public:
    explicit ZEText(QWidget *parent = nullptr);

    void init(QString text) { this->text = text; }
    void initContents() override;
    void updateContents() override;
    /* No taller than its least height: the box grows into the room the
       page leaves, so the page fits before it has to scroll. */
    QSize sizeHint() const override;

  private:
    QString text;
    QString shownText;
};

#endif
