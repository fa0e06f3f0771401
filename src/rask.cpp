/*
 * Reads run settings from the session's environment and finds the install subfolder of the product
 * that holds the suite's core component.
 */
#include "rask.h"

#include <stdlib.h>
#include <string.h>

#include "env.h"
#include "log.h"
#include "product.h"
#include "session.h"

// Maps RASK_MODE to 1 for uninstall, 2 for modify and 3 for repair; unset or any other text gives
// 0.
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

bool rask_route_is_nonrpm(session_t *session)
{
    return env_string(session, "INSTALL_MODE") == "NONRPM";
}

int is_online_installer_mode(session_t *session)
{
    return env_string(session, "ONLINE_INSTALLER_MODE") == "1" ? 1 : 0;
}

// Returns a strdup copy, which the caller frees, taken from the first product that has a subfolder
// and a core component. Products without a subfolder are passed over, and null means none matched.
char *rask_core_subdir(session_t *session)
{
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    FOR_PRODUCTS (p, products) {
        if (!p->install_subdir)
            continue;
        FOR_COMPONENTS (c, p) {
            if (c->core) {
                print_log("rask_core_subdir: suite core subdir is %s", p->install_subdir);
                return strdup(p->install_subdir);
            }
        }
    }
    print_log("rask_core_subdir: suite core subdir is %s", "(null)");
    return nullptr;
}
