/* A layer package: its store, document and own property list. */
#ifndef RASK_LAYER_H
#define RASK_LAYER_H

#include "rask/env.h"
#include "rask/store.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _xmlDoc;

typedef struct layer_s {
    cab_t cab;               /* first, so a layer serves wherever a store is expected */
    struct _xmlDoc *doc;
    env_t env;
    char *id;
    char *condition;
    char *executedir;
} layer_t;

#ifdef __cplusplus
}
#endif
#endif
