#ifndef RASK_SRC_CONDITION_H
#define RASK_SRC_CONDITION_H
#include "rask/condition.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Groups nested deeper than this make a condition an error. */
#define COND_MAX_DEPTH 256

#ifdef __cplusplus
}
#endif
#endif
