#ifndef RASK_SRC_SUSHELL_H
#define RASK_SRC_SUSHELL_H

#include "rask/sushell.h"

/* How long a password prompt may take to appear. */
#define RASK_SU_PROMPT_LIMIT_MS 10000

/* How long the command run as another user may take before it is stopped:
   long enough for a whole suite installation, short of forever. */
#define RASK_SU_CHILD_LIMIT_S (6 * 3600)

#endif
