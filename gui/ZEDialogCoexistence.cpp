#include "ZEDialogCoexistence.h"

#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ZEEngine.h"
#include "rask/coex.h"
#include "rask/env.h"

namespace {

struct Group {
    const char *heading;
    const char *lines;    /* one item per line, as shown */
    const char *numbered; /* the same items with their choice numbers and ticks */
    const char *fallback; /* the heading when the package gives none */
};
const Group kGroups[] = {
    {"COEX_TEXT_FORBIDDEN", "COEX_LIST_FRB_RAW", nullptr,
     "This software cannot stay beside what is installed; it is removed before the install:"},
    {"COEX_TEXT_REQUIRED", "COEX_LIST_REQ_RAW", nullptr, "This software is removed before the install:"},
    {"COEX_TEXT_OPTIONAL_SKIP", "COEX_LIST_OPT_RAW_SKIP", "COEX_LIST_OPT_SKIP",
     "Ticked, this software is removed too; unticked, what needs it is left out:"},
    {"COEX_TEXT_OPTIONAL", "COEX_LIST_OPT_RAW", "COEX_LIST_OPT", "Ticked, this software is removed too:"},
};

/* The non-empty lines of a list property. */
QStringList listLines(const char *property)
{
    return coreProperty(property).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/* A group is shown whenever it lists something, whatever its heading
   property says: what the page removes is never hidden. */
bool shown(const Group &group)
{
    return !listLines(group.lines).isEmpty();
}

/* The heading of the dialog's texts (coex_diag_show), else one of its own. */
QString heading(const Group &group)
{
    const QString text = coreProperty(group.heading);
    return text.trimmed().isEmpty() ? QString::fromUtf8(group.fallback) : text;
}

} // namespace

ZEDialogCoexistence::ZEDialogCoexistence() : m_tree(new QTreeWidget(this))
{
    m_tree->setColumnCount(1);
    m_tree->setHeaderHidden(true);
    m_tree->setContextMenuPolicy(Qt::NoContextMenu);
    m_tree->setWordWrap(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    /* the page keeps its controls at the top: the list asks for the room
       its lines need, and scrolls only when the page has less */
    m_tree->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    connect(m_tree, &QTreeWidget::itemChanged, this, &ZEDialogCoexistence::act);
}

void ZEDialogCoexistence::initContents()
{
    if (m_tree->topLevelItemCount() > 0)
        return;
    m_tree->clear();
    m_choices.clear();
    QList<QTreeWidgetItem *> groups;
    for (const Group &group : kGroups) {
        if (!shown(group))
            continue;
        auto *head = new QTreeWidgetItem(QStringList(heading(group)));
        head->setFlags(Qt::ItemIsEnabled);
        for (const QString &text : listLines(group.lines)) {
            auto *line = new QTreeWidgetItem(head, QStringList(text.trimmed()));
            if (group.numbered) {
                /* ticked by the user, never edited: the text is the item's
                   name, not an answer */
                line->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                line->setCheckState(0, Qt::Unchecked);
                m_choices.append(line);
            } else {
                line->setFlags(Qt::ItemIsEnabled);
            }
        }
        groups.append(head);
    }
    m_tree->insertTopLevelItems(0, groups);
    m_tree->expandAll();
    showCoreSelection();
}

void ZEDialogCoexistence::updateContents()
{
}

void ZEDialogCoexistence::act(QTreeWidgetItem *item, int)
{
    /* COEX_CHOICES numbers the tickable lines in the order they are shown;
       a missing one is a single empty piece, which the core ignores */
    const QStringList choices = coreProperty("COEX_CHOICES").split(QLatin1Char(';'), Qt::KeepEmptyParts);
    const int position = m_choices.indexOf(item);
    if (position < 0 || position >= choices.size())
        return;
    session_t *session = engine.session();
    /* a missing piece is the empty text, never a null one, so an older
       HANDLE cannot stand in for it */
    env_set_string(session, "HANDLE", choices.at(position).toUtf8().constData());
    coex_diag_update(session);
    showCoreSelection();
}

void ZEDialogCoexistence::showCoreSelection()
{
    /* the numbered lists hold one line per item in the order of the tickable
       lines, each with "[x]" when the item is chosen for removal */
    QStringList ticks;
    for (const Group &group : kGroups)
        if (group.numbered && shown(group))
            ticks += listLines(group.numbered);
    const QSignalBlocker quiet(m_tree);
    for (int i = 0; i < m_choices.size() && i < ticks.size(); ++i) {
        const QString &line = ticks.at(i);
        const bool chosen = line.mid(line.indexOf(QLatin1Char('[')), 3) == QLatin1String("[x]");
        m_choices.at(i)->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
    }
}
