/* The coexistence object: the installed software that conflicts with the
   installation, in up to four groups (blocking, to be removed, and two
   groups the user may choose to remove, one tickable line per item). Each
   tick is reported to the core as that line's choice number, and the core's
   selection is the only state: the ticks are read back from it. */
#ifndef RASK_GUI_ZEDIALOGCOEXISTENCE_H
#define RASK_GUI_ZEDIALOGCOEXISTENCE_H

#include <QList>

#include "ZEDialogObject.h"

class QTreeWidget;
class QTreeWidgetItem;

class ZEDialogCoexistence : public ZEDialogObject {
    Q_OBJECT
  public:
    ZEDialogCoexistence();

    /* Builds the groups the first time the page shows the object. */
    void initContents() override;
    /* The lines are not rebuilt while the page is shown. */
    void updateContents() override;

    QTreeWidget *tree() const { return m_tree; }
    /* The tickable lines, in the order they are shown. */
    const QList<QTreeWidgetItem *> &choiceItems() const { return m_choices; }

  public slots:
    void act(QTreeWidgetItem *item, int column);

  private:
    /* Sets every tickable line to the core's selection of its item. */
    void showCoreSelection();

    QTreeWidget *m_tree;
    QList<QTreeWidgetItem *> m_choices;
};

#endif
