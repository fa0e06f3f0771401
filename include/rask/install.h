/* Component files: the store entries of the chosen components installed,
   checked and restored, and removed again. */
#ifndef RASK_INSTALL_H
#define RASK_INSTALL_H

#include "rask/db.h"
#include "rask/session.h"
#include "rask/store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when an entry of this ';'-list of components is installed for the
   pattern (a ';'-list, or "ALL"), else 0. "_internal_" never is. */
int component_need_to_install(const char *components, const char *pattern);
/* Installs one entry; its expanded destination (the caller frees it), or
   null for a missing session or entry. */
char *install_item(session_t *session, cab_item_t *item);
/* Built-in actions "install", "repair" and "uninstall": 0, or -1. */
int install_components(session_t *session);
int repair_components(session_t *session);
int uninstall_components(session_t *session);
/* Removes the files a bundle lists and makes it an empty room: 0, or -1. */
int uninstall_product(session_t *session, bundle_t *bundle);
int cleanup_installdir(session_t *session, bundle_t *bundle);
/* installdir from the bundle of this product: 0, or -1. */
int detect_installdir(session_t *session);
/* COMPOENNTS_SIZE: the bytes the chosen components take. */
int compute_required_space(session_t *session);
int install_get_files_number(session_t *session);
/* Adds a component to DB_COMPONENTS and DB_LAYER_COMPONENTS when new. */
int install_update_props(session_t *session, const char *component);
int delete_itself(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
