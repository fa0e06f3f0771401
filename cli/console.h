/* What the console program adds to the shared entry. */
#ifndef RASK_CLI_CONSOLE_H
#define RASK_CLI_CONSOLE_H

#include "rask/session.h"

/* Installs the interrupt prompt for SIGINT. The handler only counts the
   signal; the prompt runs on a watcher thread, or on the engine's thread when
   a dialog waits for its answer (that dialog is then drawn again). A "Yes"
   removes the temporary folder named by the session and ends with 4. */
int console_install_sigint(session_t *session);
/* A silent run asks nothing on an interrupt: it stops as on SIGTERM. */
void console_sigint_silent(bool silent);

/* Puts the options http_proxy, https_proxy and LANG that carry a value into
   the process environment, so that every child sees them. */
void console_export_options(session_t *cmdline);

/* Logs the options, values of "__HIDE__" names and proxy credentials masked. */
void console_log_options(session_t *cmdline);

/* Runs the console engine, or only prints the dialogs when
   print_dialogs_list exists. */
void console_run(session_t *session);

#endif
