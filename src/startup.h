#ifndef RASK_SRC_STARTUP_H
#define RASK_SRC_STARTUP_H

#include <string>

#include "rask/startup.h"

/* Installs sigint_handler for SIGINT; the work it triggers runs on a watcher
   thread, never inside the handler. */
int startup_install_sigint(void);

/* The path of the running program: argv[0] when it names a path, else the
   file the kernel started (never a file of that name in the working folder). */
std::string startup_program_path(const char *argv0);

/* The exit status that RASK_EXIT_CODE asks for (0 when absent or null). */
int startup_exit_status(session_t *session);

/* Removes the temporary folder named by TEMP_FOLDER, quietly; only a real
   folder owned by the effective user, never "/", never through a link. */
void startup_remove_temp_folder(session_t *session);

/* Removes the running marker when INSTALLER_PRESENT allows it and the marker
   is a regular file owned by the effective user. */
void startup_remove_marker(session_t *session);

#endif
