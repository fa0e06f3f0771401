/* The package store: entries appended to a file. */
#ifndef RASK_STORE_H
#define RASK_STORE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a store; the int32_t and int64_t fields keep counts, sizes and offsets the same
   width on every platform. */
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
    /* store_size and store_offset are 64-bit, so entries and stores beyond 2 GiB can be addressed;
       pack_i64 and unpack_i64 turn such values into bytes and back. */
    int64_t store_size;
    int64_t store_offset;
    char *condition;
    char *cksum;
    int32_t kind;
} cab_item_t;

/* An open store: items has num entries, attached is sized for RASK_CAB_ATTACHED_SLOTS further
   stores, and attached_num counts them. */
typedef struct cab_s {
    FILE *file;
    cab_item_t *items;
    int32_t num;
    int64_t base;
    /* Holds one of the DECRYPTION_* cipher codes below. */
    int32_t encryption;
    int32_t attached_num;
    struct cab_s *attached;  /* 10 slots */
    /* One of the RASK_KIND_* codes; store_read_archive and store_attach_archive take the same code
       as their kind argument. */
    int32_t kind;
} cab_t;

#define RASK_CAB_ATTACHED_SLOTS 10

/* cipher codes of a store */
#define DECRYPTION_NONE 0
#define DECRYPTION_AES 1
#define DECRYPTION_AES256 2
#define DECRYPTION_ZE 4

/* cipher hooks work on blocks of this size */
#define RASK_CIPHER_BLOCK 8192

/* entry kinds and one-entry archive stores */
#define RASK_KIND_STORE 0
#define RASK_KIND_RPM 1
#define RASK_KIND_TGZ 2

/* A cursor for store_iter_init and store_iter_next: these fields keep the walk's position between
   calls, across the store's items and, through in_attached and cab_index, its attached stores. */
typedef struct store_iter_s {
    cab_t *cab;
    int32_t state;
    int32_t in_attached;
    int32_t cab_index;
    int32_t item_index;
} store_iter_t;

/* Declared here rather than included, since session.h itself includes store.h. */
struct session_s;

int store_read_header(struct session_s *session, cab_t *cab, const char *path);
int store_read_cab(cab_t *cab);
unsigned char *pack_i64(int64_t value);
int64_t unpack_i64(const unsigned char *buffer);

int store_component_exists(cab_t *cab, const char *component);
int store_file_exists(cab_t *cab, const char *component, const char *name);
int store_file_get_content(cab_t *cab, const char *component, const char *name, char **content, int *length,
                           cab_item_t *item);
int store_file_extract(struct session_s *session, cab_t *cab, const char *component, const char *name,
                       const char *destination);
int store_iter_init(cab_t *cab, store_iter_t *iter);
cab_item_t *store_iter_next(store_iter_t *iter);
int store_attach_cabs(struct session_s *session);
int store_attach_cab(struct session_s *session, const char *path);
int store_attach_archive(struct session_s *session, const char *path, int kind);
int store_read_archive(cab_t *cab, const char *path, int kind);
/* Takes the item by value, so the record is copied but its text fields still point to the same
   strings. */
int install_file(cab_item_t item, struct session_s *session, FILE *file, int64_t base);
int install_data(cab_item_t *items, int num, struct session_s *session, int64_t base);
char *ultoa(unsigned long value, char *buffer, int size);

/* cipher hooks: each takes one block and returns the processed block */
unsigned char *encrypt_buffer(unsigned char *block, int length);
unsigned char *decrypt_buffer(unsigned char *block, int length);
unsigned char *AES256_encrypt_buffer(unsigned char *block, int length);
unsigned char *AES256_decrypt_buffer(unsigned char *block, int length);
unsigned char *ze_encrypt_buffer(unsigned char *block, int length);
unsigned char *ze_decrypt_buffer(unsigned char *block, int length);

/* packaging mode */
typedef struct bom_header_s {
    unsigned char column[10];
} bom_header_t;

int parse_bomlist(struct session_s *session, const char *bomlist);
int join_data(struct session_s *session, cab_item_t *items, int num);
int bom_read_header(const char *path, bom_header_t *map);
int bom_read_content(const char *path, cab_item_t *items, int *index);
int bom_get_size(const char *path);
int bom_is_line_valid(const char *line);
int bom_is_line_empty(const char *line);

#ifdef __cplusplus
}
#endif
#endif
