/* The package store: entries appended to a file. */
#ifndef RASK_STORE_H
#define RASK_STORE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cab_item_s {
    char *component;
    char *name;
    char *install_name;
    char *target_name;
    int32_t type;
    int64_t install_size;
    char *owner;
    char *group;
    char *permission;
    int64_t store_size;
    int64_t store_offset;
    char *condition;
    char *cksum;
    int32_t kind;
} cab_item_t;

typedef struct cab_s {
    FILE *file;
    cab_item_t *items;
    int32_t num;
    int64_t base;
    int32_t encryption;
    int32_t attached_num;
    struct cab_s *attached;  /* 10 slots */
    int32_t kind;
} cab_t;

#ifdef __cplusplus
}
#endif
#endif
