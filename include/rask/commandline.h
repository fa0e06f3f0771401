/* The command line: options, allowed-option rules, help. */
#ifndef RASK_COMMANDLINE_H
#define RASK_COMMANDLINE_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

int parse_command_line(int argc, char **argv, session_t *cmdline);
int check_env_name(const char *name);
/* commandline_merge and commandline_check take a session_t named cmdline, like the one
   parse_command_line receives, next to the run's own session. */
int commandline_merge(session_t *session, session_t *cmdline);
int commandline_check(session_t *session, session_t *cmdline);
int show_help(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
