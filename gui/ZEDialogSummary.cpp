#include "ZEDialogSummary.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextEdit>

#include "ZEDialogToolSelection.h"
#include "ZEEngine.h"
#include "ZEWrappingDelegate.h"
#include "coex.h"
#include "env.h"
#include "product.h"
#include "rask_install.h"
#include "rask/rask.h"

namespace {

/* the size column's narrowest width; the first column takes the rest of
   the box */
const int kSizeWidth = 75;
const int kRowHeight = 18;
const int kToolTipWidth = 345;
/* room beside a cell's text for the cell's own margins */
const int kCellMargin = 12;
/* the rows the table keeps however little room the page has: it takes the
   page's height the other controls leave and scrolls inside itself */
const int kMinimumRows = 3;

QString indent(int spaces)
{
    return QString(spaces, QLatin1Char(' '));
}

/* A total after its package text, in the core's form (the package's text
   may count on its padding for the blank before the figure). */
QString totalText(long long megabytes)
{
    return QString::fromStdString(product_size_text(megabytes));
}

/* A text with its references expanded. */
QString expanded(const char *text)
{
    return expandText(QString::fromUtf8(text));
}

} // namespace

ZEDialogSummary::ZEDialogSummary() : m_table(new QTableWidget(0, 2)), m_productInfo(new QTextEdit)
{
    m_table->setDragEnabled(false);
    m_table->setShowGrid(false);
    m_table->setWordWrap(true);
    m_table->setItemDelegate(new ZEWrappingDelegate(m_table));
    m_table->setMinimumHeight(kMinimumRows * kRowHeight + 2 * m_table->frameWidth());
    m_table->setHorizontalHeaderLabels({QString(), QString()});
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setUpdatesEnabled(false);
    /* a row whose text is wider than its column wraps onto more lines */
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { fitRowHeights(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_productInfo->setReadOnly(true);
    auto *column = new QVBoxLayout;
    /* the page's own margins are around it already */
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_table);
    column->addWidget(m_productInfo);
    setLayout(column);
}

QSize ZEDialogSummary::sizeHint() const
{
    QSize hint = ZEDialogObject::sizeHint();
    hint.setHeight(minimumSizeHint().height());
    return hint;
}

void ZEDialogSummary::initContents()
{
    updateContents();
}

void ZEDialogSummary::updateContents()
{
    session_t *session = engine.session();
    bool present = false;
    const std::string info = env_string(session, "SUMMARY_PRODUCT_INFO", &present);
    if (present && !info.empty()) {
        const QString text = expandText(QString::fromUtf8(info.c_str()));
        if (text != m_shownProductInfo) {
            m_productInfo->setText(text);
            m_shownProductInfo = text;
        }
        /* information that arrives after an empty one is shown too */
        m_productInfo->show();
        if (auto *box = qobject_cast<QBoxLayout *>(layout())) {
            box->setStretch(0, 3);
            box->setStretch(1, 1);
        }
    } else {
        m_productInfo->hide();
    }
    buildRows();
    /* also after a missing property ended the table early: a summary is
       never editable */
    finishRows();
}

void ZEDialogSummary::buildRows()
{
    session_t *session = engine.session();
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    if (!products) {
        print_log("\nERROR: products_list is null\n");
        return;
    }
    const int mode = get_rask_mode(session);
    const bool removal = is_uninstall_repair_mode(session) != 0;
    m_table->setRowCount(0);
    m_table->setColumnCount(removal ? 1 : 2);
    /* the columns fill the box: never a sideways scroll */
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    if (!removal) {
        m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
        m_table->setColumnWidth(1, kSizeWidth);
    }

    /* a modify whose choice is what is installed says so first, where it
       is seen without a scroll */
    if (rask_modify_changes_nothing(session, products)) {
        addRow(QStringLiteral(RASK_NOTHING_TO_MODIFY), true);
        addEmptyRow();
    }
    {
        /* the folder the loops will use, in every mode (a removal names the
           installation it acts on): a relative one is made absolute there */
        QString folder = expanded("${RASK_INSTALL_DIR}");
        std::string absolute;
        if (rask_install_dir_absolute(session, &absolute) && !absolute.empty())
            folder = QString::fromStdString(absolute);
        addRow(expanded("${summary_inst_loc}:"), true);
        addRow(indent(4) + folder);
    }
    /* the conflicting software that goes before the install (by the names
       its removal gives), where it is seen without a scroll */
    const std::vector<std::string> conflicting = coex_due_names(session);
    if (!conflicting.empty()) {
        addEmptyRow();
        addRow(QString::fromStdString(coex_summary_heading()) + QLatin1Char(':'), true);
        for (const std::string &name : conflicting)
            addRow(indent(4) + QString::fromStdString(name));
    }
    const bool hide = env_string(session, "TSD_HIDE") == "yes";
    if (hide && removal) {
        if (m_table->rowCount() > 0)
            addEmptyRow();
        addRow(expanded("${tsd_hide_summary_text}"));
    }
    if (!hide) {
        if (m_table->rowCount() > 0)
            addEmptyRow();
        addRow(expanded("${summary_components}:"), true);
        selection_scope scope(session);
        FOR_PRODUCTS (p, products) {
            auto *asComponent = reinterpret_cast<component_t *>(p);
            if (!p->selected || is_skipped(session, asComponent) || p->invisible ||
                !is_at_least_one_product_component_available(session, p) ||
                count_selected_components(session, products, p->dyn_id, mode, 1) == 0)
                continue;
            /* each row its own size, as the selection tree shows them: the
               rows add up to the space needed */
            QString size;
            const long long mb = removal ? 0 : ZEDialogToolSelection::productRowSize(session, p);
            if (mb != 0)
                size = friendlySize(mb);
            addRow(indent(4) + QString::fromUtf8(product_text(p->name)), true, size);
            long long unlisted = 0;
            FOR_COMPONENTS (c, p) {
                const long long own = removal ? 0 : ZEDialogToolSelection::componentRowSize(session, c);
                if (!c->selected || is_skipped(session, c) || c->invisible) {
                    unlisted += own;
                    continue;
                }
                const char *label = removal || !c->arch_group ? c->name : c->arch_group;
                addRow(indent(8) + QString::fromUtf8(product_text(label)), false,
                       own > 0 ? friendlySize(own) : QString());
            }
            if (unlisted > 0)
                addRow(indent(8) + ZEDialogToolSelection::unlistedPartsText(), false, friendlySize(unlisted));
        }
    }
    /* a modify names what it removes, also where the list is hidden: the
       user sees every removal before it starts */
    const std::vector<product_removal> removals = product_modify_removals(session, products);
    if (!removals.empty()) {
        if (m_table->rowCount() > 0)
            addEmptyRow();
        addRow(QString::fromUtf8(product_removed_heading(session).c_str()) + QLatin1Char(':'), true);
        for (const product_removal &r : removals) {
            addRow(indent(4) + QString::fromUtf8(product_text(r.product->name)), true);
            for (component_t *c : r.components)
                addRow(indent(8) + QString::fromUtf8(product_text(c->arch_group ? c->arch_group : c->name)));
        }
    }
    {
        bool shown = false;
        const std::string show = env_string(session, "CONFIGURATION_SHOW_INSTALL_MODE", &shown);
        if (!shown || show == "yes") {
            addEmptyRow();
            addRow(expanded("${summary_inst_mode}:"), true);
            addRow(indent(4) + QString::fromUtf8(env_string(session, "INSTALL_MODE").c_str()));
        }
    }
    if (!removal) {
        bool required = false;
        const std::string space = env_string(session, "TOTAL_REQUIRED_DISK_SPACE", &required);
        if (!required) {
            print_log("\nERROR: req_str is null\n");
            return;
        }
        addEmptyRow();
        addRow(expanded("${tool_selection_space_req}") + totalText(product_number(space.c_str())), true);
    }
    const long long download = product_number(env_string(session, "TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE").c_str());
    if (product_summary_shows_download(session, download))
        addRow(expanded("${tool_selection_download_space_req}") + totalText(download), true);
}

void ZEDialogSummary::addEmptyRow()
{
    m_table->insertRow(m_table->rowCount());
}

void ZEDialogSummary::addRow(const QString &text, bool bold, const QString &size)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    QFont font = m_table->font();
    if (bold)
        font.setWeight(QFont::Bold);
    auto *name = new QTableWidgetItem(text);
    if (bold)
        name->setFont(font);
    m_table->setItem(row, 0, name);
    if (!size.isNull() && m_table->columnCount() > 1) {
        auto *sizeItem = new QTableWidgetItem(size);
        if (bold)
            sizeItem->setFont(font);
        sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(row, 1, sizeItem);
    }
}

