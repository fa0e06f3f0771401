#ifndef RASK_SRC_LOG_H
#define RASK_SRC_LOG_H

#include "rask/log.h"

#ifdef __cplusplus
extern "C" {
#endif
void log_write_signal_safe(const char *message);
#ifdef __cplusplus
}
#endif
#endif
