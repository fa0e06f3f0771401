#include "ZEChoice.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>

#include "ZEEngine.h"

ZERadioButton::ZERadioButton(QWidget *parent) : QRadioButton(parent)
{
}

void ZERadioButton::init(QString text, QString checked)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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
    if (!keep.isEmpty()) {
        const QString mine = value.isEmpty() ? QStringLiteral("1") : value;
        const QString now = coreProperty(keep.toUtf8().constData());
        /* the flow set the property since the button last looked (the
           records of a folder typed on the page tell the installed
           edition): the page shows the flow's value, not its own older one */
        const bool moved = m_looked && now != m_seen;
        if (moved && now == mine)
            setChecked(true);
        m_seen = now;
        m_looked = true;
        if (isChecked() && !(moved && now != mine)) {
            writeKeep(mine);
            m_seen = mine;
        }
    }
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

QSize ZERadioButton::minimumSizeHint() const
{
    QSize hint = QRadioButton::minimumSizeHint();
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString &word : QAbstractButton::text().split(QRegularExpression(QStringLiteral("\\s+"))))
        widest = qMax(widest, metrics.horizontalAdvance(word));
    const int mark = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this) +
                     style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
    hint.setWidth(qMin(hint.width(), mark + widest + 10));
    return hint;
}

void ZERadioButton::resizeEvent(QResizeEvent *event)
{
    QRadioButton::resizeEvent(event);
    /* wrapped again at the width the layout gave (the same text changes
       nothing, so this settles) */
    if (!text.isEmpty())
        setText(wrapped(expandText(text)));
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
