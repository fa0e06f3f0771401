/* Stand-in for the removal of a product's recorded files until the
   component-files module is merged: it removes nothing and fails. Removed
   then. */
#include "coex_bundles.h"

#include "log.h"

int uninstall_product(session_t *, bundle_t *)
{
    error("uninstall_product: not available in this build");
    return -1;
}
