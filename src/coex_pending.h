/* Stand-in for the installed-software records and the provider calls that
   the coexistence code uses, until the providers' own headers are merged.
   Removed then; nothing else includes it. */
#ifndef RASK_SRC_COEX_PENDING_H
#define RASK_SRC_COEX_PENDING_H

#include <stdint.h>

#include "rask/session.h"
#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-item coexistence state shared by the dialog and the removal: status 2 marks an item the
   rules took in, selected 1 marks it for removal, and a condition that is not true keeps a
   selected item in place. */
typedef struct coex_action_s {
    int show;
    int uninstall;
    int order;
    int status;
    int selected;
    char *run;
    char *options;
    char *property;
    char *prop_value;
    char *save;
    int group;
    /* Set to 1 on the one item whose line stands for its whole group; an answer toggles the rest
       of the group through it. */
    int first_in_group;
    char *condition;
    char *installdir;
    int side_by_side;
    int lock_installdir;
    /* Optional items with a skiplist are listed apart, and when left unticked, finalize passes
       their skiplist on. */
    char *skiplist;
    char *subdir_depth;
    /* Choice number for this showing only: 0 for forbidden and required lines, 2 upward for
       optional ones, reset to -1 before each rebuild. */
    int num;
} coex_action_t;

typedef struct rpm_tag_s {
    char *name;
    char *value;
    int length;
} rpm_tag_t;

typedef struct rpm_item_s {
    rpm_tag_t *params;
    int num;
    coex_action_t coex;
} rpm_item_t;

typedef struct nonrpm_item_s {
    char *name;
    char *file;
    char *dir;
    char *description;
    char *list;
    coex_action_t coex;
} nonrpm_item_t;

typedef struct bundle_s {
    int offset;
    int size;
    int64_t type;
    int space;
    xml_document_t entries;
    int state;
    /* 1 keeps the bundle out of the choices and out of removal. */
    int same_product;
    coex_action_t coex;
} bundle_t;

int rpm_get_list(session_t *session);
int get_rpm_info(session_t *session, const char *name, const char **tags, int count);
char *rpm_get_tag(rpm_item_t *item, const char *key);
/* The caller frees the returned string; null is taken as an empty name. */
char *rpm_get_full_name(rpm_item_t *item);
int rpm_uninstall_item(session_t *session, rpm_item_t *item);
int nonrpm_get_list(session_t *session);
int nonrpm_uninstall_item(session_t *session, nonrpm_item_t *item);
char *product_get_name(bundle_t *bundle);
char *product_get_property(bundle_t *bundle, const char *name);
int uninstall_product(session_t *session, bundle_t *bundle);

#ifdef __cplusplus
}
#endif
#endif
