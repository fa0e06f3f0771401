#ifndef RASK_SRC_UTILS_H
#define RASK_SRC_UTILS_H

#include <assert.h>

#include "rask/utils.h"

/* An assertion with the given text, as the C library prints it. */
#define RASK_ASSERT(cond, text) \
    do { \
        if (!(cond)) \
            __assert_fail(text, __FILE__, __LINE__, __func__); \
    } while (0)

#ifdef __cplusplus
extern "C" {
#endif

/* Removes a tree without following symbolic links (links are removed, not
   entered); goes on past failures; 0 when everything went, else -1. */
int remove_tree_nofollow(const char *path);

#ifdef __cplusplus
}
#endif

#endif
