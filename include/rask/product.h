/* Product bundles of the installed-products database: entry lookups and the
   install mode of the product being installed. */
#ifndef RASK_PRODUCT_H
#define RASK_PRODUCT_H

#include "rask/db.h"
#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One item of the list that product_check searches: its third field is the
   text tested. */
typedef struct product_check_item_s {
    char *name;
    char *version;
    char *text;
} product_check_item_t;

typedef struct product_check_list_s {
    int num;                       /* last item, -1 for none */
    product_check_item_t *items;
} product_check_list_t;

/* Copies of an entry's text (the caller frees them), or null. */
char *product_get_property(bundle_t *bundle, const char *name);
char *product_get_name(bundle_t *bundle);
char *product_get_version(bundle_t *bundle);
/* 1 when an entry of that name has exactly that text, 0 when none has, -1
   for a missing bundle or value. */
int product_find(bundle_t *bundle, const char *name, const char *value);
/* 1 when the text of some item matches the extended regular expression. */
int product_check(product_check_list_t *list, int item, const char *pattern);

/* The install mode, published in MODE ("OVERINSTALL", "INSTALL",
   "INSTALL_LAYER", "INSTALL_BLOCK_LAYER"): 0, or -1. */
int product_set_mode(session_t *session);
int product_set_legacy_mode(session_t *session);
int product_set_layer_mode(session_t *session);
int product_set_patch_mode(session_t *session);
/* installdir and COMPONENTS from the bundle named by LAYER_BUNDLE_ID. */
int product_adjust_layer(session_t *session);
/* Prints the installed products that match every "query_" property. */
int product_show_query(session_t *session);
/* Coexistence status 1 for one bundle, or for every product bundle. */
int product_read_bundle(bundle_t *bundle);
int product_get_list(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
