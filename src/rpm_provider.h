#ifndef RASK_SRC_RPM_PROVIDER_H
#define RASK_SRC_RPM_PROVIDER_H

#include "rask/rpm_provider.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frees the session's table of installed packages (items, tags, index). */
void rpm_free_list(session_t *session);

/* Forgets the installed-package list and the queried patterns, so that the
   next query asks rpm again: after every rpm -i and rpm -e. */
void rpm_forget_installed(void);

/* Puts name in front of the ';'-list property ("name;old"), or sets it to
   name when the property does not exist. */
void rpm_prepend_attached(session_t *session, const char *property, const char *name);

#ifdef __cplusplus
}
#endif
#endif
