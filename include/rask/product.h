/* Products: the products list (the suite's products and their components,
   their selection and dependency rules, sizes, and the texts built from
   them) and the product bundles of the installed-products database (entry
   lookups and the install mode of the product being installed). */
#ifndef RASK_PRODUCT_H
#define RASK_PRODUCT_H

#include <stdint.h>

#include "rask/db.h"
#include "rask/env.h"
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

struct product_s;
struct dependency_block_s;

/* The fields a product shares with a component, in this order. */
#define RASK_COMPONENT_FIELDS                                                  \
    int id;                  /* position in its list once the list is built */ \
    int dyn_id;              /* display number; negative when skipped */       \
    int dep_id;              /* id as written; dependency texts name it */     \
    char *depend;                                                              \
    char *condition;                                                           \
    char *platform;                                                            \
    char *zarn;                                                                \
    char *name;                                                                \
    char *description;                                                         \
    char *arch_group;                                                          \
    char *installer;                                                           \
    char *uninstaller;                                                         \
    char *rpm_product_code;                                                    \
    char *rpm_product_release;                                                 \
    char *rpm_product_arch;                                                    \
    char *nonrpm_product_code;                                                 \
    char *version;                                                             \
    char *abbr;                                                                \
    char *rpm_file_dir;                                                        \
    int data;                /* installed size in MB */                        \
    int64_t rpm_size;        /* bytes still to download */                     \
    int64_t size_with_deps;  /* MB with the dependencies installed with it */  \
    int tmp;                 /* visited mark of the size sums */               \
    char *silent_cfg_template;                                                 \
    int selected;                                                              \
    int installed;                                                             \
    int mandatory;                                                             \
    int invisible;                                                             \
    int download_failed;                                                       \
    struct product_s *owner;                                                   \
    struct dependency_block_s *dep_blocks;                                     \
    char *install_subdir;                                                      \
    env_t layers;                                                              \
    int core;

/* Every list ends in an all-zero node: a node is real exactly when its next
   is set. */
typedef struct component_s {
    RASK_COMPONENT_FIELDS
    struct component_s *next;
    void *index;             /* private: lookups of the list that starts here */
} component_t;

typedef struct product_s {
    RASK_COMPONENT_FIELDS
    component_t components;  /* a copy of the first node of its component list */
    struct product_s *next;
    void *index;             /* private: lookups of the list that starts here */
} product_t;

typedef struct component_pointer_s {
    component_t *component;
    struct component_pointer_s *next;
} component_pointer_t;

typedef struct dependency_block_s {
    component_pointer_t first;
    struct dependency_block_s *next;
} dependency_block_t;

/* The session data slot that holds the head of the products list. */
#define RASK_PRODUCTS_SLOT "tool_selection_dialog"

/* ---- building, sorting, lookups ---- */
component_t *add_component(component_t **list, const component_t *record);
product_t *add_product(product_t **list, const product_t *fields, const component_t *first);
component_pointer_t *add_component_pointer(component_pointer_t **list, component_t *component);
dependency_block_t *add_dependency_block(dependency_block_t **list, const dependency_block_t *block);
void sort_components(component_t **list);
void sort_products(product_t **list);

product_t *get_product_by_dep_id(product_t *products, int dep_id);
product_t *get_product_by_dyn_id(product_t *products, int dyn_id);
component_t *get_component_by_dyn_id(component_t *first, int dyn_id);
component_t *get_component_by_dep_id(component_t *first, int dep_id);
char *get_product_name(product_t *products, int dyn_id);

/* ---- counters ---- */
int count_products(session_t *session, product_t *products);
int count_components(session_t *session, product_t *products, int product_dyn_id);
int count_visible_components(session_t *session, product_t *products, int product_dyn_id, int mode,
                             int target_to_install);
int count_visible_installed_components(session_t *session, product_t *products, int product_dyn_id, int mode,
                                       int target_to_install);
int count_selected_components(session_t *session, product_t *products, int product_dyn_id, int mode,
                              int target_to_install);
int count_installed_components(product_t *products);

/* ---- folds; a product is passed where a component is, as its leading
   fields are a component's ---- */
