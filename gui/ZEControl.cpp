/*
 * Shared behaviour of a page's controls. initInput and initFont copy a control's attributes from
 * its dialog element into string fields. updateContents applies the font and tooltip ones once,
 * then shows or hides the widget by its condition. updateSwitch builds a button's update on top of
 * that: its text, the enabled rule, the first check, and writing the value into the session
 * property named by keep. Mistakes go to the enclosing page's step, or else straight to the
 * session.
 */
#include "ZEControl.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include "OVXML.h"
#include "ZEAction.h"
#include "ZEDialog.h"
#include "ZEEngine.h"
#include "ZEStep.h"
#include "rask/condition.h"
#include "rask/env.h"
#include "seq.h"

// addRef hands out this counter as text; clearRef, which ZEDialog::load calls, restarts it at zero
// for each page.
int g_ctrlId = 0;

namespace {

QString attribute(const QDomElement &element, const char *name)
{
    return OVXMLgetKey(element, QString::fromLatin1(name));
}

/* The one child element of a node, or a null element when the node has any
   other child (a comment or a second element switches the binding off). */
QDomElement onlyChild(const QDomElement &element, const char *name)
{
    if (element.childNodes().count() != 1)
        return QDomElement();
    QDomElement child = OVXMLgetNode(element, 0);
    return child.tagName() == QLatin1String(name) ? child : QDomElement();
}

} // namespace

void ZEControl::initContents()
{
    updateContents();
}

void ZEControl::updateContents()
{
    QWidget *w = widget();
    if (!w)
        return;
    // Each font attribute is emptied once applied, because the page's completeness check calls
    // updateContents again and again; without that, small would shrink the font one more point on
    // every check.
    if (bold == QLatin1String("1")) {
        QFont font = w->font();
        font.setWeight(QFont::Bold);
        w->setFont(font);
        bold = QLatin1String("");
    }
    if (italic == QLatin1String("1")) {
        QFont font = w->font();
        font.setItalic(true);
        w->setFont(font);
        italic = QLatin1String("");
    }
    if (small == QLatin1String("1")) {
        QFont font = w->font();
        font.setPointSize(font.pointSize() - 1);
        w->setFont(font);
        small = QLatin1String("");
    }
    if (!tooltip.isEmpty()) {
        w->setToolTip(expandText(tooltip));
        tooltip = QLatin1String("");
    }
    // A failed condition returns before show, so the widget reappears on a later update once the
    // condition holds.
    if (!condition.isEmpty() && !conditionHolds(condition)) {
        w->hide();
        return;
    }
    /* a page's custom button has no parent and is never shown itself */
    if (w->parentWidget())
        w->show();
}

bool ZEControl::validate()
{
    return true;
}

void ZEControl::initInput(QDomElement element)
{
    // These three are read even without an input child; the input and validation parts are read
    // only when each is its parent's sole child.
    readonly = attribute(element, "readonly");
    enabled = attribute(element, "enabled");
    condition = attribute(element, "condition");
    QDomElement input = onlyChild(element, "input");
    if (input.isNull())
        return;
    keep = attribute(input, "keep");
    value = attribute(input, "value");
    QDomElement validation = onlyChild(input, "validation");
    if (validation.isNull())
        return;
    type = attribute(validation, "type");
    list = attribute(validation, "list");
    check = attribute(validation, "check");
    pattern = attribute(validation, "pattern");
    key = attribute(validation, "key");
    validationValue = attribute(validation, "value");
    // The filter is kept only when the check text contains "file"; any other check leaves it
    // empty.
    filter = check.contains(QLatin1String("file")) ? attribute(validation, "filter") : QLatin1String("");
}

void ZEControl::initFont(QDomElement element)
{
    bold = attribute(element, "bold");
    italic = attribute(element, "italic");
    small = attribute(element, "small");
    rich = attribute(element, "rich");
    tooltip = attribute(element, "tooltip");
}

QString ZEControl::addRef()
{
    // Post-increment: the first call after clearRef returns "0", the next "1".
    return QString::number(g_ctrlId++);
}

void ZEControl::clearRef()
{
    g_ctrlId = 0;
}

QWidget *ZEControl::widget()
{
    return dynamic_cast<QWidget *>(this);
}

