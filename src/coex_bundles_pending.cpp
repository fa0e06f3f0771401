/* Stand-in for the removal of a product bundle until its module is merged:
   no bundle can be removed. Removed then. */
#include "coex_bundles.h"

#include "log.h"

int uninstall_product(session_t *, bundle_t *)
{
    error("uninstall_product: not available in this build");
    return -1;
}
