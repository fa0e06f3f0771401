#include "ZEDialogToolSelection.h"

#include <libgen.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTreeView>
#include <QWizard>

#include <string>
#include <unordered_set>

#include "ZEDialog.h"
#include "ZEEngine.h"
#include "ZEWrappingDelegate.h"
#include "env.h"
#include "process.h"
#include "product.h"
#include "rask/rask.h"
#include "rask/session.h"

const char *const ZEDialogToolSelection::icons[5] = {"icon_add.png", "icon_remove.png", "icon_keep.png",
                                                     "icon_skip.png", "icon_partially_selected.png"};
const char *const ZEDialogToolSelection::icons_desc[5] = {"icon_desc_info.png", "icon_desc_error.png",
                                                          "icon_desc_info.png", "icon_desc_alert.png",
                                                          "icon_desc_info.png"};

namespace {

/* a name wider than this has its text as a tool tip */
const int kNameColumnWidth = 350;
/* the rows the tree keeps however little room the page has: it takes the
   page's height the other controls leave and scrolls inside itself */
const int kMinimumTreeRows = 2;
/* df gets this long before the free space counts as unknown */
const unsigned kDfSeconds = 30;

QString image(const char *name)
{
    return QStringLiteral(":/images/") + QLatin1String(name);
}

/* The mark of a row: what will happen to it. An install shows none on what
   it leaves out (nothing there to keep or remove). */
QIcon rowIcon(int action, int mode)
{
    const QPixmap mark(image(ZEDialogToolSelection::icons[action]));
    if (mode == 0 && action == ZEDialogToolSelection::Skip) {
        /* a clear picture of the marks' size keeps the names in line */
        QPixmap none(mark.size().isEmpty() ? QSize(16, 16) : mark.size());
        none.fill(Qt::transparent);
        return QIcon(none);
    }
    return QIcon(mark);
}

QStandardItem *sizeItem(long long megabytes)
{
    auto *item = new QStandardItem(megabytes >= 0 ? friendlySize(megabytes) : QString());
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setEditable(false);
    return item;
}

void publish(session_t *session, const char *name, const std::string &value)
{
    env_set_string(session, name, value.c_str());
}

/* The folder itself when it is one, else its nearest existing ancestor: a
   folder the install will create is measured where it will be made. Each step
   drops the last component as dirname does (no slash: "."). */
std::string nearestExistingFolder(std::string path)
{
    for (;;) {
        if (path.empty())
            path = ".";
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return path;
        std::string copy = path;
        std::string parent = dirname(&copy[0]);
        if (parent == path)
            return path;
        path = parent;
    }
}

/* The space available at the folder in whole MB, or an empty text when df
   failed or said something else. df is asked for kilobytes (the fourth
   field of its last line), which are cut down to MB here: in MB it rounds
   up, and a folder with 100 KB free would show 1MB. The folder is one
   argument of its own after "--": a name that starts with a dash or holds
   blanks is measured as it stands. */
QString freeSpace(const std::string &folder)
{
    process_options options;
    options.argv = {"df", "-Pk", "--", folder};
    options.out = process_output::lines;
    options.err = process_output::lines;
    options.timeout_seconds = kDfSeconds;
    std::string output;
    options.on_line = [&output](const std::string &line) { output += line + "\n"; };
    process_result result;
    const int status = process_run(options, &result);
    const QStringList lines = QString::fromUtf8(output.c_str()).trimmed().split(QLatin1Char('\n'));
    const QStringList fields = lines.last().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const QString found = fields.size() > 3 ? fields.at(3) : QString();
    bool number = false;
    const qlonglong kilobytes = found.toLongLong(&number, 10);
    const QString megabytes = number && kilobytes >= 0 ? QString::number(kilobytes / 1024) : found;
    print_log("ZEDialogToolSelection::updateContents: available space '%s'", megabytes.toUtf8().constData());
    return status == 0 ? megabytes : QString();
}

/* The wizard that shows the page, or null before it is placed in one. */
QWizard *wizardOf(QWidget *page)
{
    for (QWidget *widget = page; widget; widget = widget->parentWidget())
        if (auto *wizard = qobject_cast<QWizard *>(widget))
            return wizard;
    return nullptr;
}

} // namespace

