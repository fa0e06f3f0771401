#include "ZEChoice.h"

#include <QFontMetrics>
#include <QStringList>

#include "ZEEngine.h"

ZERadioButton::ZERadioButton(QWidget *parent) : QRadioButton(parent)
{
}

void ZERadioButton::init(QString text, QString checked)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    this->text = text;
    this->checked = checked;
}

void ZERadioButton::initContents()
{
    updateContents();
}

void ZERadioButton::updateContents()
{
    ZEControl::updateContents();
    /* before the initial check: the checked button writes from its second
       update on, and entering the page runs two */
    if (!keep.isEmpty() && isChecked())
        writeKeep(value.isEmpty() ? QStringLiteral("1") : value);
    if (!text.isEmpty())
        setText(wrapped(expandText(text)));
    setEnabled(enabledRule());
    applyInitialCheck(this, checked);
}

QString ZERadioButton::wrapped(const QString &shown) const
{
    const QStringList words = shown.split(QLatin1Char(' '));
    const QFontMetrics metrics(font());
    QStringList lines;
    for (int i = 0; i < words.size();) {
        QString line = words.at(i++);
        while (i < words.size() &&
               metrics.horizontalAdvance(line + QLatin1Char(' ') + words.at(i)) + 10 < width())
            line += QLatin1Char(' ') + words.at(i++);
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

bool ZERadioButton::validate()
{
    return checkableValid(isChecked());
}

ZECheckBox::ZECheckBox(QWidget *parent) : QCheckBox(parent)
{
}

void ZECheckBox::init(QString text, QString checked)
{
    this->text = text;
    this->checked = checked;
}

void ZECheckBox::initContents()
{
    updateContents();
}

void ZECheckBox::updateContents()
{
    updateSwitch(this, text, checked);
}

bool ZECheckBox::validate()
{
    return checkableValid(isChecked());
}
