/* The package signature check of the prerequisite steps. */
#ifndef RASK_SIGNING_H
#define RASK_SIGNING_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the signature utility on every package file of the products list;
   0 when no issue was raised, 1 otherwise (the issue is appended to
   SIGNIFICANCE, SHORT_DESC and FULL_DESC). */
int signing_validate_package_list(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
