/*
 * Binds a page's one-line field to a property: updateContents shows the expanded text and applies
 * the rules, store writes the typed value under the property named by keep, and validate and
 * whyInvalid judge the content and word the refusal. Password fields are written through the
 * secret setter instead, and sealSecrets gives them their final write when the page is left
 * forward.
 */
#include "ZEEdit.h"

#include <stdlib.h>

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>

#include "ZEEngine.h"
#include "env.h"
#include "pattern.h"
#include "seq.h"
#include "silent.h"

ZEEdit::ZEEdit(QWidget *parent) : QLineEdit(parent)
{
    // A field only gets a generated name when none was set, so a name given beforehand stands.
    if (accessibleName().isEmpty())
        setAccessibleName(QStringLiteral("ctrl") + addRef());
}

void ZEEdit::init(QString text, QString password)
{
    this->text = text;
    // Only the exact string "1" turns on password echo; any other value leaves the field plain.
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
    // The mask is set only while the field has none, so later updates never replace it.
    if (type == QLatin1String("mask") && inputMask().isEmpty())
        setInputMask(expandText(pattern));
}

void ZEEdit::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers held = event->modifiers();
    // Alt with Ctrl held, or a key that yields no text, still goes to the line edit; only a plain
    // Alt combination is ignored, which lets the event pass on to the parent.
    if ((held & Qt::AltModifier) && !(held & Qt::ControlModifier) && !event->text().isEmpty()) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ZEEdit::store(bool finalValue)
{
    if (keep.isEmpty())
        return;
    // A plain field writes through writeKeep; only a password field reaches env_set_secret below.
    if (echoMode() != QLineEdit::Password) {
        /* a word of a key that takes a few is kept as the engine spells it */
        std::string canonical;
        // An empty refusal means the engine accepted the value, so its canonical spelling is
        // written; a refused value is written as typed, so what the user entered is kept.
        if (silent_entry_refusal(engine.session(), keep.toStdString(), QLineEdit::text().toUtf8().toStdString(),
                                 &canonical)
                .empty())
            writeKeep(QString::fromUtf8(canonical.c_str()));
        else
            writeKeep(QLineEdit::text());
        return;
    }
    // toChar returns copies the caller owns, so both are freed after the secret is set.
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
        // Disabled password fields are skipped and keep only what validate last stored with
        // finalValue false.
        if (edit && edit->isEnabled() && edit->echoMode() == QLineEdit::Password)
            edit->store(true);
    }
}

bool ZEEdit::validate()
{
    /* written on every pass, whatever the checks decide */
    store(false);
    // A disabled field passes every check, but its value was already stored above.
    if (enabled == QLatin1String("0"))
        return true;
    // The engine's refusal is checked before any type check, so a refused value fails whatever its
    // type.
    if (!entryRefusal().isEmpty())
        return false;
    if (type.isEmpty())
        return true;
    const QString content = QLineEdit::text();
    if (type == QLatin1String("path"))
        return seq_path_takes(check.toUtf8().constData(), content.toUtf8().toStdString(), true);
    if (type == QLatin1String("mask"))
        return hasAcceptableInput();
    if (type == QLatin1String("pattern")) {
        /* the console's dialect and engine: POSIX extended, linear time. A
           pattern the helper refuses matches nothing: the package's mistake
           ends the run, as on the console, before an answer is lost. */
        const QByteArray raw = pattern.toUtf8();
        std::string refusal;
        auto compiled = seq_field_pattern(engine.session(), raw.constData(),
                                          (keep.isEmpty() ? accessibleName() : keep).toStdString(), &refusal);
        if (!compiled) {
            if (m_toldPattern != refusal) {
                m_toldPattern = refusal;
                stopOnMistake(QString::fromStdString(refusal));
            }
            return false;
        }
        return pattern_search(*compiled, content.toUtf8().constData());
    }
    // A type other than the four handled here never validates.
    return false;
}


QString ZEEdit::entryRefusal() const
{
    if (keep.isEmpty() || echoMode() == QLineEdit::Password)
        return QString();
    const std::string refused =
        silent_entry_refusal(engine.session(), keep.toStdString(), QLineEdit::text().toUtf8().toStdString());
    if (refused.empty())
        return QString();
    QString line = QString::fromUtf8(refused.c_str());
    // The engine's line is made into a sentence, e.g. "folder is empty" becomes "Folder is
    // empty.".
    return line.left(1).toUpper() + line.mid(1) + QStringLiteral(".");
}

QString ZEEdit::whyInvalid() const
{
    if (enabled != QLatin1String("0"))
        if (QString refused = entryRefusal(); !refused.isEmpty())
            return refused;
    // The checks run in the same order as in validate, so the line shown matches the check that
    // failed.
    if (type == QLatin1String("pattern") && enabled != QLatin1String("0") && !keep.isEmpty()) {
        /* the line an answer file or an option gets for the same value */
        const QByteArray raw = pattern.toUtf8();
        std::string refusal, expanded;
        auto compiled = seq_field_pattern(engine.session(), raw.constData(), keep.toStdString(), &refusal, &expanded);
        const std::string content = QLineEdit::text().toUtf8().toStdString();
        // When the pattern does not compile, no line is given here; validate already stopped the
        // run over it.
        if (!compiled || pattern_search(*compiled, content.c_str()))
            return QString();
        // The secret itself never appears in the line.
        const std::string value = echoMode() == QLineEdit::Password ? "(the value given)" : content;
        return QString::fromUtf8(
                   silent_not_taken(keep.toStdString(), value, seq_pattern_takes_words(expanded)).c_str()) +
               QStringLiteral(".");
    }
    if (type != QLatin1String("path") || enabled == QLatin1String("0"))
        return QString();
    const QString content = QLineEdit::text();
    const bool folder = check.contains(QLatin1String("dir"));
    const bool file = check.contains(QLatin1String("file"));
    if (!folder && !file)
        return QString();
    // The check string may name both kinds; e.g. one holding "dir" and "file" gives "folder or
    // file".
    const QString kind = folder && file ? QStringLiteral("folder or file") : folder ? QStringLiteral("folder")
                                                                                     : QStringLiteral("file");
    if (content.isEmpty())
        return QStringLiteral("No ") + kind + QStringLiteral(" is given.");
    const QFileInfo info(content);
    if (!info.exists())
        return QStringLiteral("The ") + kind + QStringLiteral(" ") + content + QStringLiteral(" does not exist.");
    // Example: a check of "dir" given an existing plain file fails both tests, giving "x is not a
    // folder."
    if (folder != info.isDir() && file != info.isFile())
        return content + QStringLiteral(" is not a ") + kind + QStringLiteral(".");
    // The entry exists and has an accepted kind, so the path check was refused for another reason.
    return content + QStringLiteral(" cannot be read.");
}
