#ifndef RASK_SRC_SILENT_H
#define RASK_SRC_SILENT_H

#include <stddef.h>

#include "rask/silent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the properties of an answer-file text of the given length; 0, or -1
   at the first bad line (counted from the end, as the file is read). */
int silent_parse(session_t *session, const char *text, size_t length);

#ifdef __cplusplus
}
#endif
#endif
