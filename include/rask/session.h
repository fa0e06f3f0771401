/* The one record of a run and its named data slots. */
#ifndef RASK_SESSION_H
#define RASK_SESSION_H

#include <stdio.h>

#include "rask/env.h"
#include "rask/store.h"
#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RASK_CDATA_SLOTS 1024
#define RASK_STRING_TABLES 1024

struct layer_s;
struct sequence_s;
struct bundle_s;
struct nonrpm_item_s;
struct rpm_item_s;
struct prereq_s;
struct progress_bar_s;
struct package_description_s;
struct session_s;

typedef struct action_s {
    int (*fn)(struct session_s *session);
    const char *name;
} action_t;

/* The installed-products database of a run (its functions are in rask/db.h). */
typedef struct products_db_s {
    FILE *file;                    /* open for reading and writing */
    struct bundle_s *bundles;      /* 1024 slots; null until db_init */
    int num;                       /* last bundle in use, -1 for none */
    int changed;
    int inited;                    /* 1 once the file holds the magic */
    void *priv;                    /* private: the file's path and lock */
} products_db_t;

typedef struct cdata_slot_s {
    void *data;
    char *id;
    int used;
} cdata_slot_t;

typedef struct session_s {
    env_t env;                     /* first, so the session heads its own property list */
    struct layer_s *layer;
    cab_t cab;
    struct {
        struct sequence_s *seq;
        struct sequence_s *cur;
        void *live_steps;
        int num;
        int size;
    } seqs;
    products_db_t db;
    struct {
        struct nonrpm_item_s *p;
        int num;
        void *index;               /* private: capacity and name index */
    } nonrpm;
    struct {
        struct rpm_item_s *p;
        int num;
        void *index;               /* private: capacity and name index */
    } rpm;
    xml_document_t coex_xml;
    struct prereq_s *prereq;
    struct {
        xml_document_t docs[RASK_STRING_TABLES];
        char *langs[RASK_STRING_TABLES];
        char *conditions[RASK_STRING_TABLES];
        int num;
    } string_tables;
    struct {
        action_t *p;
        int num;
    } actions;
    cdata_slot_t cdata[RASK_CDATA_SLOTS];
    struct progress_bar_s *progress_bar;
    struct package_description_s *package_description;
} session_t;

int session_init_cdata(session_t *session);
int session_add_cdata(session_t *session, void *data, const char *id);
void *session_get_cdata(session_t *session, const char *id);
int session_delete_cdata(session_t *session, const char *id);

#ifdef __cplusplus
}
#endif
#endif
