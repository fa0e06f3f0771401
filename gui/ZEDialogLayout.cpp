/* The page layout builder: rows, columns and the controls of a dialog's
   layout element. Every control is registered with the page in document
   order (depth first) and its change signal starts a binding pass. */
#include <QBoxLayout>
#include <QStringList>

#include "OVXML.h"
#include "ZEButton.h"
#include "ZEChoice.h"
#include "ZEDialog.h"
#include "ZEDialogObject.h"
#include "ZEEdit.h"
#include "ZELabel.h"
#include "ZEStep.h"
#include "seq_vocab.h"

namespace {

QString attribute(const QDomElement &element, const char *name)
{
    return OVXMLgetKey(element, QString::fromLatin1(name));
}

// Maps the row's align text to a Qt flag; any other text, including an absent attribute, gives the
// empty alignment, so the caller leaves the row's own alignment unset (for example "middle"
// changes nothing).
Qt::Alignment rowAlignment(const QString &align)
{
    if (align == QLatin1String("left"))
        return Qt::AlignLeft;
    if (align == QLatin1String("right"))
        return Qt::AlignRight;
    if (align == QLatin1String("top"))
        return Qt::AlignTop;
    if (align == QLatin1String("bottom"))
        return Qt::AlignBottom;
    if (align == QLatin1String("center"))
        return Qt::AlignCenter;
    return Qt::Alignment();
}

/* The attributes an element of a layout is read for, from the core's table
   of the pages' words (which the packaging mode checks pages against). */
QStringList knownAttributes(const QString &name)
{
    // When the table has no entry for the name, the list stays empty and every attribute of that
    // element is then reported as unknown.
    std::vector<std::string> words;
    seq_vocab_attributes(SEQ_VOCAB_GRAPHICAL_MODULE, name.toStdString(), &words);
    QStringList known;
    for (const std::string &word : words)
        known.append(QString::fromStdString(word));
    return known;
}

} // namespace

// Returns false only for an element the core's table does not accept within a column, so the
// caller skips it; unknown attributes are only reported and the element is still built. Without a
// step no message is given, but the result is the same.
bool ZEDialog::checkLayoutElement(const QDomElement &element) const
{
    const QString name = element.tagName();
    const QString where = QStringLiteral(" (line %1) of page ").arg(element.lineNumber()) + attr(QStringLiteral("call"));
    if (!element.isNull() && !seq_vocab_holds(SEQ_VOCAB_GRAPHICAL_MODULE, "column", name.toStdString())) {
        if (step())
            step()->tellMistake(QStringLiteral("the layout builder does not know the element <") + name +
                                QStringLiteral(">") + where + QStringLiteral("; it is left out"));
        return false;
    }
    const QDomNamedNodeMap attributes = element.attributes();
    const QStringList known = knownAttributes(name);
    for (int i = 0; i < attributes.count(); ++i) {
        const QString key = attributes.item(i).nodeName();
        if (!known.contains(key) && step())
            step()->tellMistake(QStringLiteral("the layout builder does not know the attribute ") + key +
                                QStringLiteral(" of <") + name + QStringLiteral(">") + where +
                                QStringLiteral("; it is not read"));
    }
    return true;
}

// Builds the children of one layout element into the given Qt layout, recursing for each row
// (horizontal) and column (vertical).
template <class Layout> void ZEDialog::processNode(QDomElement element, Layout *layout)
{
    for (const QDomElement &child : OVXMLgetNodes(element)) {
        const QString name = child.tagName();
        if (child.isNull() || !checkLayoutElement(child))
            continue;
        ZEControl *control = nullptr;
        QWidget *widget = nullptr;
        // Rows and columns are containers only: they are added with no stretch, filled by the
        // recursive call, and never registered as controls, so m_controls holds just the leaf
        // controls, depth first.
        if (name == QLatin1String("row")) {
            auto *row = new QHBoxLayout;
            Qt::Alignment align = rowAlignment(attribute(child, "align"));
            if (align)
                row->setAlignment(align);
            layout->addLayout(row, 0);
            processNode(child, row);
            continue;
        }
        if (name == QLatin1String("column")) {
            auto *column = new QVBoxLayout;
            layout->addLayout(column, 0);
            processNode(child, column);
            continue;
        }
        if (name == QLatin1String("object")) {
            ZEDialogObject *object =
                ZEDialogObject::create(this, attribute(child, "type"), attribute(child, "source"));
            // A type the object factory cannot create is left out silently; the loop goes on with
            // the next child.
            if (!object)
                continue;
            control = object;
            widget = object;
        } else if (name == QLatin1String("label")) {
            auto *label = new ZELabel;
            label->setText(attribute(child, "text"));
            label->setImage(attribute(child, "image"));
            label->setWordWrap(attribute(child, "wrap") == QLatin1String("1"));
            control = label;
            widget = label;
        } else if (name == QLatin1String("text")) {
            auto *text = new ZEText;
            text->init(attribute(child, "text"));
            control = text;
            widget = text;
        } else if (name == QLatin1String("edit")) {
            auto *edit = new ZEEdit;
            edit->init(attribute(child, "text"), attribute(child, "password"));
            // Each change makes the wizard ask the page again whether it is complete, so the Next
            // button follows the controls' values.
            connect(edit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
            control = edit;
            widget = edit;
        } else if (name == QLatin1String("radio")) {
            auto *radio = new ZERadioButton;
            radio->init(attribute(child, "text"), attribute(child, "checked"));
            connect(radio, &QAbstractButton::clicked, this, &QWizardPage::completeChanged);
            control = radio;
            widget = radio;
        } else if (name == QLatin1String("checkbox")) {
            auto *box = new ZECheckBox;
            box->init(attribute(child, "text"), attribute(child, "checked"));
            connect(box, &QAbstractButton::clicked, this, &QWizardPage::completeChanged);
            control = box;
            widget = box;
        } else if (name == QLatin1String("browse")) {
            auto *browse = new ZEBrowseButton;
            browse->init(attribute(child, "text"));
            browse->setType(attribute(child, "type"));
            browse->setInput(attribute(child, "default_input"));
            /* an absent attribute gives the empty filter, not the default */
            QString filter = attribute(child, "filter");
            browse->setFilter(filter.isNull() ? QLatin1String("") : filter);
            browse->initInput(child);
            connect(browse, &ZEBrowseButton::pathUpdated, this, &QWizardPage::completeChanged);
            control = browse;
            widget = browse;
        } else if (name == QLatin1String("toggle")) {
            auto *toggle = new ZEToggleButton;
            toggle->init(attribute(child, "text"), attribute(child, "checked"));
            toggle->initInput(child);
            /* QAbstractButton's clicked(bool): ZEButton's own clicked hides it */
            connect(toggle, &QAbstractButton::clicked, this, &QWizardPage::completeChanged);
            control = toggle;
            widget = toggle;
        } else {
            continue;
        }
        // The widget goes into the layout and the control into m_controls before its input and
        // font are read from the element, in that order for every leaf control.
        layout->addWidget(widget, 0);
        m_controls.append(control);
        control->initInput(child);
        control->initFont(child);
    }
}

// The template is defined in this file, so these two explicit instantiations, the only layout
// types the recursion uses, let other translation units link against it.
template void ZEDialog::processNode<QVBoxLayout>(QDomElement, QVBoxLayout *);
template void ZEDialog::processNode<QHBoxLayout>(QDomElement, QHBoxLayout *);
