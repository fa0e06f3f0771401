/* The silent answer file: "name=value" lines read into properties and
   written from the names listed in __SILENT_INSTALL_PARAMS. */
#ifndef RASK_SILENT_H
#define RASK_SILENT_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

int load_silent_config(session_t *session);
int save_silent_config(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
