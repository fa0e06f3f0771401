#ifndef RASK_SRC_HELP_H
#define RASK_SRC_HELP_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Prints the package's help text for the session's language, else help.msg. */
int show_help(session_t *session);
#ifdef __cplusplus
}
#endif
#endif
