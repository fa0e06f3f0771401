#include "rask.h"

#include <stdlib.h>
#include <string.h>

#include "env.h"

int get_rask_mode(session_t *session)
{
    char *mode = env_get_string(session, "RASK_MODE");
    int result = 0;
    if (mode) {
        if (strcmp(mode, "uninstall") == 0)
            result = 1;
        else if (strcmp(mode, "modify") == 0)
            result = 2;
        else if (strcmp(mode, "repair") == 0)
            result = 3;
    }
    free(mode);
    return result;
}

char *rask_core_subdir(session_t *session)
{
    /* The products list is not built by this engine yet: there is no core
       product to ask, which callers treat as "no subdirectory". */
    (void)session;
    return nullptr;
}
