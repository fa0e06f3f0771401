#ifndef RASK_SRC_RASK_H
#define RASK_SRC_RASK_H
#include "rask/rask.h"

#include <string>

/* Whether the run installs and removes through its own non-RPM database
   (INSTALL_MODE "NONRPM") rather than through rpm: the one reading of the
   route, every other value (unset before the products list decides it)
   being rpm's. */
bool rask_route_is_nonrpm(session_t *session);

#endif
