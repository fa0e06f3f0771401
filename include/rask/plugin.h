/* C plug-ins: shared libraries whose named function takes the session. */
#ifndef RASK_PLUGIN_H
#define RASK_PLUGIN_H

#include "rask/session.h"
#include "rask/store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a plug-in action names; built by the caller for one call. */
typedef struct plugin_s {
    char *file;       /* library or script file name */
    void *reserved;
    char *component;  /* store component holding file; null: the engine's folder */
    char *func;       /* function to call */
    int posix;        /* shell functions: 0 "bash", 1 "sh" */
    char *vars;       /* shell functions: the action's vars attribute, or null */
} plugin_t;

/* The function a C plug-in exports. */
typedef int (*plugin_fn_t)(session_t *session);

int plugin_run(session_t *session, cab_t *cab, plugin_t *plugin);
int plugin_run_by_name(session_t *session, const char *component, const char *file, const char *func);

#ifdef __cplusplus
}
#endif
#endif
