/* Stand-ins for the bundle queries until the installed-products database
   is merged: no bundle has a name or entries, and none can be removed.
   Removed then. */
#include "coex_bundles.h"

#include "log.h"

char *product_get_name(bundle_t *) { return nullptr; }
char *product_get_property(bundle_t *, const char *) { return nullptr; }
int uninstall_product(session_t *, bundle_t *)
{
    error("uninstall_product: not available in this build");
    return -1;
}
