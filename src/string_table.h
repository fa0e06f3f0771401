#ifndef RASK_SRC_STRING_TABLE_H
#define RASK_SRC_STRING_TABLE_H
#include "rask/string_table.h"

/* Frees the loaded tables of the session (its documents, languages and
   conditions); none are loaded afterwards. */
void string_table_release(struct session_s *session);
#endif
