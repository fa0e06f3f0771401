/* The installed-products database: one flat file of bundles, each bundle the
   properties of one installed product as a small XML text. */
#ifndef RASK_DB_H
#define RASK_DB_H

#include <stdint.h>
#include <stdio.h>

#include "rask/coex.h"
#include "rask/session.h"
#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DB_MAX_BUNDLES 1024
#define DB_MAX_ENTRIES 1024          /* entries a bundle's document holds */
#define DB_BUNDLE_SPACE 51200        /* one room: the space of a new bundle */
#define DB_BUNDLE_EMPTY 0
#define DB_BUNDLE_PRODUCT 1
#define DB_BUNDLE_HEADER 0xAAAAAAAA

/* state of a bundle */
#define DB_BUNDLE_CLEAN 0
#define DB_BUNDLE_CHANGED 1
#define DB_BUNDLE_MOVED 2

typedef struct bundle_s {
    int offset;              /* of its start mark in the file; -1 until written */
    int size;                /* bytes of its XML text */
    int64_t type;            /* DB_BUNDLE_EMPTY, DB_BUNDLE_PRODUCT or DB_BUNDLE_HEADER */
    int space;               /* bytes reserved for the text */
    xml_document_t entries;  /* one element per property; owned by the bundle */
    int state;               /* DB_BUNDLE_CLEAN, _CHANGED or _MOVED */
    int same_product;        /* 1: the product this run installs again */
    coex_action_t coex;
} bundle_t;

/* Makes sure the file named by DB_LOCATION exists, choosing a default
   location when it is not set: 0 (set and there), 1 (default chosen), -1
   (cannot be created), 0 (no default could be created). */
int db_create(session_t *session);
/* 0 when DB_LOCATION names an existing path, else -1. */
int db_exists(session_t *session);
/* Opens, locks and reads the database: 0 read, 1 started anew (the file was
   empty), -1 failure. The lock is held until db_close. */
int db_init(session_t *session);
/* Reads the magic and every bundle: 0, or -1 when the file is not a whole
   database. */
int db_read(products_db_t *db);
/* Makes bundle 0 the header bundle: 1, or -1. */
int db_startup(products_db_t *db);
/* A new empty bundle (room for DB_MAX_ENTRIES entries): 0, or -1. */
int db_bundle_init(bundle_t *bundle);
/* Moves the bundle into the database (its entries now belong to the
   database), into an empty room that fits or a new slot: the stored bundle,
   or null. */
bundle_t *db_add_bundle(products_db_t *db, bundle_t *bundle);
/* Built-in action "database_update": this installation as a new bundle. */
int db_update_product_bundle(session_t *session);
int db_update_layer_bundle(session_t *session);
/* Writes every bundle that is not clean, all or nothing: 0, or -1. */
int db_commit(products_db_t *db);
/* Writes one bundle at its place in the file: 0, or -1 (also for a clean
   bundle, which is not written). */
int db_bundle_write(FILE *file, bundle_t *bundle);
/* Commits and closes the database, releasing its lock: 0, or -1. */
int db_close(session_t *session);
/* Bytes of the bundle's written text, -1 for a missing bundle. */
int db_bundle_get_size(bundle_t *bundle);
int db_bundle_need_update(bundle_t *bundle);
/* A copy of the entry's text in the bundle of this product, or null. */
char *db_get_product_property(session_t *session, const char *name);

#ifdef __cplusplus
}
#endif
#endif
