#include "ZEOpener.h"

#include <pwd.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>

#include "ZEEngine.h"
#include "env.h"
#include "log.h"
#include "process.h"

namespace {

/* The invoking user of a run as root, from sudo or pkexec; 0 when unknown. */
uid_t invokingUser()
{
    for (const char *name : {"SUDO_UID", "PKEXEC_UID"}) {
        QByteArray value = qgetenv(name);
        bool ok = false;
        uint uid = value.toUInt(&ok);
        if (ok && uid != 0)
            return uid;
    }
    return 0;
}

bool isKeptProxy(const QString &name)
{
    for (const char *kept : {"http_proxy", "https_proxy", "no_proxy"})
        if (name == QLatin1String(kept) || name == QString::fromLatin1(kept).toUpper())
            return true;
    return false;
}

/* A text that holds a secret of the run (a hidden value, a proxy password):
   the log's own mask finds it. */
bool holdsSecret(const QString &text)
{
    std::string bytes = text.toStdString();
    return log_mask_secrets(bytes) != bytes;
}

} // namespace

QList<QStringList> welcomePageOpeners()
{
    QList<QStringList> openers;
    openers.append(QStringList{QStringLiteral("xdg-open")});
    for (const char *name : {"DEFAULT_BROWSER", "BROWSER"}) {
        QString value = QString::fromLocal8Bit(qgetenv(name));
        if (!value.isEmpty())
            openers.append(QProcess::splitCommand(value));
    }
    for (const char *opener : {"gnome-open", "kfmclient openURL", "firefox", "mozilla", "netscape", "opera"})
        openers.append(QProcess::splitCommand(QString::fromLatin1(opener)));
    return openers;
}

QProcessEnvironment openerEnvironment(const QProcessEnvironment &from, const QString &home, const QString &user)
{
    const bool asOther = !user.isEmpty();
    QProcessEnvironment environment = from;
    for (const QString &name : environment.keys()) {
        QString value = environment.value(name);
        QByteArray nameBytes = name.toUtf8();
        bool drop = env_name_is_hidden(nameBytes.constData()) || holdsSecret(value);
        if (name.contains(QLatin1String("proxy"), Qt::CaseInsensitive)) {
            /* the user's own settings, never the installer's credentials */
            drop = drop || asOther || !isKeptProxy(name);
            if (!drop) {
                QByteArray valueBytes = value.toUtf8();
                environment.insert(name, QString::fromStdString(env_loggable_value(
                                             nameBytes.constData(), valueBytes.constData(), valueBytes.size())));
            }
        }
        if (drop)
            environment.remove(name);
    }
    if (asOther) {
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("USER"), user);
        environment.insert(QStringLiteral("LOGNAME"), user);
    }
    return environment;
}

/* The program's file, looked up where the engine looks its programs up
   (never an empty or relative PATH entry; as root the system's folders). */
static QString findProgram(const QString &name)
{
    QStringList folders;
    for (const std::string &folder : process_path_folders())
        folders.append(QString::fromLocal8Bit(folder.c_str()));
    return QStandardPaths::findExecutable(name, folders);
}

bool openAddress(const QString &address, const char *caller)
{
    if (holdsSecret(address)) {
        print_log("%s: the address holds a hidden value, it is not opened", caller);
        return false;
    }
    const struct passwd *user = nullptr;
    if (geteuid() == 0) {
        /* a browser never runs as root: it runs as the user who started the
           installer through sudo or pkexec */
        uid_t uid = invokingUser();
        user = uid ? getpwuid(uid) : nullptr;
        if (!user) {
            print_log("%s: running as root and the invoking user is not known, the address is not opened", caller);
            return false;
        }
    }
    QString folder = coreProperty("tmp_dir");
    if (folder.isNull())
        folder = QStringLiteral("/tmp");
    QProcessEnvironment environment =
        user ? openerEnvironment(QProcessEnvironment::systemEnvironment(), QString::fromLocal8Bit(user->pw_dir),
                                 QString::fromLocal8Bit(user->pw_name))
             : openerEnvironment(QProcessEnvironment::systemEnvironment());
    std::vector<std::string> env;
    for (const QString &entry : environment.toStringList())
        env.push_back(entry.toLocal8Bit().toStdString());

    for (const QStringList &opener : welcomePageOpeners()) {
        if (opener.isEmpty())
            continue;
        QByteArray text = opener.join(QLatin1Char(' ')).toUtf8();
        print_log("%s: trying %s", caller, text.constData());
        QString program = findProgram(opener.first());
        if (program.isEmpty())
            continue;
        QStringList arguments = opener.mid(1);
        arguments.append(address);
        if (user) {
            arguments.prepend(program);
            arguments = QStringList{QStringLiteral("--reuid=%1").arg(user->pw_uid),
                                    QStringLiteral("--regid=%1").arg(user->pw_gid), QStringLiteral("--init-groups"),
                                    QStringLiteral("--")} +
                        arguments;
            program = findProgram(QStringLiteral("setpriv"));
            if (program.isEmpty())
                continue;
        }
        /* the engine's own way: a fresh signal mask, a session of its own
           that the end of the run leaves alone, input from /dev/null */
        process_options options;
        options.argv.push_back(program.toLocal8Bit().toStdString());
        for (const QString &argument : arguments)
            options.argv.push_back(argument.toLocal8Bit().toStdString());
        options.env = &env;
        options.words_for_user = true;
        options.cwd = folder.toLocal8Bit().toStdString();
        if (process_start_detached(options, nullptr) == 0)
            return true;
    }
    return false;
}
