#include "ZEWrappingDelegate.h"

#include <QHeaderView>
#include <QTableView>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTreeView>
#include <QtMath>

namespace {

/* The room the style gives an item's text in a cell of the option's
   rectangle (less the margins it keeps beside the text). */
int textRoom(const QStyleOptionViewItem &item, const QWidget *view)
{
    const QStyle *style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return style->subElementRect(QStyle::SE_ItemViewItemText, &item, view).width() - 2 * margin;
}

/* The text with a break allowed between the letters of each piece wider
   than room, where a piece runs from one place a line may break to the next
   (after a space, a slash, a dash...): the style breaks lines only there. */
QString breakable(const QString &text, const QFont &font, int room)
{
    const QFontMetrics metrics(font);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString out;
    int from = 0;
    for (int at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
        const QString piece = text.mid(from, at - from);
        from = at;
        if (metrics.horizontalAdvance(piece.trimmed()) <= room) {
            out += piece;
            continue;
        }
        QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, piece);
        int letter = 0;
        for (int next = letters.toNextBoundary(); next > 0; next = letters.toNextBoundary()) {
            if (letter > 0)
                out += QChar(0x200B);
            out += piece.mid(letter, next - letter);
            letter = next;
        }
    }
    return out;
}

} // namespace

ZEWrappingDelegate::ZEWrappingDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view)
{
}

int ZEWrappingDelegate::cellWidth(const QModelIndex &index) const
{
    if (auto *table = qobject_cast<QTableView *>(m_view))
        return table->columnWidth(index.column());
    auto *tree = qobject_cast<QTreeView *>(m_view);
    if (!tree)
        return m_view->viewport()->width();
    int width = tree->columnWidth(index.column());
    if (index.column() == tree->header()->logicalIndex(0)) {
        int depth = tree->rootIsDecorated() ? 1 : 0;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            ++depth;
        width -= depth * tree->indentation();
    }
    return width;
}

QStyleOptionViewItem ZEWrappingDelegate::wrapped(const QStyleOptionViewItem &option, const QModelIndex &index,
                                               int width) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    item.rect.setWidth(qMax(1, width));
    if (item.rect.height() <= 0)
        item.rect.setHeight(QFontMetrics(item.font).height());
    /* a text indented with blanks (the summary's rows) keeps its indent on
       every line it wraps onto: the blanks become room before the text */
    int blanks = 0;
    while (blanks < item.text.size() && item.text.at(blanks) == QLatin1Char(' '))
        ++blanks;
    if (blanks > 0 && blanks < item.text.size()) {
        const int indent = QFontMetrics(item.font).horizontalAdvance(item.text.left(blanks));
        if (indent < item.rect.width() / 2) {
            item.text = item.text.mid(blanks);
            item.rect.setLeft(item.rect.left() + indent);
        }
    }
    if (item.features & QStyleOptionViewItem::WrapText)
        item.text = breakable(item.text, item.font, textRoom(item, m_view));
    return item;
}

QSize ZEWrappingDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    /* the height of one line: the lines below it are added as the text
       wraps here (a table's own hint would count them already) */
    QStyleOptionViewItem line = option;
    line.rect = QRect();
    QSize hint = QStyledItemDelegate::sizeHint(line, index);
    /* a table tells the cell's width, a tree does not */
    const int width = option.rect.width() > 0 ? option.rect.width() : cellWidth(index);
    QStyleOptionViewItem item = wrapped(option, index, width);
    if (!(item.features & QStyleOptionViewItem::WrapText) || item.text.isEmpty())
        return hint;
    /* the lines as the style breaks them when it draws the text */
    QTextLayout layout(item.text, item.font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    qreal first = 0, all = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax(1, textRoom(item, m_view)));
        first = first > 0 ? first : line.height();
        all += line.height();
    }
    layout.endLayout();
    hint.setHeight(hint.height() + qCeil(all - first));
    return hint;
}

void ZEWrappingDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem item = wrapped(option, index, option.rect.width());
    const QWidget *widget = item.widget ? item.widget : m_view;
    widget->style()->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
}
