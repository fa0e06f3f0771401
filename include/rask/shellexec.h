/* Shell functions that exchange properties with the engine. */
#ifndef RASK_SHELLEXEC_H
#define RASK_SHELLEXEC_H

#include "rask/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the shell ran and its dump was read back, 1 on any failure. */
int shellexec_execute(session_t *session, cab_t *cab, plugin_t *plugin);

#ifdef __cplusplus
}
#endif
#endif
