#include "ZEEdit.h"

#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>

#include "ZEEngine.h"
#include "env.h"

ZEEdit::ZEEdit(QWidget *parent) : QLineEdit(parent)
{
    if (accessibleName().isEmpty())
        setAccessibleName(QStringLiteral("ctrl") + addRef());
}

void ZEEdit::init(QString text, QString password)
{
    this->text = text;
    if (password == QLatin1String("1"))
        setEchoMode(QLineEdit::Password);
}

void ZEEdit::initContents()
{
    updateContents();
}

void ZEEdit::updateContents()
{
    ZEControl::updateContents();
    /* while the user works in the field, updates leave its content alone */
    if (!text.isEmpty() && !hasFocus())
        setText(expandText(text));
    setReadOnly(readOnlyRule());
    setEnabled(enabledRule());
    if (type == QLatin1String("mask") && inputMask().isEmpty())
        setInputMask(pattern);
}

void ZEEdit::store(bool finalValue)
{
    if (keep.isEmpty())
        return;
    if (echoMode() != QLineEdit::Password) {
        writeKeep(QLineEdit::text());
        return;
    }
    char *name = toChar(keep);
    char *raw = toChar(QLineEdit::text());
    env_set_secret(engine.session(), name, raw, finalValue);
    free(name);
    free(raw);
}

void ZEEdit::sealSecrets(const QList<ZEControl *> &controls)
{
    for (ZEControl *control : controls) {
        auto *edit = dynamic_cast<ZEEdit *>(control);
        if (edit && edit->isEnabled() && edit->echoMode() == QLineEdit::Password)
            edit->store(true);
    }
}

bool ZEEdit::validate()
{
    /* written on every pass, whatever the checks decide */
    store(false);
    if (type.isEmpty())
        return true;
    if (enabled == QLatin1String("0"))
        return true;
    const QString content = QLineEdit::text();
    if (type == QLatin1String("path")) {
        if (check.contains(QLatin1String("dir")) && !content.isEmpty()) {
            QFileInfo info(content);
            if (info.isDir() && info.isReadable())
                return true;
        }
        if (check.contains(QLatin1String("file")) && !content.isEmpty()) {
            QFile file(content);
            if (QFileInfo(content).isFile() && file.open(QIODevice::ReadOnly))
                return true;
        }
        if (check.contains(QLatin1String("empty")) && content.isEmpty())
            return true;
        return false;
    }
    if (type == QLatin1String("mask"))
        return hasAcceptableInput();
    if (type == QLatin1String("pattern")) {
        /* a pattern that does not compile matches nothing */
        QRegExp expression(pattern, Qt::CaseSensitive, QRegExp::RegExp);
        return expression.isValid() && expression.indexIn(content) >= 0;
    }
    return false;
}
