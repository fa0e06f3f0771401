/* The run's base configuration, product.ini, the temporary folder and the
   export of string-table texts as shell assignments. */
#ifndef RASK_CONFIGURATION_H
#define RASK_CONFIGURATION_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

int init_configuration(session_t *session);
int load_product_info(session_t *session);
int configuration_create_tempfolder(session_t *session);
int user_is_root(session_t *session);
int configuration_get_strings(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
