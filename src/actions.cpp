#include "actions.h"

#include <stdlib.h>
#include <string.h>

#include "coex.h"
#include "db.h"
#include "install.h"
#include "log.h"
#include "prerequisites.h"
#include "product.h"
#include "progress_bar.h"
#include "rask_install.h"
#include "rask_license.h"
#include "signing.h"
#include "silent.h"
#include "startup.h"
#include "string_table.h"
#include "sushell.h"

namespace {

struct builtin_row {
    const char *name;
    action_fn_t fn;
};

/*
 * The built-in actions, in registration order. A row is present only when
 * its function is part of the core; rows still to come are kept as comments
 * at their place, so the order holds when they are added. Nothing here
 * stands in for an action that does not exist yet: an absent name makes
 * actions_execute log and return -1.
 */
const builtin_row kBuiltins[] = {
    {"string_table_bind", string_table_bind},
    {"string_table_init", string_table_init},
    {"load_license", rask_load_license},
    {"database_update", db_update_product_bundle},
    {"coex_diag_init", coex_diag_init},
    {"coex_diag_update", coex_diag_update},
    {"coex_diag_finalize", coex_diag_finalize},
    {"coex_diag_act", coex_diag_act},
    {"coex_diag_show", coex_diag_show},
    {"install", install_components},
    {"uninstall", uninstall_components},
    {"repair", repair_components},
    {"progress_bar_init", progress_bar_init},
    {"progress_bar_update", progress_bar_update},
    {"progress_bar_finish", progress_bar_finish},
    {"coex_diag_select_all", coex_diag_select_all},
    {"coex_diag_deselect_all", coex_diag_deselect_all},
    {"prerequisites_init", prerequisites_init_data},
    {"prerequisites_os_check", prerequisites_os_check},
    {"prerequisites_system_check", prerequisites_system_check},
    {"save_silent_config", save_silent_config},
    {"rask_tool_selection_dialog_act", rask_tool_selection_dialog_act}, /* same name from here on */
    {"rask_set_summary_text", rask_set_summary_text},
    {"rask_install_selected_products", rask_install_selected_products},
    {"rask_uninstall_selected_products", rask_uninstall_selected_products},
    {"rask_init_products_list", rask_init_products_list},
    {"rask_reindex_products_list", rask_reindex_products_list},
    {"rask_fill_prerequisites_list", rask_fill_prerequisites_list},
    {"rask_prepare_prerequisites_formatted_text", rask_prepare_prerequisites_formatted_text},
    {"rask_prepare_prerequisites_critical_summary_dialog", rask_prepare_prerequisites_critical_summary_dialog},
    {"rask_prepare_prerequisites_optional_summary_dialog", rask_prepare_prerequisites_optional_summary_dialog},
    {"rask_prepare_prerequisites_critical_dialog_pre", rask_prepare_prerequisites_critical_dialog_pre},
    {"rask_prepare_prerequisites_critical_dialog_post", rask_prepare_prerequisites_critical_dialog_post},
    {"rask_prepare_prerequisites_optional_dialog_pre", rask_prepare_prerequisites_optional_dialog_pre},
    {"rask_prepare_prerequisites_optional_dialog_post", rask_prepare_prerequisites_optional_dialog_post},
    {"rask_select_all_available_products", rask_select_all_available_products},
    {"rask_select_chosen_products", rask_select_chosen_products},
    {"rask_fill_abbr_var", rask_fill_abbr_var},
    {"rask_remove_skip_products", rask_remove_skip_products},
    {"rask_is_component_list_empty", rask_is_component_list_empty},
    {"rask_calculate_require_disk_space", rask_calculate_require_disk_space},
    {"rask_wait_enter_key", rask_wait_enter_key},
    {"rask_download_rpms", rask_download_rpms},
    {"rask_save_install_settings", rask_save_install_settings},
    {"rask_detect_full_uninstall", rask_detect_full_uninstall},
    {"rask_init_architecture_configuration", rask_init_architecture_configuration},
    {"rask_architecture_configuration", rask_architecture_configuration},
    {"shell_execute_command", shell_execute_command},
    {"signing_validate_package_list", signing_validate_package_list},
    {nullptr, nullptr},
};

/* The built-in actions that do the run's work: their failure is one of the
   engine, the machine or the package. The others give an answer (a check
   that says no, a detection, the user's choice refused) or drive a dialog,
   and the sequence reads their result as such. */
const char *const kWork[] = {
    "string_table_bind", "string_table_init", "load_license", "database_update", "coex_diag_init",
    "coex_diag_act", "install", "uninstall", "repair", "prerequisites_init", "save_silent_config",
    "rask_install_selected_products", "rask_uninstall_selected_products", "rask_init_products_list",
    "rask_reindex_products_list", "rask_fill_prerequisites_list", "rask_download_rpms",
    "rask_save_install_settings", "rask_init_architecture_configuration", "rask_architecture_configuration",
    "shell_execute_command", "signing_validate_package_list",
};

/* Index of the first entry named name, or -1. */
int find_action(const session_t *session, const char *name)
{
    for (int i = 0; i <= session->actions.num; ++i) {
        const char *entry = session->actions.p[i].name;
        if (entry && strcmp(entry, name) == 0)
            return i;
    }
    return -1;
}

} // namespace

