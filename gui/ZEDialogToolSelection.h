/* The tool-selection object: a tree of the products and their components
   with what will happen to each, built from the core's products list. A tick
   changes the core list through its selection rules; the tree is then built
   again from the list, so the list is the only selection state. Each build
   also publishes the required and the available disk space. */
#ifndef RASK_GUI_ZEDIALOGTOOLSELECTION_H
#define RASK_GUI_ZEDIALOGTOOLSELECTION_H

#include <QItemSelection>
#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QString>

#include "ZEDialogObject.h"
#include "rask/product.h"

class QStandardItem;
class QStandardItemModel;
class QTreeView;

class ZEDialogToolSelection : public ZEDialogObject {
    Q_OBJECT
  public:
    /* What a row's icon says will happen to the item. */
    enum Action { Add = 0, Remove = 1, Keep = 2, Skip = 3, PartiallySelected = 4 };
    static const char *const icons[5];
    static const char *const icons_desc[5];

    /* A top-level row: its product and the components of its child rows,
       in row order. */
    struct Product {
        int dynId = -1;
        QList<int> components;
    };

    ZEDialogToolSelection();
    ~ZEDialogToolSelection() override;

    void initContents() override;
    void updateContents() override;
    /* A choice the run refused (COMPONENTS naming what the suite lacks,
       say) holds Next back on this page, with its line: the loops would
       change nothing. */
    bool validate() override;
    QString whyInvalid() const override;
    /* No taller than its least height: it grows into the room the page
       leaves, so the page fits before it has to scroll. */
    QSize sizeHint() const override;

    /* What a row's size cell counts: what the run writes for the component
       (its own data, dependencies in their own rows), and for a product
       its own data and its components'; the rows add up to
       get_total_size. */
    static long long componentRowSize(session_t *session, component_t *component);
    static long long productRowSize(session_t *session, product_t *product);
    /* The text of the row that counts a product's parts the page does not
       list (tool_selection_unlisted_parts, else a text of its own). */
    static QString unlistedPartsText();

    int computeProductAction(component_t *product);
    int computeComponentAction(component_t *component);
    int getProdIdByModelIndex(const QModelIndex &index) const;
    void setCustomToolTip(QStandardItem *item);

    QTreeView *view() const { return m_view; }
    QStandardItemModel *model() const { return m_model; }
    QLabel *descriptionLabel() { return &m_description; }
    QLabel *iconLabel() { return &m_icon; }
    /* what the tree leaves out as its package file is missing */
    QLabel *missingLabel() { return &m_missing; }

  signals:
    void done();

  public slots:
    void act(QModelIndex idx, bool change = true);
    void act_expanded(QModelIndex index);
    void act_collapsed(QModelIndex index);
    void act_itemChanged(QStandardItem *item);
    void act_selectionChanged(QItemSelection sel, QItemSelection unsel);
    /* the wizard moved to another page */
    void act_currentIdChanged(int id);

  private:
    void buildRows(session_t *session, product_t *products);
    void restoreView(int row, int parentRow);
    void publishRequiredSpace(session_t *session, product_t *products);
    void publishAvailableSpace(session_t *session);
    void showDescription(component_t *record, int action);
    /* The user's ticks, kept over Back and Next: taken again on an entry
       whose fresh list is what the ticks were made on (the same edition,
       folder and rules), dropped once it is another. */
    void keepTicks(session_t *session, product_t *products);

    QTreeView *m_view = nullptr;
    QStandardItemModel *m_model = nullptr;
    QList<Product *> m_products;
    QList<int> m_collapsed;
    QLabel m_description;
    QLabel m_icon;
    QLabel m_missing;
    /* the free space found at the last measurement, and where: measured once
       per page entry (again once the wizard has left the page) and again only when the
       folder measured changes */
    bool m_spaceMeasured = false;
    QString m_spaceFolder;
    QString m_spaceText;
    /* the ticks the user made (component by its abbreviation), the list as
       the rules gave it when they were made, and as it came on this entry */
    bool m_entered = false;
    QMap<QByteArray, bool> m_ticks;
    QByteArray m_ticksOn;
    QByteArray m_entryList;
};

#endif
