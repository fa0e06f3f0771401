/* Coexistence state: what a rule action says to do with an installed item,
   and the same record as the state every installed item carries. */
#ifndef RASK_COEX_H
#define RASK_COEX_H

#ifdef __cplusplus
extern "C" {
#endif

/* show */
#define COEX_SHOW 1
#define COEX_DONT_SHOW 2
/* uninstall */
#define COEX_UN_REQ 3
#define COEX_UN_OPT 4
#define COEX_UN_FRB 5
/* order */
#define COEX_UN_AFTER 6
#define COEX_UN_BEFORE 7

typedef struct coex_action_s {
    int show;
    int uninstall;
    int order;
    int status;          /* 2: marked by a rule; anything else: not marked */
    int selected;        /* 1: the item is to be removed */
    char *run;           /* the item's own uninstall program */
    char *options;       /* its one argument */
    char *property;
    char *prop_value;
    char *save;
    int group;
    int first_in_group;
    char *condition;
    char *installdir;
    int side_by_side;
    int lock_installdir;
    char *skiplist;
    char *subdir_depth;
    int num;
} coex_action_t;

#ifdef __cplusplus
}
#endif

/* ---- the rules of "coex.xml", their match against the installed
   software, the dialog built from the matches and the removal ---- */

#include "rask/session.h"
#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COEX_FILTER_PRODUCT 1
#define COEX_FILTER_COMMON 2
#define COEX_MATCH_EXACT 1
#define COEX_MATCH_REGEX 2

typedef struct coex_filter_s {
    char *rpm_name;
    char *version_condition;
    int invert;
    int type;
    int match;
} coex_filter_t;

struct rpm_item_s;
struct nonrpm_item_s;
struct bundle_s;

/* the rules */
int coex_read_config(session_t *session);
int coex_is_filter_root(const xml_node_t *node);
int coex_get_filter_type(const xml_node_t *node);
int coex_get_match_type(const xml_node_t *node);
int coex_is_filter_invert(const xml_node_t *node);
int coex_is_filter_service_elem(const char *name);

/* matching */
int coex_diag_init(session_t *session);
int coex_init(session_t *session);
int coex_proceed_node(session_t *session, xml_node_t *node, coex_filter_t *filter);
int coex_apply_filter(session_t *session, coex_filter_t *filter, coex_action_t *action);
int coex_apply_product_filter(session_t *session, coex_filter_t *filter, coex_action_t *action);
int coex_apply_rpm_filter(session_t *session, coex_filter_t *filter, coex_action_t *action);
int coex_apply_nonrpm_filter(session_t *session, coex_filter_t *filter, coex_action_t *action);
int coex_check_product_entry(struct bundle_s *bundle, coex_filter_t *filter, coex_action_t *action);
int coex_check_rpm_entry(session_t *session, struct rpm_item_s *item, coex_filter_t *filter,
                         coex_action_t *action);
int coex_check_nonrpm_entry(session_t *session, struct nonrpm_item_s *item, coex_filter_t *filter,
                            coex_action_t *action);
int coex_check_version_condition(session_t *session, const char *name, coex_filter_t *filter);
/* The digit runs of VERSION and RELEASE, last run first: at least 20 texts
   (unused ones empty), then a null pointer; the caller frees each text and
   the list. Null for a name that is not NAME-VERSION-RELEASE.ARCH.rpm. */
char **coex_get_numbers_from_rpm_name(const char *name);
void execute_side_by_side_rule(session_t *session, coex_action_t *action, const char *dir);

/* the dialog; the line writers append to heap texts (*list may be null)
   that they grow as needed, and the caller frees */
int coex_generate_strings(session_t *session);
void coex_add_req_string(int *count, char **list, char **raw_list, const char *name, const char *suffix,
                         int *num);
void coex_add_opt_string(char **choices, int *last_choice, int *count, char **list, char **raw_list,
                         const char *name, const char *suffix, int *num, int selected);
int coex_diag_show(session_t *session);
int coex_diag_update(session_t *session);
int coex_diag_select_all(session_t *session);
int coex_diag_deselect_all(session_t *session);
int coex_diag_finalize(session_t *session);

/* removal */
int coex_diag_act(session_t *session);
int coex_delete_product(session_t *session, struct bundle_s *bundle);
int coex_delete_rpm(session_t *session, struct rpm_item_s *item);
int coex_delete_nonrpm(session_t *session, struct nonrpm_item_s *item);

#ifdef __cplusplus
}
#endif
#endif