ZEDialogToolSelection::ZEDialogToolSelection() : m_view(new QTreeView)
{
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_view->header()->show();
    /* every section: the view has no model and so no section 0 yet */
    m_view->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_view->setMouseTracking(true);
    /* a name wider than its column takes more lines, counted again when
       the column's width changes */
    m_view->setWordWrap(true);
    m_view->setItemDelegate(new ZEWrappingDelegate(m_view));
    connect(m_view->header(), &QHeaderView::sectionResized, m_view, &QTreeView::doItemsLayout, Qt::QueuedConnection);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_description.setWordWrap(true);
    m_icon.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_missing.setWordWrap(true);
    m_missing.hide();

    auto *column = new QVBoxLayout;
    /* the page's own margins are around it already */
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_view);
    auto *row = new QHBoxLayout;
    row->addWidget(&m_icon);
    row->addWidget(&m_description);
    column->addLayout(row);
    column->addWidget(&m_missing);
    column->setStretch(0, 6);
    column->setStretch(1, 1);
    setLayout(column);
}

ZEDialogToolSelection::~ZEDialogToolSelection()
{
    qDeleteAll(m_products);
}

QSize ZEDialogToolSelection::sizeHint() const
{
    QSize hint = ZEDialogObject::sizeHint();
    hint.setHeight(minimumSizeHint().height());
    return hint;
}

void ZEDialogToolSelection::initContents()
{
}

void ZEDialogToolSelection::act_currentIdChanged(int)
{
    /* the page was left: its next entry measures again. An entry is told by
       the wizard's current page, since the window initialises a page more
       than once as it enters it. */
    ZEDialog *page = parent();
    QWizard *wizard = wizardOf(page);
    if (wizard && wizard->currentPage() != page) {
        m_spaceMeasured = false;
        m_entered = false;
    }
}

namespace {

/* The list as the rules give it: what each component is, is and may be. */
QByteArray listPrint(session_t *session, product_t *products)
{
    QByteArray print = QByteArray::number(get_rask_mode(session));
    selection_scope scope(session);
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (c->abbr)
                print += ';' + QByteArray(c->abbr) + ':' + QByteArray::number(c->selected) +
                         QByteArray::number(c->installed) + QByteArray::number(is_skipped(session, c));
    return print;
}

QMap<QByteArray, bool> ticksOf(product_t *products)
{
    QMap<QByteArray, bool> ticks;
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (c->abbr)
                ticks.insert(QByteArray(c->abbr), c->selected != 0);
    return ticks;
}

} // namespace

void ZEDialogToolSelection::keepTicks(session_t *session, product_t *products)
{
    if (m_entered)
        return;
    m_entered = true;
    m_entryList = listPrint(session, products);
    if (m_ticks.isEmpty() || ticksOf(products) == m_ticks)
        return;
    if (m_entryList != m_ticksOn) {
        /* what the ticks were made on has changed (the edition, say) */
        m_ticks.clear();
        return;
    }
    const int mode = get_rask_mode(session);
    if (mode == 1 || mode == 3)
        return;
    print_log("ZEDialogToolSelection: the ticks the user made are taken again");
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            auto tick = c->abbr ? m_ticks.constFind(c->abbr) : m_ticks.constEnd();
            if (tick != m_ticks.constEnd() && (c->selected != 0) != tick.value())
                select_unselect_component(session, products, p->dyn_id, c->dyn_id, tick.value() ? 1 : 0);
        }
    unselect_invisible_until_stable(session, products);
    select_unselect_product_if_necessary(products);
}

