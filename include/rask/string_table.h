/* String tables: the texts of the user's language as properties. */
#ifndef RASK_STRING_TABLE_H
#define RASK_STRING_TABLE_H

#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

struct session_s;

/* Loads every table that strings.ini lists; 0 or -1. */
int string_table_init(struct session_s *session);
/* Chooses the language (LANG, else "default"), sets its texts and CURRENT_LANG; 0 or -1. */
int string_table_bind(struct session_s *session);
/* Sets the properties of one string-table element and its descendants; 0 or -1. */
int string_xml2prop(struct session_s *session, xml_node_t *node);
/* 1 when root/strings.ini is a regular file, 0 otherwise, -1 for a null root. */
int string_table_is_external(const char *root);
/* The loading paths of string_table_init; they add to the tables already loaded. */
int string_table_parse_ini(struct session_s *session, const char *ini);
int load_string_from_directory(struct session_s *session, const char *root);
int load_string_from_store(struct session_s *session);

#ifdef __cplusplus
}
#endif
#endif
