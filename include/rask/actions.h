/* The registry of built-in actions that sequences call by name. */
#ifndef RASK_ACTIONS_H
#define RASK_ACTIONS_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries in the block: indexes 0 to RASK_ACTIONS_MAX_INDEX. */
#define RASK_ACTIONS_CAPACITY 1025
#define RASK_ACTIONS_MAX_INDEX (RASK_ACTIONS_CAPACITY - 1)

typedef int (*action_fn_t)(session_t *session);

int actions_init(session_t *session);
/* The name is copied; the caller keeps its own text. */
int actions_register(session_t *session, const char *name, action_fn_t fn);
int actions_execute(session_t *session, const char *name);
int actions_is_valid(session_t *session, const char *name);
int actions_dump(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
