#ifndef RASK_SRC_RASK_H
#define RASK_SRC_RASK_H
#include "rask/rask.h"

#include <string>

/* Whether RASK_MODE, when the run names it, is one of "install", "modify",
   "repair" and "uninstall" (exact words); value receives what was named. */
bool rask_mode_is_known(session_t *session, std::string *value);

#endif
