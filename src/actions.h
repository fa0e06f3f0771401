#ifndef RASK_SRC_ACTIONS_H
#define RASK_SRC_ACTIONS_H
#include "rask/actions.h"

/* Whether name is one of the built-in actions that do the run's work, so
   that a failure of it is the engine's, the machine's or the package's,
   not an answer. */
bool actions_is_work(const char *name);
#endif
