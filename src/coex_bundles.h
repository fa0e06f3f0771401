/* Stand-in for the installed-products database records and the bundle
   queries that the coexistence code uses, until that module is merged.
   Removed then; only coex.h includes it. */
#ifndef RASK_SRC_COEX_BUNDLES_H
#define RASK_SRC_COEX_BUNDLES_H

#include <stdint.h>

#include "rask/coex.h"
#include "rask/session.h"
#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bundle_s {
    int offset;
    int size;
    int64_t type;
    int space;
    xml_document_t entries;
    int state;
    int same_product;
    coex_action_t coex;
} bundle_t;

char *product_get_name(bundle_t *bundle);
char *product_get_property(bundle_t *bundle, const char *name);
int uninstall_product(session_t *session, bundle_t *bundle);

#ifdef __cplusplus
}
#endif
#endif
