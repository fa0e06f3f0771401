/* The products list: products and their components. */
#ifndef RASK_PRODUCTS_H
#define RASK_PRODUCTS_H

#include <stdint.h>

#include "rask/env.h"
#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forward declarations: component_s points to product_s before that type is defined, and
   dependency_block_s is used only through pointers, so its layout need not be known here. */
struct product_s;
struct dependency_block_s;

/* The fields up to core have the same order and types as the first fields of product_s, so both
   records begin with the same layout; next links components into a singly linked list. */
typedef struct component_s {
    int id;
    int dyn_id;
    int dep_id;
    char *depend;
    char *condition;
    char *platform;
    char *zarn;
    char *name;
    char *description;
    char *arch_group;
    char *installer;
    char *uninstaller;
    char *rpm_product_code;
    char *rpm_product_release;
    char *rpm_product_arch;
    char *nonrpm_product_code;
    char *version;
    char *abbr;
    char *rpm_file_dir;
    int data;
    /* These sizes are 64-bit, so values beyond 2 GiB still fit. */
    int64_t rpm_size;
    int64_t size_with_deps;
    int tmp;
    char *silent_cfg_template;
    int selected;
    int installed;
    int mandatory;
    int invisible;
    int download_failed;
    struct product_s *owner;
    struct dependency_block_s *dep_blocks;
    char *install_subdir;
    env_t layers;
    int core;
    struct component_s *next;
} component_t;

typedef struct product_s {
    int id;
    int dyn_id;
    int dep_id;
    char *depend;
    char *condition;
    char *platform;
    char *zarn;
    char *name;
    char *description;
    char *arch_group;
    char *installer;
    char *uninstaller;
    char *rpm_product_code;
    char *rpm_product_release;
    char *rpm_product_arch;
    char *nonrpm_product_code;
    char *version;
    char *abbr;
    char *rpm_file_dir;
    int data;
    int64_t rpm_size;
    int64_t size_with_deps;
    int tmp;
    char *silent_cfg_template;
    int selected;
    int installed;
    int mandatory;
    int invisible;
    int download_failed;
    struct product_s *owner;
    struct dependency_block_s *dep_blocks;
    char *install_subdir;
    env_t layers;
    int core;
    /* Held by value, not by pointer: the product's own storage holds one component record, and
       that record's next field can chain further components. */
    component_t components;
    /* Links products into their own singly linked list, separate from the component chains. */
    struct product_s *next;
} product_t;

/* Selection rules: 1 when the record takes no part in the run; 1 when it is
   to be installed; 1 (or -1 on a bad FULL_UNINSTALL) when to be removed. */
int is_skipped(session_t *session, component_t *record);
int install_condition(session_t *session, component_t *record);
int uninstall_condition(session_t *session, component_t *record);
/* bit 1 full install, bit 2 full uninstall of the product */
int is_full_install_uninstall_of_product(session_t *session, product_t *product);

#ifdef __cplusplus
}
#endif
#endif
