/* The summary object: a table of what the run will do (the install
   location, the chosen products and components with their sizes, the install
   mode, the space needed and the download volume), read from the products
   list and the properties each time the page is entered or checked, and a
   read-only box for the package's own product information. */
#ifndef RASK_GUI_ZEDIALOGSUMMARY_H
#define RASK_GUI_ZEDIALOGSUMMARY_H

#include <QString>

#include "ZEDialogObject.h"

class QTableWidget;
class QTableWidgetItem;
class QTextEdit;

class ZEDialogSummary : public ZEDialogObject {
    Q_OBJECT
  public:
    ZEDialogSummary();

    void initContents() override;
    void updateContents() override;
    /* No taller than its least height: it grows into the room the page
       leaves, so the page fits before it has to scroll. */
    QSize sizeHint() const override;

    void setCustomToolTip(QTableWidgetItem *item);

    QTableWidget *table() const { return m_table; }
    QTextEdit *productInfo() const { return m_productInfo; }

  private:
    /* Appends a row: the text in the first column and, when size is not
       null, the size in the second. */
    void addRow(const QString &text, bool bold = false, const QString &size = QString());
    void addEmptyRow();
    void buildRows();
    void finishRows();
    /* One line a row, more for a row whose text its column cannot hold. */
    void fitRowHeights();

    QTableWidget *m_table;
    QTextEdit *m_productInfo;
    QString m_shownProductInfo;
};

#endif
