/* Stand-ins for functions of the product set and of the non-RPM route that
   have not reached this branch yet; each goes when its module arrives. The
   selection predicates follow their rules without the skip rules; the
   non-RPM install and removal report that the route is not there. */
#include "rask/nonrpm_provider.h"
#include "rask/product.h"

#include <string>

#include "env.h"
#include "log.h"
#include "rask.h"

int is_skipped(session_t *session, component_t *record)
{
    int mode = get_rask_mode(session);
    return (mode == 1 || mode == 3) && !record->installed;
}

int install_condition(session_t *session, component_t *record)
{
    if (is_skipped(session, record))
        return 0;
    switch (get_rask_mode(session)) {
    case 1:
        return 0;
    case 3:
        return record->selected && record->installed && !record->download_failed;
    default:
        return record->selected && !record->installed && !record->download_failed;
    }
}

int uninstall_condition(session_t *session, component_t *record)
{
    bool present = false;
    std::string full_text = env_string(session, "FULL_UNINSTALL", &present);
    if (env_exists(session, "FULL_UNINSTALL") && !present) {
        error("%s: tmp_full_uninstall is null", "uninstall_condition");
        return -1;
    }
    bool full = full_text == "yes";
    switch (get_rask_mode(session)) {
    case 1:
        return record->installed && (record->selected || full);
    case 2:
        return record->installed && (!record->selected || full);
    default:
        return 0;
    }
}

int is_full_install_uninstall_of_product(session_t *session, product_t *product)
{
    int mode = get_rask_mode(session);
    bool full_uninstall = mode == 1 || mode == 2;
    for (component_t *c = &product->components; c->next; c = c->next) {
        if (mode == 1 && c->installed && !c->selected)
            full_uninstall = false;
        if (mode == 2 && !is_skipped(session, c) && c->selected && c->installed)
            full_uninstall = false;
    }
    return full_uninstall ? 2 : 0;
}

int nonrpm_install_item(session_t *, const char *rpm_file, const char *)
{
    error("nonrpm_install_item: the non-RPM route is not part of this build; %s is not installed",
          rpm_file ? rpm_file : "(null)");
    return -1;
}

int nonrpm_uninstall_item(session_t *, nonrpm_item_t *)
{
    error("nonrpm_uninstall_item: the non-RPM route is not part of this build");
    return -1;
}
