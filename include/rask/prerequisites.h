/* Prerequisite rules (operating systems, packages, commands), their checks,
   the issue lists they fill and the issue pages built from them. */
#ifndef RASK_PREREQUISITES_H
#define RASK_PREREQUISITES_H

#include "rask/session.h"
#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How one distribution is recognised from its release files. */
typedef struct os_def_s {
    char *tag;
    char *release;
    char *file1;
    char *file2;
    char *content1;
    char *content2;
    char *dpkg;
    char *rpm;
    char *fakes;
    char *help;
    char *family;
} os_def_t;

/* A required package of a product. */
typedef struct pkg_def_s {
    int product;
    char *package;
    char *version;
    char *condition;
    char *rpm;
    int severity;
    char *short_desc;
    char *full_desc;
    char *flag;
} pkg_def_t;

/* A required command of a product. */
typedef struct cmd_def_s {
    int product;
    char *command;
    char *output;
    char *property;
    int exit_code;
    char *separator;
    int row;
    int column;
    char *condition;
    int severity;
    char *short_desc;
    char *full_desc;
    char *flag;
} cmd_def_t;

/* The session's prerequisite tables (session_t member prereq). */
typedef struct prereq_s {
    xml_document_t *xmls;
    int xmls_num;
    int xmls_size;
    os_def_t *os_defs;
    int os_defs_num;
    int os_defs_size;
    char **supported_os_list_native;
    char **supported_os_list_foreign;
    int detected_os;
    pkg_def_t *pkg_defs;
    int pkg_defs_num;
    int pkg_defs_size;
    cmd_def_t *cmd_defs;
    int cmd_defs_num;
    int cmd_defs_size;
    char **products;
    int products_size;
    int products_num;
    void *priv; /* private: names of the loaded documents, query answers */
} prereq_t;

/* One issue of the prerequisite list; the list ends in an all-zero record. */
typedef struct prerequisite_s {
    int index;
    int significance;
    char *short_text;
    char *full_text;
    struct prerequisite_s *next;
} prerequisite_t;

/* One family of the supported-systems text. */
typedef struct family_entry_s {
    char *name;
    char *data;
    struct family_entry_s *next;
} family_entry_t;

/* rules */
int prerequisites_init_data(session_t *session);
int prerequisites_read_config(session_t *session, const char *component, const char *file);
int prerequisites_proceed_os_node(session_t *session, const xml_node_t *node);
int prerequisites_proceed_supported_os_list_node(session_t *session, int product, const xml_node_t *node);
int prerequisites_proceed_required_node(session_t *session, int product, const xml_node_t *node);
int prerequisites_proceed_package_node(session_t *session, int product, const xml_node_t *node);
int prerequisites_proceed_command_node(session_t *session, int product, const xml_node_t *node);

/* operating system */
int prerequisites_os_check(session_t *session);
int prerequisites_check_os_release_files(session_t *session, int index);
/* fakes is not changed */
int prerequisites_check_fakes(session_t *session, int start, const char *fakes);
char *prerequisites_prepare_supported_os_list(session_t *session, int product);
/* data is taken over by the entry; name is copied */
family_entry_t *create_entry(const char *name, char *data);
family_entry_t *add_entry(family_entry_t *list, const char *family, const char *text);

/* packages and commands */
int prerequisites_system_check(session_t *session);
int prerequisites_check_package(session_t *session, int index);
int prerequisites_check_command(session_t *session, int index);
int prerequisites_report_package_issue(session_t *session, int index);
int prerequisites_report_command_issue(session_t *session, int index);
int prerequisites_report_issue(session_t *session, int product, int severity, const char *short_desc,
                               const char *full_desc);

/* issue list and pages */
prerequisite_t *add_prerequisite(prerequisite_t **list, const prerequisite_t *record);
void sort_prerequisites(prerequisite_t **list);
int prepare_prerequisite_dialog(session_t *session, prerequisite_t *list, int index);
int rask_fill_prerequisites_list(session_t *session);
int rask_prepare_prerequisites_formatted_text(session_t *session);
int rask_prepare_prerequisites_critical_summary_dialog(session_t *session);
int rask_prepare_prerequisites_optional_summary_dialog(session_t *session);
int rask_prepare_prerequisites_critical_dialog_pre(session_t *session);
int rask_prepare_prerequisites_critical_dialog_post(session_t *session);
int rask_prepare_prerequisites_optional_dialog_pre(session_t *session);
int rask_prepare_prerequisites_optional_dialog_post(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