void ZEDialogToolSelection::updateContents()
{
    /* 1. the current row, to be found again in the new tree */
    int row = -1, parentRow = -1;
    if (QItemSelectionModel *selection = m_view->selectionModel()) {
        const QModelIndexList chosen = selection->selectedIndexes();
        if (!chosen.isEmpty()) {
            row = chosen.first().row();
            if (chosen.first().parent().isValid())
                parentRow = chosen.first().parent().row();
        }
    }

    /* 2. a new model; the old one and its selection model go once control is
       back in the event loop, since a tick rebuilds inside the old model's
       own change signal */
    auto *model = new QStandardItemModel(0, 2, this);
    model->setHorizontalHeaderItem(0, new QStandardItem(expandText(coreProperty("tool_selection_header_lbl_components"))));
    auto *sizeHeader = new QStandardItem(expandText(coreProperty("tool_selection_header_lbl_size")));
    sizeHeader->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    model->setHorizontalHeaderItem(1, sizeHeader);
    QItemSelectionModel *oldSelection = m_view->selectionModel();
    m_view->setModel(model);
    if (oldSelection)
        oldSelection->deleteLater();
    if (m_model)
        m_model->deleteLater();
    m_model = model;

    connect(m_view, &QTreeView::expanded, this, &ZEDialogToolSelection::act_expanded, Qt::UniqueConnection);
    connect(m_view, &QTreeView::collapsed, this, &ZEDialogToolSelection::act_collapsed, Qt::UniqueConnection);
    connect(m_model, &QStandardItemModel::itemChanged, this, &ZEDialogToolSelection::act_itemChanged,
            Qt::UniqueConnection);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ZEDialogToolSelection::act_selectionChanged, Qt::UniqueConnection);
    if (ZEDialog *page = parent()) {
        connect(this, &ZEDialogToolSelection::done, page, &QWizardPage::completeChanged, Qt::UniqueConnection);
        if (QWizard *wizard = wizardOf(page))
            connect(wizard, &QWizard::currentIdChanged, this, &ZEDialogToolSelection::act_currentIdChanged,
                    Qt::UniqueConnection);
    }

    session_t *session = engine.session();
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    qDeleteAll(m_products);
    m_products.clear();
    if (!products) {
        error("ZEDialogToolSelection::updateContents: products_list is null");
        return;
    }
    product_open_choice(session, products);
    keepTicks(session, products);
    buildRows(session, products);
    /* a part that the tree leaves out for its missing package is named,
       in the words of the console and silent runs */
    QStringList missing;
    for (const std::string &line : selection_missing_packages(session, products))
        missing << QStringLiteral("Not offered: ") + QString::fromStdString(line);
    m_missing.setText(missing.join(QLatin1Char('\n')));
    m_missing.setVisible(!missing.isEmpty());
    restoreView(row, parentRow);
    publishRequiredSpace(session, products);
    publishAvailableSpace(session);
}

bool ZEDialogToolSelection::validate()
{
    return product_refusal(engine.session()).empty();
}

QString ZEDialogToolSelection::whyInvalid() const
{
    return QString::fromStdString(product_refusal(engine.session()));
}

