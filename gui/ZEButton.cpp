/*
 * Implements the button controls. A plain button empties its property when its page is entered and
 * writes its value, or "1", when clicked. A browse button opens a Qt file dialog, starting where
 * startAt points, and writes the chosen path to its property. For save_file, it instead writes the
 * property's expanded value into the chosen file. Toggle buttons use the shared switch helpers.
 * Every browse result is announced through pathUpdated.
 */
#include "ZEButton.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QTextStream>

#include "ZEEngine.h"
#include "utils.h"

namespace {

/* Where an open dialog starts: at what is already typed into the property
   the button fills (a file that exists, or the nearest folder of the path
   that exists); at the home folder when no absolute path is typed. */
QString startAt(const QString &keep, bool folder)
{
    // With no property named, typed is empty, which is not absolute, so the dialog starts at home.
    const QString typed = keep.isEmpty() ? QString() : coreProperty(keep.toUtf8().constData());
    if (!QDir::isAbsolutePath(typed))
        return QDir::homePath();
    QString path = QDir::cleanPath(typed);
    if (!folder && QFileInfo(path).isFile())
        return path;
    // The loop climbs to the nearest existing folder: for "/opt/app/missing/f" with only "/opt"
    // present, it goes through "/opt/app/missing" and "/opt/app" to "/opt".
    while (!QFileInfo(path).isDir()) {
        const QString up = QFileInfo(path).path();
        // A path that is its own parent cannot climb further, so the dialog falls back to home.
        if (up == path)
            return QDir::homePath();
        path = up;
    }
    return path;
}

} // namespace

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
    // A button without a value writes "1".
    writeKeep(value.isEmpty() ? QStringLiteral("1") : value);
}

void ZEButton::mousePressEvent(QMouseEvent *event)
{
    QAbstractButton::mousePressEvent(event);
}

void ZEButton::mouseReleaseEvent(QMouseEvent *event)
{
    // This is emitted before the base handler, so it fires on every release, even one outside the
    // button.
    emit clicked(this);
    QAbstractButton::mouseReleaseEvent(event);
}

ZEBrowseButton::ZEBrowseButton(QWidget *parent)
    : ZEButton(parent), nameFilter(QStringLiteral("All files (*)"))
{
    // The suggested save name is empty, not null, so the save dialog starts at the home folder.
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
    // If the dialog is cancelled or nothing is chosen, the result is null and the callers return
    // without writing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void ZEBrowseButton::updatePath()
{
    QString path;
    if (dialogType == QLatin1String("open_file")) {
        path = choose(QStringLiteral("Select file"), startAt(keep, false), filter, false, false);
        if (path.isEmpty())
            return;
        writeKeep(path);
    } else if (dialogType == QLatin1String("open_dir")) {
        path = choose(QStringLiteral("Select folder"), startAt(keep, true), QString(), true, false);
        if (path.isEmpty())
            return;
        writeKeep(path);
    } else if (dialogType == QLatin1String("save_file")) {
        // The save dialog starts in the home folder with the input text as the suggested name.
        path = choose(QStringLiteral("Select file"), QDir::homePath() + QLatin1Char('/') + input, nameFilter, false,
                      true);
        if (path.isEmpty())
            return;
        /* made in its folder by the one function that makes files */
        int fd = utils_file_open(path.toUtf8().toStdString(), O_WRONLY | O_CREAT | O_TRUNC, 0666,
                                 UTILS_FOLDER_SHARED, nullptr);
        // If the file cannot be opened, nothing is written and no signal is sent.
        if (fd < 0)
            return;
        QFile file;
        // With AutoCloseHandle, the file owns the descriptor once opened; if opening fails, the
        // descriptor is closed here.
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return;
        }
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        // The file gets the expanded property, e.g. keep "NOTES" writes the value of ${NOTES}.
        stream << expandText(QStringLiteral("${") + keep + QLatin1Char('}'));
        stream.flush();
        file.close();
        // A write error sends no pathUpdated.
        if (file.error() != QFileDevice::NoError)
            return;
    } else {
        // An unknown dialog type does nothing.
        return;
    }
    // For save_file, the chosen path is announced but the property is not changed.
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
