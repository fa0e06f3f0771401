/* The end-user agreement text for the agreement page. */
#ifndef RASK_RASK_LICENSE_H
#define RASK_RASK_LICENSE_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the file named by EULA_FILE_GUI, else EULA_FILE, into eula_text. */
int rask_load_license(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
