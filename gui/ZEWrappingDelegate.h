/* Draws the items of a list (the products tree, the summary table) on as
   many lines as their text needs in the width of the cell, and tells the
   list the height of those lines: a word wider than the cell is broken
   too, where the style alone would cut it short. */
#ifndef RASK_GUI_ZEWRAPPINGDELEGATE_H
#define RASK_GUI_ZEWRAPPINGDELEGATE_H

#include <QStyledItemDelegate>

class QAbstractItemView;

class ZEWrappingDelegate : public QStyledItemDelegate {
  public:
    explicit ZEWrappingDelegate(QAbstractItemView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  private:
    /* The item's option for a cell of the width, its text made breakable
       inside words wider than the room the style leaves it. */
    QStyleOptionViewItem wrapped(const QStyleOptionViewItem &option, const QModelIndex &index, int width) const;
    /* The width of the cell of index: that of its column, less a tree's
       indentation before it. */
    int cellWidth(const QModelIndex &index) const;

    QAbstractItemView *m_view;
};

#endif
