/* RPM payloads installed without rpm, and the non-RPM database. */
#ifndef RASK_NONRPM_PROVIDER_H
#define RASK_NONRPM_PROVIDER_H

#include "rask/coex.h"
#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* nonrpm_install_item: the payload cannot be unpacked or copied */
#define NONRPM_INSTALL_FAILED 152

typedef struct nonrpm_item_s {
    char *name;          /* the package's NAME */
    char *file;          /* base name of the RPM file installed */
    char *dir;           /* installation directory */
    char *description;   /* the package summary */
    char *list;          /* path of the item's file list */
    coex_action_t coex;
} nonrpm_item_t;

/* Reads the database into the session member nonrpm (a new list, the line
   written last first). 0, or -1 (what was read so far stays). */
int nonrpm_get_list(session_t *session);

/* Unpacks the payload of the RPM file into dir (references expanded), keeps
   its scriptlets, records it. 0; NONRPM_INSTALL_FAILED when the payload
   cannot be unpacked or the package cannot be recorded (what the install
   wrote is then removed again); -1 for a missing or unusable argument. */
int nonrpm_install_item(session_t *session, const char *rpm_file, const char *dir);

/* Removes one installation (its own program, else scriptlets and files) and
   its database line. 0, or -1 when the item is missing or removal failed. */
int nonrpm_uninstall_item(session_t *session, nonrpm_item_t *item);

/* Removes the installations whose names (any case) are in the ';'-list.
   0, or -1. */
int nonrpm_uninstall_attached(session_t *session, const char *names);

/* The list item whose file equals name, or null. */
nonrpm_item_t *get_nonrpm_item_by_name(session_t *session, const char *name);

/* New texts the caller frees, or null. */
char *nonrpm_get_db_dir(session_t *session);
char *nonrpm_get_db_path(session_t *session);
char *nonrpm_get_db_content(session_t *session);
char *nonrpm_get_product_name(const char *file, const char *dir);
char *nonrpm_get_rpm_prog(const char *rpm_file, const char *kind);

/* Writes "dir/.scripts/<kind>.<base name of rpm_file>" from the tag. 0, or -1. */
int nonrpm_generate_rpm_script(const char *rpm_file, const char *dir, const char *kind, int tag);
/* Runs "path/<kind>.<rpm_file_name>" when it exists. 0, or -1 for a missing argument. */
int nonrpm_run_rpm_script(const char *rpm_file_name, const char *path, const char *kind);

int nonrpm_uninstall_item_directly(session_t *session, nonrpm_item_t *item);
int nonrpm_delete_entry(session_t *session, const char *file);
int nonrpm_delete_files(const char *list_path);
/* Unlinks each path of a ';'-list after the first ';', last first. */
int delete_files_by_list(const char *list);
int nonrpm_write_item_to_db(session_t *session, nonrpm_item_t *item);
int nonrpm_write_db(session_t *session);
int nonrpm_uninstall(session_t *session, const char *product, const char *opts);

#ifdef __cplusplus
}
#endif
#endif
