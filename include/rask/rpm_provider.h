/* Installed RPM packages through the rpm tool: queries, install, removal. */
#ifndef RASK_RPM_PROVIDER_H
#define RASK_RPM_PROVIDER_H

#include "rask/coex.h"
#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rpm_tag_s {
    char *name;
    char *value;
    int length;
} rpm_tag_t;

typedef struct rpm_item_s {
    rpm_tag_t *params;
    int num;             /* index of the last tag filled, -1 none */
    coex_action_t coex;
} rpm_item_t;

/* Makes a new, empty table of installed packages (session member rpm) and
   forgets what earlier queries learned. 0, or -1. */
int rpm_get_list(session_t *session);

/* Adds to the table every installed package whose
   "NAME-VERSION-RELEASE.ARCH" the extended regular expression matches, with
   the fields NAME, SUMMARY, VERSION, RELEASE, ARCH and INSTPREFIXES stored
   under the given tag names in that order. A pattern already queried for this
   table adds nothing. 0 (also when nothing matched), or -1. */
int get_rpm_info(session_t *session, const char *name, const char *const *tags, int num);

/* 0 the same package, 1 different, -1 when either is missing. */
int rpm_compare(rpm_item_t *first, rpm_item_t *second);

/* The value of the first tag whose name begins with key; the item's own text
   (not a copy: do not free), or null. */
const char *rpm_get_tag(rpm_item_t *item, const char *key);

/* "NAME-VERSION-RELEASE.ARCH.rpm", a new text the caller frees, or null. */
char *rpm_get_full_name(rpm_item_t *item);

/* The first table item whose full name equals name, or null. */
rpm_item_t *get_rpm_item_by_name(session_t *session, const char *name);

/* Installs the file with rpm under dir (references expanded). The exit
   status of rpm (0 success, 128 + signal when killed), or -1 when nothing
   could be run or an argument is missing. */
int rpm_install_item(session_t *session, const char *rpm_file, const char *dir);

/* Erases the item with rpm -e, or runs its own uninstall program. The exit
   status as for rpm_install_item, or -1. */
int rpm_uninstall_item(session_t *session, rpm_item_t *item);

/* Erases each package named in a ';'-list, last first. 0, or -1 for no list. */
int rpm_uninstall_attached(const char *rpms);

#ifdef __cplusplus
}
#endif
#endif