void ZEDialogToolSelection::buildRows(session_t *session, product_t *products)
{
    const int mode = get_rask_mode(session);
    const bool removal = is_uninstall_repair_mode(session) != 0;
    /* the selection rules take no choice in an uninstall or a repair (the
       core refuses to change a component there): the tree then reads as a
       list of what the run does, without boxes that look tickable */
    const bool asList = removal;
    /* one reading of the skip rules for the whole build */
    selection_scope scope(session);
    /* a modify removes what it does not keep, also what the skip rules hide
       (a component the run's COMPONENTS leaves out): such an item is shown
       too, as removed, and cannot be ticked, since the rules do not act on
       it */
    std::unordered_set<const component_t *> removed;
    for (const product_removal &r : product_modify_removals(session, products)) {
        removed.insert(reinterpret_cast<component_t *>(r.product));
        removed.insert(r.components.begin(), r.components.end());
    }
    /* what a modify removes reads alike, whether the user unticked it (it
       can be ticked again) or the rules drop it: the grey of a row that
       cannot be ticked */
    const QBrush removedText = m_view->palette().brush(QPalette::Disabled, QPalette::Text);
    auto greyWhenRemoved = [&](QStandardItem *row, int action) {
        if (mode != 2 || action != Remove || !row->isEnabled())
            return;
        row->setForeground(removedText);
        const QIcon mark = row->icon();
        const QList<QSize> sizes = mark.availableSizes();
        if (!sizes.isEmpty())
            row->setIcon(QIcon(mark.pixmap(sizes.first(), QIcon::Disabled)));
    };
    FOR_PRODUCTS (p, products) {
        auto *asComponent = reinterpret_cast<component_t *>(p);
        const bool hasComponents = p->components.next != nullptr;
        const bool listed = p->dyn_id > 0 && !p->invisible && (p->installed || hasComponents || !removal) &&
                            is_at_least_one_product_component_available(session, p);
        if (!listed && !removed.count(asComponent))
            continue;
        auto *item = new QStandardItem(QString::fromUtf8(product_text(p->name)));
        setCustomToolTip(item);
        item->setEditable(false);
        auto *record = new Product;
        record->dynId = p->dyn_id;

        bool tickable = listed;
        if (listed && mode == 0)
            tickable = (!p->mandatory || hasComponents) && (!p->installed || hasComponents) &&
                       count_visible_installed_components(session, products, p->dyn_id, mode, 1) !=
                           count_visible_components(session, products, p->dyn_id, mode, 1);
        else if (listed && mode == 2)
            tickable = !(p->mandatory && !hasComponents && !p->installed);
        item->setCheckable(tickable && !asList);
        item->setEnabled(tickable || asList);
        const int productAction = listed ? computeProductAction(asComponent) : Remove;
        item->setIcon(rowIcon(productAction, mode));
        greyWhenRemoved(item, productAction);

        const long long rowMb = productRowSize(session, p);
        long long unlistedMb = 0;
        int listedChildren = 0, listedSelected = 0;
        FOR_COMPONENTS (c, p) {
            const bool takesPart = c->dyn_id > 0 && !is_skipped(session, c);
            const long long writtenMb = componentRowSize(session, c);
            const bool shown = takesPart && !c->invisible && (c->installed || !removal);
            if (!shown && !removed.count(c)) {
                unlistedMb += writtenMb;
                continue;
            }
            auto *child = new QStandardItem(QString::fromUtf8(product_text(c->arch_group ? c->arch_group : c->name)));
            setCustomToolTip(child);
            child->setEditable(false);
            record->components.append(c->dyn_id);
            bool childTickable = shown;
            if (shown && mode == 0)
                childTickable = !c->mandatory && !c->installed;
            else if (shown && (mode == 1 || mode == 2))
                childTickable = !c->mandatory;
            child->setCheckable(childTickable && !asList);
            child->setEnabled(childTickable || asList);
            const int childAction = computeComponentAction(c);
            child->setIcon(rowIcon(childAction, mode));
            greyWhenRemoved(child, childAction);
            if (!asList)
                child->setCheckState(c->selected ? Qt::Checked : Qt::Unchecked);
            ++listedChildren;
            listedSelected += c->selected ? 1 : 0;
            item->appendRow({child, sizeItem(writtenMb > 0 ? writtenMb : -1)});
        }
        if (!asList)
            item->setCheckState(listedSelected == 0                ? Qt::Unchecked
                                : listedSelected < listedChildren ? Qt::PartiallyChecked
                                                                  : Qt::Checked);
        if (unlistedMb > 0) {
            /* parts the tree does not list (hidden ones) count in the
               product's size: a row of their own says so, so that the rows
               still add up. It is last, past the row record's components,
               so a click on it changes nothing. */
            auto *unlisted = new QStandardItem(unlistedPartsText());
            unlisted->setEditable(false);
            unlisted->setEnabled(false);
            item->appendRow({unlisted, sizeItem(unlistedMb)});
        }
        QStandardItem *size = sizeItem(rowMb >= 1 ? rowMb : -1);
        m_model->appendRow({item, size});
        m_products.append(record);
    }
}

