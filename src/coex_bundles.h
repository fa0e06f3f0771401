/* The installed-products database records, bundle queries and bundle
   removal that the coexistence code uses. Only coex.h includes it. */
#ifndef RASK_SRC_COEX_BUNDLES_H
#define RASK_SRC_COEX_BUNDLES_H

#include "rask/coex.h"
#include "rask/db.h"
#include "rask/install.h"
#include "rask/product.h"
#include "rask/session.h"

#endif
