/* The page's custom buttons: the wizard's own custom buttons show their
   texts and forward their clicks to the page's button controls. */
#include <QSet>
#include <QWizard>

#include <algorithm>

#include "OVXML.h"
#include "ZEButton.h"
#include "ZEDialog.h"
#include "ZEEdit.h"

namespace {

/* The letter Alt takes in a text ("&Next >" is n), or none. */
QChar altLetter(const QString &text)
{
    for (int i = 0; i + 1 < text.size(); ++i)
        if (text.at(i) == QLatin1Char('&')) {
            if (text.at(i + 1) != QLatin1Char('&'))
                return text.at(i + 1).toLower();
            ++i;
        }
    return QChar();
}

} // namespace

QString ZEDialog::withAltLetter(const QString &text, QWizard::WizardButton which) const
{
    if (!altLetter(text).isNull())
        return text;
    /* the letters of the window's other buttons and of the page's own */
    QSet<QChar> taken;
    if (QWizard *wizard = this->wizard()) {
        QList<QWizard::WizardButton> shown = {QWizard::BackButton, QWizard::CancelButton};
        if (which != QWizard::NextButton)
            shown.append(QWizard::NextButton);
        if (isFinalPage() || wizard->testOption(QWizard::HaveFinishButtonOnEarlyPages))
            shown.append(QWizard::FinishButton);
        if (wizard->testOption(QWizard::HaveHelpButton))
            shown.append(QWizard::HelpButton);
        for (QWizard::WizardButton other : shown)
            taken.insert(altLetter(wizard->buttonText(other)));
    }
    for (auto it = m_customButtons.constBegin(); it != m_customButtons.constEnd(); ++it)
        if (it.key() != which)
            taken.insert(altLetter(m_buttonTexts.value(it.key())));
    for (ZEControl *control : m_controls)
        if (auto *button = dynamic_cast<QAbstractButton *>(control->widget()))
            if (!m_customButtons.values().contains(dynamic_cast<ZEButton *>(control)))
                taken.insert(altLetter(button->text()));
    /* a word's first letter first, then any letter or digit */
    for (bool wordStart : {true, false})
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('&')) {
                ++i;
                continue;
            }
            if (!text.at(i).isLetterOrNumber() || taken.contains(text.at(i).toLower()))
                continue;
            if (wordStart && i > 0 && text.at(i - 1).isLetterOrNumber())
                continue;
            return text.left(i) + QLatin1Char('&') + text.mid(i);
        }
    return text;
}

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

void ZEDialog::labelOwnButtons()
{
    /* the custom buttons in their order on the window, then the commit
       text, each given its Alt letter */
    m_buttonTexts.clear();
    QList<int> positions = m_customButtons.keys();
    std::sort(positions.begin(), positions.end());
    for (int position : positions) {
        const auto which = static_cast<QWizard::WizardButton>(position);
        m_buttonTexts.insert(position, withAltLetter(m_customButtons.value(position)->QPushButton::text(), which));
        if (QWizard *wizard = this->wizard())
            wizard->setButtonText(which, m_buttonTexts.value(position));
    }
    if (!m_commitText.isEmpty())
        setButtonText(QWizard::NextButton, withAltLetter(expandText(m_commitText), QWizard::NextButton));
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
