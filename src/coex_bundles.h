/* Stand-in for the removal of a product's recorded files, until the
   component-files module is merged. Removed then; only coex.h includes it. */
#ifndef RASK_SRC_COEX_BUNDLES_H
#define RASK_SRC_COEX_BUNDLES_H

#include "rask/db.h"

#ifdef __cplusplus
extern "C" {
#endif

int uninstall_product(session_t *session, bundle_t *bundle);

#ifdef __cplusplus
}
#endif
#endif
