/* The page layout builder: rows, columns and the controls of a dialog's
   layout element. Controls come later; for now a layout shows nothing. */
#include <QBoxLayout>

#include "ZEDialog.h"

template <class Layout> void ZEDialog::processNode(QDomElement, Layout *)
{
}

template void ZEDialog::processNode<QVBoxLayout>(QDomElement, QVBoxLayout *);
template void ZEDialog::processNode<QHBoxLayout>(QDomElement, QHBoxLayout *);
