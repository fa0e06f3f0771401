/* Stand-ins for the provider calls until the providers are merged: each
   reports that it is missing and fails. Removed then. */
#include "coex_pending.h"

#include "log.h"

int rpm_get_list(session_t *) { error("rpm_get_list: not available in this build"); return -1; }
int get_rpm_info(session_t *, const char *, const char **, int) { error("get_rpm_info: not available in this build"); return -1; }
char *rpm_get_tag(rpm_item_t *, const char *) { return nullptr; }
char *rpm_get_full_name(rpm_item_t *) { return nullptr; }
int rpm_uninstall_item(session_t *, rpm_item_t *) { error("rpm_uninstall_item: not available in this build"); return -1; }
int nonrpm_get_list(session_t *) { error("nonrpm_get_list: not available in this build"); return -1; }
int nonrpm_uninstall_item(session_t *, nonrpm_item_t *) { error("nonrpm_uninstall_item: not available in this build"); return -1; }
char *product_get_name(bundle_t *) { return nullptr; }
char *product_get_property(bundle_t *, const char *) { return nullptr; }
int uninstall_product(session_t *, bundle_t *) { error("uninstall_product: not available in this build"); return -1; }
