#ifndef RASK_SRC_CONDITION_H
#define RASK_SRC_CONDITION_H
#include "rask/condition.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Groups nested deeper than this make a condition an error. */
#define COND_MAX_DEPTH 256

/* How many conditions that name EXIT_CODE (the last action's result)
   have been evaluated in this process: the walk compares two counts to
   know whether the sequence read an action's result. */
unsigned long cond_exit_code_reads(void);

#ifdef __cplusplus
}

/* Whether the condition holds a term that the property name does not
   exist ("NOT NAME", "! NAME"): a step under it gives a default for what
   nobody gave. */
bool cond_tests_absence(const char *condition, const char *name);
#endif
#endif
