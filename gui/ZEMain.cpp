#include "env.h"
#include "log.h"
#include "startup.h"

/* The graphical engine is not part of this build yet: say so and report the
   status of a graphical front end that failed to start. */
int init_gui(session_t *session, int, char **)
{
    error("init_gui: the graphical front end is not available");
    env_set_string(session, "RASK_EXIT_CODE", RASK_EXIT_CODE_RUN_GUI_FAILED);
    return 0;
}