int actions_init(session_t *session)
{
    if (!session) {
        error("actions_init: session is null");
        return -1;
    }
    auto *block = static_cast<action_t *>(calloc(RASK_ACTIONS_CAPACITY, sizeof(action_t)));
    if (!block) {
        error("actions_init: malloc failed");
        return -1;
    }
    session->actions.p = block;
    session->actions.num = -1;
    /* a refused row is logged by actions_register; the others still go in */
    for (const builtin_row *row = kBuiltins; row->name; ++row)
        actions_register(session, row->name, row->fn);
    actions_dump(session);
    return 0;
}

int actions_register(session_t *session, const char *name, action_fn_t fn)
{
    if (!session) {
        error("actions_register: session is null");
        return -1;
    }
    if (!name) {
        error("actions_register: name of the action is null");
        return -1;
    }
    if (!fn) {
        error("actions_register: function pointer is null for %s", name);
        return -1;
    }
    if (!session->actions.p) {
        error("actions_register: the registry is not initialised");
        return -1;
    }
    if (session->actions.num >= RASK_ACTIONS_MAX_INDEX) {
        error("actions_register: maximum number of actions has been reached");
        return -1;
    }
    /* a copy: plug-ins may register names that live in their own buffers */
    char *copy = strdup(name);
    if (!copy) {
        error("actions_register: malloc failed");
        return -1;
    }
    int index = session->actions.num + 1;
    session->actions.p[index].fn = fn;
    session->actions.p[index].name = copy;
    session->actions.num = index;
    return 0;
}

int actions_execute(session_t *session, const char *name)
{
    if (!session) {
        error("actions_execute: session is null");
        return -1;
    }
    if (!name) {
        error("actions_execute: name is null");
        return -1;
    }
    print_log("actions_execute: search for the %s action", name);
    int index = session->actions.p ? find_action(session, name) : -1;
    if (index < 0) {
        print_log("actions_execute: action is not found");
        return -1;
    }
    print_log("actions_execute: action is found");
    /* whatever an action does with RASK_EXIT_CODE, it never lowers it */
    startup_status_floor floor(session);
    return session->actions.p[index].fn(session);
}

bool actions_is_work(const char *name)
{
    for (const char *work : kWork)
        if (name && strcmp(name, work) == 0)
            return true;
    return false;
}

int actions_is_valid(session_t *session, const char *name)
{
    if (!session) {
        error("actions_is_valid: session is null");
        return -1;
    }
    if (!name) {
        error("actions_is_valid: name is null");
        return -1;
    }
    print_log("action_is_valid: search for the %s action", name);
    if (!session->actions.p || find_action(session, name) < 0) {
        print_log("action_is_valid: action is not found");
        return -1;
    }
    print_log("actions_is_valid: action is found");
    return 0;
}

int actions_dump(session_t *session)
{
    if (!session) {
        error("actions_dump: session is null");
        return -1;
    }
    print_log("action_dump: started");
    for (int i = 0; session->actions.p && i <= session->actions.num; ++i)
        print_log("actions_dump: action -> %s", session->actions.p[i].name);
    print_log("action_dumo: finished");
    return 0;
}
