/* The installed-products database records and bundle queries that the
   coexistence code uses; uninstall_product still stands in until the module
   that removes a product bundle is merged. Only coex.h includes it. */
#ifndef RASK_SRC_COEX_BUNDLES_H
#define RASK_SRC_COEX_BUNDLES_H

#include "rask/coex.h"
#include "rask/db.h"
#include "rask/product.h"
#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

int uninstall_product(session_t *session, bundle_t *bundle);

#ifdef __cplusplus
}
#endif
#endif
