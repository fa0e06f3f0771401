#ifndef RASK_SRC_CONFIGURATION_H
#define RASK_SRC_CONFIGURATION_H

#include "rask/configuration.h"

#ifdef __cplusplus
#include <stdio.h>

#include <string>

/* The engine's version text, one copy for the version option and
   ENGINE_VERSION. */
const char *configuration_version_text(void);

/* Sets the properties of a product.ini text; 0, or -1 at a line without a
   name (the properties before it stay set). */
int configuration_parse_product_ini(session_t *session, const char *text);

/* The value product.ini (the package) gave name, whatever the run set
   since; false when it gave none. */
bool configuration_package_value(const char *name, std::string *value);

/* Writes the string-export blocks of the ';'-separated ids to out. */
int configuration_write_strings(session_t *session, const char *ids, FILE *out);
#endif

#endif
