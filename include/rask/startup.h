/* Start-up and shut-down services of the entry. */
#ifndef RASK_STARTUP_H
#define RASK_STARTUP_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RASK_EXIT_CODE_SUCCESS "0"
#define RASK_EXIT_CODE_RUN_GUI_FAILED "1"
#define RASK_EXIT_CODE_ERROR "2"
#define RASK_EXIT_CODE_WARNING "3"
/* the user stopped the run: a question answered no, Cancel, an interrupt */
#define RASK_EXIT_CODE_STOPPED "4"

void sigint_handler(int signo);
int init_logging(session_t *session, session_t *cmdline);
int init_gui(session_t *session, int argc, char **argv);

#ifdef __cplusplus
}
#endif
#endif
