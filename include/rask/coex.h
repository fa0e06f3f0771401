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
#endif