bool ZEControl::enabledRule() const
{
    if (enabled == QLatin1String("0"))
        return false;
    return conditionHolds(enabled);
}

bool ZEControl::readOnlyRule() const
{
    // Empty means editable, "1" means read-only, and any other text is evaluated as a condition.
    if (readonly.isEmpty())
        return false;
    if (readonly == QLatin1String("1"))
        return true;
    return conditionHolds(readonly);
}

void ZEControl::applyInitialCheck(QAbstractButton *button, QString &checked)
{
    if (checked.isEmpty())
        return;
    // Any text other than "1" checks the button only if it holds as a condition. Emptying it stops
    // later updates from undoing the user's clicks.
    button->setChecked(checked == QLatin1String("1") || conditionHolds(checked));
    checked = QLatin1String("");
}

void ZEControl::applySwitchValue(bool checked)
{
    if (keep.isEmpty())
        return;
    QString written = QLatin1String("");
    // With value "yes:no", checked writes "yes" and unchecked writes "no". With "yes" and no
    // colon, unchecked writes an empty string. With no value at all, checked writes "1" and
    // unchecked writes an empty string.
    if (!value.isEmpty()) {
        int colon = value.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            written = checked ? value.left(colon) : value.mid(colon + 1);
        else if (checked)
            written = value;
    } else if (checked) {
        written = QStringLiteral("1");
    }
    writeKeep(written);
}

void ZEControl::updateSwitch(QAbstractButton *button, const QString &text, QString &checked)
{
    // The base update may hide the widget, but it does not stop this one, so a hidden switch still
    // writes its value.
    ZEControl::updateContents();
    if (!text.isEmpty())
        button->setText(expandText(text));
    button->setEnabled(enabledRule());
    // The first check comes before the write, so the first value written already follows the
    // document's checked text.
    applyInitialCheck(button, checked);
    applySwitchValue(button->isChecked());
}

bool ZEControl::checkableValid(bool checked) const
{
    // No type means valid. A list of "1" accepts a checked box and "0" an unchecked one. Otherwise
    // only type "var" can pass.
    if (type.isEmpty())
        return true;
    if (checked && list == QLatin1String("1"))
        return true;
    if (!checked && list == QLatin1String("0"))
        return true;
    if (type != QLatin1String("var"))
        return false;
    char *name = toChar(key);
    bool valid;
    if (!validationValue.isEmpty()) {
        char *current = env_get_string(engine.session(), name);
        // An unset property gives null here and counts as invalid.
        valid = current && fromCore(current) == validationValue;
        free(current);
    } else {
        valid = env_exists(engine.session(), name) || conditionHolds(key);
    }
    free(name);
    return valid;
}

void ZEControl::writeKeep(const QString &text) const
{
    if (keep.isEmpty())
        return;
    char *name = toChar(keep);
    // A null text is written as an empty string.
    char *raw = toChar(text.isNull() ? QLatin1String("") : text);
    env_set_string(engine.session(), name, raw);
    free(name);
    free(raw);
}

ZEStep *ZEControl::pageStep(QString *where)
{
    QWidget *w = widget();
    // The nearest ZEDialog ancestor gives the step. A page with a call attribute prefixes messages
    // with "page <call>: ".
    for (QWidget *up = w ? w->parentWidget() : nullptr; up; up = up->parentWidget())
        if (auto *page = dynamic_cast<ZEDialog *>(up)) {
            /* a built-in page (the installation page) calls no dialog:
               the step the caller names is where it is */
            const QString call = page->attr(QStringLiteral("call"));
            *where = call.isEmpty() ? QString() : QStringLiteral("page ") + call + QStringLiteral(": ");
            return page->step();
        }
    return nullptr;
}

void ZEControl::tellMistake(const QString &what)
{
    QString where;
    if (ZEStep *step = pageStep(&where))
        step->tellMistake(where + what);
    else
        seq_tell_mistake((QStringLiteral("Warning: ") + what).toStdString());
}

void ZEControl::stopOnMistake(const QString &what)
{
    QString where;
    if (ZEStep *step = pageStep(&where))
        step->stopOnMistake(where + what);
    else
        seq_fail_run(engine.session(), (QStringLiteral("Error: ") + what).toUtf8().toStdString());
}