typedef int (*tsd_value_fn)(void *context, component_t *record);
typedef int (*tsd_fold_fn)(int accumulator, int value);
int tsd_foreach_component(void *context, component_t *first, tsd_value_fn value, tsd_fold_fn fold);
int tsd_foreach_product(void *context, product_t *products, tsd_value_fn product_value,
                        tsd_value_fn component_value, tsd_fold_fn product_fold, tsd_fold_fn component_fold,
                        tsd_fold_fn combine);
int tsd_add_result_to_acc(int accumulator, int value);
int tsd_is_component_installed(void *context, component_t *component);
int do_nothing(void *context, component_t *record);
int set_all_components_tmp_value(product_t *products, int value);

/* ---- the list from the media configuration ---- */
int rask_init_products_list(session_t *session);
int check_component(session_t *session, component_t *record);
int is_rpm_component_installed(session_t *session, const char *name, const char *version, const char *release,
                               const char *arch);
int is_nonrpm_component_installed(session_t *session, const char *name);
int set_rask_install_dir_and_dirname(session_t *session);
int initialize_online_installer_structure(session_t *session, product_t *products);
/* RASK_INSTALL_SUBDIR_LEVELS as a number: the 4-byte native integer this
   module stores, or a decimal text given on the command line or in an
   answer file; 0 when missing or unreadable. */
int rask_install_subdir_levels(session_t *session);

/* ---- selection and dependency rules ---- */
int is_skipped(session_t *session, component_t *record);
int install_condition(session_t *session, component_t *record);
int uninstall_condition(session_t *session, component_t *record);
dependency_block_t *parse_dependency_string(session_t *session, const char *text);
int select_unselect_component(session_t *session, product_t *products, int product_dyn_id, int component_dyn_id,
                              int state);
int unselect_invisible_non_mandatory_components_if_necessary(session_t *session, product_t *products);
int is_component_required_for_another_component(product_t *products, int component_dep_id, int product_dep_id,
                                                int mode);
int select_unselect_product_if_necessary(product_t *products);
int select_unselect_product_mandatory_components(product_t *product, int state);
int fix_dependencies(session_t *session, product_t *products);
int set_product_to_install_uninstall(session_t *session, product_t *products, int product_dyn_id, int state);
int is_at_least_one_product_component_available(session_t *session, product_t *product);
int is_full_install_uninstall_of_product(session_t *session, product_t *product);
int is_full_install_of_product(session_t *session, product_t *product);
int is_full_uninstall_of_product(session_t *session, product_t *product);

/* ---- selection actions ---- */
int rask_reindex_products_list(session_t *session);
int rask_select_chosen_products(session_t *session);
int rask_select_all_available_products(session_t *session);
int rask_is_component_list_empty(session_t *session);
int is_component_list_empty(session_t *session, product_t *products);
void set_all_products_to_install_uninstall(session_t *session, product_t *products);
int is_uninstall_repair_mode(session_t *session);
int is_modify_mode(session_t *session);

/* ---- sizes ---- */
int64_t get_component_size_with_dependencies(session_t *session, component_t *component);
int64_t get_component_download_size_with_dependencies(session_t *session, component_t *component);
int64_t get_product_size_with_dependencies(session_t *session, product_t *product);
int64_t get_product_download_size_with_dependencies(session_t *session, product_t *product);
int64_t get_total_size(session_t *session, product_t *products);
int64_t get_total_download_size(session_t *session, product_t *products);
int64_t get_component_rpm_size(session_t *session, const char *file_name);
int rask_calculate_require_disk_space(session_t *session);
char *get_user_friendly_size_string(int size_in_mb);

/* ---- console tool-selection dialog ---- */
int rask_tool_selection_dialog_act(session_t *session);
int prepare_product_level_dialog(session_t *session, product_t *products);
int prepare_component_level_dialog(session_t *session, product_t *products, int product_dyn_id);
int get_dyn_id_by_id(const char *map, const char *answer);

/* ---- summary ---- */
int rask_set_summary_text(session_t *session);
char *get_component_name_with_size(const char *text, const char *size, int reserve);
int count_visible_modified_components(session_t *session, product_t *product);

/* ---- selection export ---- */
int rask_fill_abbr_var(session_t *session);
int rask_remove_skip_products(session_t *session);
char *add_comp_abbr_or_code(char *buffer, int *capacity, const char *item);
char *make_var_from_string(const char *name);

/* ---- architecture ---- */
int rask_init_architecture_configuration(session_t *session);
int rask_architecture_configuration(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
