#include "ZEButton.h"

#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTextStream>

#include "ZEEngine.h"

ZEButton::ZEButton(QWidget *parent) : QPushButton(parent)
{
}

void ZEButton::initContents()
{
    /* after the page its property holds the value exactly when the user
       left the page through this button */
    writeKeep(QLatin1String(""));
}

void ZEButton::updateContents()
{
    ZEControl::updateContents();
    if (!text.isEmpty())
        setText(expandText(text));
    setEnabled(enabledRule());
}

void ZEButton::click()
{
    writeKeep(value.isEmpty() ? QStringLiteral("1") : value);
}

void ZEButton::mousePressEvent(QMouseEvent *event)
{
    QAbstractButton::mousePressEvent(event);
}

void ZEButton::mouseReleaseEvent(QMouseEvent *event)
{
    emit clicked(this);
    QAbstractButton::mouseReleaseEvent(event);
}

ZEBrowseButton::ZEBrowseButton(QWidget *parent)
    : ZEButton(parent), nameFilter(QStringLiteral("All files (*)"))
{
    input = QLatin1String("");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    /* QAbstractButton's clicked(bool), not our clicked(ZEButton *) */
    connect(this, &QAbstractButton::clicked, this, &ZEBrowseButton::updatePath);
}

void ZEBrowseButton::initContents()
{
}

QString ZEBrowseButton::choose(const QString &caption, const QString &start, const QString &filter, bool folder,
                               bool save)
{
    QFileDialog dialog(this, caption, start, filter);
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else if (folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void ZEBrowseButton::updatePath()
{
    const QString home = QDir::homePath();
    QString path;
    if (dialogType == QLatin1String("open_file")) {
        path = choose(QStringLiteral("Select file"), home, filter, false, false);
        if (path.isEmpty())
            return;
        writeKeep(path);
    } else if (dialogType == QLatin1String("open_dir")) {
        path = choose(QStringLiteral("Select folder"), home, QString(), true, false);
        if (path.isEmpty())
            return;
        writeKeep(path);
    } else if (dialogType == QLatin1String("save_file")) {
        path = choose(QStringLiteral("Select file"), home + QLatin1Char('/') + input, nameFilter, false, true);
        if (path.isEmpty())
            return;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return;
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        stream << expandText(QStringLiteral("${") + keep + QLatin1Char('}'));
        stream.flush();
        file.close();
        if (file.error() != QFileDevice::NoError)
            return;
    } else {
        return;
    }
    emit pathUpdated(path);
}

ZEToggleButton::ZEToggleButton(QWidget *parent) : ZEButton(parent)
{
    setCheckable(true);
}

void ZEToggleButton::init(QString text, QString checked)
{
    this->text = text;
    this->checked = checked;
}

void ZEToggleButton::updateContents()
{
    updateSwitch(this, text, checked);
}

bool ZEToggleButton::validate()
{
    return checkableValid(isChecked());
}
