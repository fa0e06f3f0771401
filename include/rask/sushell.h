/* Running a command as another user, through su (a login is given) or sudo. */
#ifndef RASK_SUSHELL_H
#define RASK_SUSHELL_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

int shell_execute_command(session_t *session);
int su_execute_command(const char *login, const char *password, const char *command);
int su_execute_command_forkpty(const char *login, const char *password, const char *command);
int sudo_execute_command(const char *password, const char *command);
int wait_for_prompt(int fd, const char *text);

#ifdef __cplusplus
}
#endif
#endif