void ZEDialogSummary::finishRows()
{
    /* a size is never cut: the column grows when the font needs more room
       than its usual width */
    if (m_table->columnCount() > 1) {
        int widest = kSizeWidth;
        for (int row = 0; row < m_table->rowCount(); ++row)
            if (QTableWidgetItem *size = m_table->item(row, 1))
                widest = qMax(widest, QFontMetrics(size->font()).horizontalAdvance(size->text()) + kCellMargin);
        m_table->setColumnWidth(1, widest);
    }
    for (int row = 0; row < m_table->rowCount(); ++row) {
        for (int column = 0; column < m_table->columnCount(); ++column) {
            QTableWidgetItem *item = m_table->item(row, column);
            if (!item)
                continue;
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            setCustomToolTip(item);
        }
    }
    fitRowHeights();
}

void ZEDialogSummary::fitRowHeights()
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        bool wraps = false;
        for (int column = 0; column < m_table->columnCount(); ++column)
            if (QTableWidgetItem *item = m_table->item(row, column))
                wraps = wraps || QFontMetrics(item->font()).horizontalAdvance(item->text()) + kCellMargin >
                                     m_table->columnWidth(column);
        /* (the table's own hint is public only on the view's base) */
        const QAbstractItemView *view = m_table;
        m_table->setRowHeight(row, wraps ? qMax(kRowHeight, view->sizeHintForRow(row)) : kRowHeight);
    }
}

void ZEDialogSummary::setCustomToolTip(QTableWidgetItem *item)
{
    if (item && QFontMetrics(item->font()).horizontalAdvance(item->text()) > kToolTipWidth)
        item->setToolTip(item->text().trimmed());
}