void ZEDialogToolSelection::restoreView(int row, int parentRow)
{
    /* the sizes show whole and the names take the rest: never a sideways
       scroll (the header's modes go with each new model) */
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    /* in the font the page is shown in */
    const QAbstractItemView *view = m_view;
    const int line = qMax(m_view->fontMetrics().height(), m_model->rowCount() > 0 ? view->sizeHintForRow(0) : 0);
    m_view->setMinimumHeight(m_view->header()->sizeHint().height() + kMinimumTreeRows * line +
                             2 * m_view->frameWidth());
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const QModelIndex index = m_model->index(i, 0);
        if (m_collapsed.contains(m_products.at(i)->dynId))
            m_view->collapse(index);
        else
            m_view->expand(index);
    }
    QModelIndex current;
    if (parentRow != -1 && m_model->index(parentRow, 0).isValid())
        current = m_model->index(row, 0, m_model->index(parentRow, 0));
    else
        current = m_model->index(row, 0);
    if (current.isValid())
        m_view->setCurrentIndex(current);
}

void ZEDialogToolSelection::publishRequiredSpace(session_t *session, product_t *products)
{
    const long long required = get_total_size(session, products);
    const long long download = get_total_download_size(session, products) / 1048576;
    publish(session, "TOTAL_REQUIRED_DISK_SPACE", std::to_string(required));
    publish(session, "TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE", std::to_string(download));
    publish(session, "TOTAL_REQUIRED_DISK_SPACE_USER_FRIENDLY", friendlySize(required).toStdString());
    publish(session, "TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE_USER_FRIENDLY", friendlySize(download).toStdString());
}

void ZEDialogToolSelection::publishAvailableSpace(session_t *session)
{
    const std::string installDir = env_string(session, "RASK_INSTALL_DIR");
    const std::string folder = nearestExistingFolder(installDir);
    print_log("ZEDialogToolSelection::updateContents: installdir '%s'", installDir.c_str());
    const QString measured = QString::fromStdString(folder);
    if (!m_spaceMeasured || measured != m_spaceFolder) {
        m_spaceText = freeSpace(folder);
        m_spaceFolder = measured;
        m_spaceMeasured = true;
    }
    bool number = false;
    const long long available = m_spaceText.toLongLong(&number, 10);
    publish(session, "TOTAL_AVAILABLE_DISK_SPACE", number ? m_spaceText.toStdString() : "0");
    publish(session, "TOTAL_AVAILABLE_DISK_SPACE_USER_FRIENDLY", friendlySize(number ? available : 0).toStdString());
}

QString ZEDialogToolSelection::unlistedPartsText()
{
    const QString text = expandText(coreProperty("tool_selection_unlisted_parts"));
    return text.isEmpty() ? QStringLiteral("Parts that are not listed") : text;
}

long long ZEDialogToolSelection::componentRowSize(session_t *session, component_t *component)
{
    return component->dyn_id > 0 && install_condition(session, component) ? component->data : 0;
}

long long ZEDialogToolSelection::productRowSize(session_t *session, product_t *product)
{
    /* what get_total_size counts for the product, so that the rows add up
       to the total: a dependency counts in its own row, not again in the
       row of what needs it */
    long long total = product->selected && !product->installed ? product->data : 0;
    FOR_COMPONENTS (c, product)
        total += componentRowSize(session, c);
    return total;
}

int ZEDialogToolSelection::computeProductAction(component_t *product)
{
    session_t *session = engine.session();
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    const int mode = get_rask_mode(session);
    const int visible = count_visible_components(session, products, product->dyn_id, mode, 1);
    const int installed = count_visible_installed_components(session, products, product->dyn_id, mode, 1);
    const int selected = count_selected_components(session, products, product->dyn_id, mode, 1);
    const bool partial = visible > 0 && selected < visible;
    const bool allInstalled = visible > 0 && installed == visible;
    const bool none = selected <= 0;
    switch (mode) {
    case 1:
        return !allInstalled ? Skip : none ? Keep : partial ? PartiallySelected : Remove;
    case 2:
        if (none)
            return allInstalled ? Remove : Skip;
        if (!allInstalled)
            return partial ? PartiallySelected : Add;
        return Keep;
    case 3:
        return !allInstalled ? Skip : none ? Keep : partial ? PartiallySelected : Add;
    default:
        /* nothing of it is installed or chosen: the install leaves it out */
        return allInstalled ? Keep : none ? Skip : partial ? PartiallySelected : Add;
    }
}

