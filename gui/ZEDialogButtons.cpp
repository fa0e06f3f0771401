/* The page's custom buttons: the wizard's own custom buttons show their
   texts and forward their clicks to the page's button controls. */
#include <QWizard>

#include "OVXML.h"
#include "ZEButton.h"
#include "ZEDialog.h"
#include "ZEEdit.h"

void ZEDialog::loadButtons(QDomElement buttons)
{
    const int count = qMin(buttons.childNodes().count(), 3);
    for (int i = 0; i < count; ++i) {
        QDomElement child = OVXMLgetNode(buttons, i);
        auto *button = new ZEButton;
        button->init(OVXMLgetKey(child, QStringLiteral("text")));
        button->initInput(child);
        m_customButtons.insert(6 + i, button);
        m_controls.append(button);
    }
}

void ZEDialog::prepareButtons()
{
    QWizard *wizard = this->wizard();
    for (auto it = m_customButtons.constBegin(); it != m_customButtons.constEnd(); ++it) {
        ZEButton *button = it.value();
        button->initContents();
        button->updateContents();
        if (!wizard)
            continue;
        wizard->setButtonText(static_cast<QWizard::WizardButton>(it.key()), button->QPushButton::text());
        wizard->setOption(static_cast<QWizard::WizardOption>(m_buttonOptions.value(it.key())), true);
    }
}

void ZEDialog::setVisible(bool visible)
{
    QWizardPage::setVisible(visible);
    QWizard *wizard = this->wizard();
    if (!wizard)
        return;
    if (visible) {
        if (!m_customButtons.isEmpty())
            connect(wizard, &QWizard::customButtonClicked, this, &ZEDialog::buttonClick, Qt::UniqueConnection);
        return;
    }
    /* another page never shows this page's buttons */
    for (int option : m_buttonOptions)
        wizard->setOption(static_cast<QWizard::WizardOption>(option), false);
    disconnect(wizard, &QWizard::customButtonClicked, this, &ZEDialog::buttonClick);
}

void ZEDialog::buttonClick(int position)
{
    ZEButton *button = m_customButtons.value(position);
    QWizard *wizard = this->wizard();
    if (!button || !wizard)
        return;
    /* moving on as if Next had been pressed: a page whose controls fail
       their validation never goes forward */
    if (!isComplete())
        return;
    button->click();
    wizard->next();
}
