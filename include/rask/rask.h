/* Product-set services that the engine reads. */
#ifndef RASK_RASK_H
#define RASK_RASK_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 install (also when RASK_MODE is unset or unknown), 1 uninstall, 2 modify, 3 repair. */
int get_rask_mode(session_t *session);

/* 1 when ONLINE_INSTALLER_MODE is exactly "1", else 0. */
int is_online_installer_mode(session_t *session);

/* A copy of the suite core's installation subdirectory, or null when there is
   no products list or no core product. */
char *rask_core_subdir(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