int ZEDialogToolSelection::computeComponentAction(component_t *component)
{
    const bool installed = component->installed != 0, selected = component->selected != 0;
    switch (get_rask_mode(engine.session())) {
    case 1:
        return !installed ? Skip : selected ? Remove : Keep;
    case 2:
        return selected ? (installed ? Keep : Add) : (installed ? Remove : Skip);
    case 3:
        return !installed ? Skip : selected ? Add : Keep;
    default:
        return installed ? Keep : selected ? Add : Skip;
    }
}

int ZEDialogToolSelection::getProdIdByModelIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return -1;
    const int row = index.parent().isValid() ? index.parent().row() : index.row();
    return row >= 0 && row < m_products.size() ? m_products.at(row)->dynId : -1;
}

void ZEDialogToolSelection::setCustomToolTip(QStandardItem *item)
{
    if (item && QFontMetrics(font()).horizontalAdvance(item->text()) > kNameColumnWidth)
        item->setToolTip(item->text());
}

void ZEDialogToolSelection::showDescription(component_t *record, int action)
{
    const QString text = QString::fromUtf8(product_text(record->description));
    m_description.setText(text);
    if (!text.isEmpty())
        m_icon.setPixmap(QPixmap(image(icons_desc[action])));
}

void ZEDialogToolSelection::act(QModelIndex idx, bool change)
{
    m_icon.clear();
    if (!m_model || !idx.isValid())
        return;
    session_t *session = engine.session();
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    if (!products)
        return;
    const QModelIndex first = idx.sibling(idx.row(), 0);
    QStandardItem *item = m_model->itemFromIndex(first);
    const bool checked = item && item->checkState() == Qt::Checked;
    const int productId = getProdIdByModelIndex(idx);
    if (productId == -1)
        return;
    if (!idx.parent().isValid()) {
        if (change)
            set_product_to_install_uninstall(session, products, productId, checked ? 1 : 0);
        if (product_t *product = get_product_by_dyn_id(products, productId)) {
            auto *record = reinterpret_cast<component_t *>(product);
            showDescription(record, computeProductAction(record));
        }
    } else {
        const QList<int> &components = m_products.at(idx.parent().row())->components;
        if (idx.row() >= components.size())
            return;
        const int componentId = components.at(idx.row());
        if (change) {
            select_unselect_component(session, products, productId, componentId, checked ? 1 : 0);
            /* repeated until nothing changes, with the core's bound on the
               passes */
            unselect_invisible_until_stable(session, products);
            /* the product follows its components, as the summary reads it */
            select_unselect_product_if_necessary(products);
        }
        if (product_t *product = get_product_by_dyn_id(products, productId))
            if (component_t *component = get_component_by_dyn_id(&product->components, componentId))
                showDescription(component, computeComponentAction(component));
    }
    if (change) {
        m_ticks = ticksOf(products);
        m_ticksOn = m_entryList;
        emit done();
    }
}

void ZEDialogToolSelection::act_expanded(QModelIndex index)
{
    m_collapsed.removeAll(getProdIdByModelIndex(index));
}

void ZEDialogToolSelection::act_collapsed(QModelIndex index)
{
    const int id = getProdIdByModelIndex(index);
    if (!m_collapsed.contains(id))
        m_collapsed.append(id);
}

void ZEDialogToolSelection::act_itemChanged(QStandardItem *item)
{
    const QModelIndex index = item ? item->index() : QModelIndex();
    if (index.isValid())
        act(index, true);
}

void ZEDialogToolSelection::act_selectionChanged(QItemSelection sel, QItemSelection)
{
    const QModelIndexList indexes = sel.indexes();
    if (!indexes.isEmpty())
        act(indexes.first(), false);
}
