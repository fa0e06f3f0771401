/* The one-line input of a page: shows a text expanded from the properties,
   writes what is typed into the property named by keep, and holds Next back
   while the content fails its validation (a folder or file, an input mask or
   a regular expression). A password field writes through the secret setter. */
#ifndef RASK_GUI_ZEEDIT_H
#define RASK_GUI_ZEEDIT_H

#include <QLineEdit>
#include <QList>

#include <string>

#include "ZEControl.h"

class ZEEdit : public QLineEdit, public virtual ZEControl {
  public:
    explicit ZEEdit(QWidget *parent = nullptr);

    void init(QString text, QString password);
    bool validate() override;
    QString whyInvalid() const override;
    /* the line that refuses an engine's own value (install folder, database
       folder...) the field holds; empty when it may stand */
    QString entryRefusal() const;
    void initContents() override;
    void updateContents() override;

    /* The page is left forward: every enabled password field of the list
       stores its final value and registers it with the log's masking (while
       it is typed, no prefix is registered). */
    static void sealSecrets(const QList<ZEControl *> &controls);

  protected:
    /* An Alt combination is a button's mnemonic, never text: with its button
       off it must not type a letter into the field. */
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void store(bool finalValue);

    QString text;
    /* the refused pattern last told, so each is told once */
    std::string m_toldPattern;
};

#endif
