#ifndef RASK_SRC_LOG_H
#define RASK_SRC_LOG_H

#include <sys/types.h>

#include "rask/log.h"

/* Store entries, archives and payloads lie past 4 GiB: file offsets and sizes
   are 64-bit in every build, the 32-bit one too. */
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

#ifdef __cplusplus
extern "C" {
#endif
void log_write_signal_safe(const char *message);
#ifdef __cplusplus
}
#endif
#endif
