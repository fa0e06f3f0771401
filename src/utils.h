#ifndef RASK_SRC_UTILS_H
#define RASK_SRC_UTILS_H

#include "rask/utils.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the assertion the way the C library does and aborts; kept in
   release builds too, since callers rely on the abort. */
void rask_assert_fail(const char *text, const char *file, int line, const char *func)
    __attribute__((noreturn));

/* Removes a tree without following symbolic links (links are removed, not
   entered); goes on past failures; 0 when everything went, else -1. */
int remove_tree_nofollow(const char *path);

/* read_path that also tells, through *ended, whether the input ended before
   a line feed (a closed pipe or terminal): a caller that got an empty text
   with *ended set has no answer and never will. */
char *utils_read_path(int *ended);

#ifdef __cplusplus
}
#endif

#define RASK_ASSERT(cond, text) \
    do { \
        if (!(cond)) \
            rask_assert_fail(text, __FILE__, __LINE__, __func__); \
    } while (0)

#endif
