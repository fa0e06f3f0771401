/* The one way the graphical program opens an address in a browser: the
   welcome page after an install and every link of a label. Never as root
   (the user who started the installer through sudo or pkexec, or nothing),
   never with credentials or hidden values. */
#ifndef RASK_GUI_ZEOPENER_H
#define RASK_GUI_ZEOPENER_H

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/* The openers tried, in order: each an argument vector; environment openers
   are taken from DEFAULT_BROWSER and BROWSER. */
QList<QStringList> welcomePageOpeners();

/* The environment an opener gets from this one: no hidden values, no
   variable that carries a secret of the run; a run that is not root keeps
   the user's proxy settings (http_proxy, https_proxy, no_proxy and their
   upper-case forms) without their user and password, a run as root passes
   none; as the user given (a run as root), that user's home and name. */
QProcessEnvironment openerEnvironment(const QProcessEnvironment &from, const QString &home = QString(),
                                      const QString &user = QString());

/* Opens address with the first opener that starts (detached in a session of
   its own, standard input from /dev/null, in the folder tmp_dir or /tmp,
   no signal blocked); caller names the opening
   in the log lines. False when nothing was started: running as root
   without a known invoking user, an address that holds a hidden value, or
   no opener found. */
bool openAddress(const QString &address, const char *caller);

#endif
