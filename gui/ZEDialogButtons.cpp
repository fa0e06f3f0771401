/* The page's custom buttons: the wizard's own custom buttons show their
   texts and forward their clicks. Button controls come later; for now a page
   has none. */
#include <QWizard>

#include "ZEDialog.h"

void ZEDialog::loadButtons(QDomElement)
{
}

void ZEDialog::prepareButtons()
{
}

void ZEDialog::setVisible(bool visible)
{
    QWizardPage::setVisible(visible);
    if (!visible && wizard()) {
        /* another page never shows this page's buttons */
        for (int option : m_buttonOptions)
            wizard()->setOption(static_cast<QWizard::WizardOption>(option), false);
    }
}

void ZEDialog::buttonClick(int)
{
}
