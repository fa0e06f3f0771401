#ifndef RASK_SRC_DB_H
#define RASK_SRC_DB_H

#include "rask/db.h"

#ifdef __cplusplus
#include <string>

/* Bytes of a bundle's fixed fields: start mark, type, size, space. */
#define DB_BUNDLE_HEAD 32
/* Bytes of the end mark after the room. */
#define DB_BUNDLE_TAIL 8

/* The written form of a bundle's entries: "<NAME>text</NAME>\n" each, with
   '&', '<', '>' and NUL bytes of the text written as entities, so any value
   reads back as it was. An entry that cannot be written that way (a name
   the reader would not take, attributes, children) is logged and gives
   false. */
bool db_bundle_text(const bundle_t *bundle, std::string *out);

/* Reads the text of a bundle into doc (whose node block grows as needed).
   False at the first fault, with what was read kept and *why telling what
   is wrong. */
bool db_bundle_parse(const char *text, size_t size, xml_document_t *doc, std::string *why);

/* db_bundle_init with room for that many entries to begin with (a
   document grows as entries are added). */
int db_bundle_init_room(bundle_t *bundle, int room);

/* Appends an entry with a copy of the value (length bytes; null value: an
   entry without text). False when the document is full or memory is short. */
bool db_bundle_append(bundle_t *bundle, const char *name, const char *value, int length);

/* Frees the entries of every bundle and the array, closes the file and
   forgets the lock; the database is then as before db_init. */
void db_release(products_db_t *db);

/* The bundle of the product being installed (the first whose same_product
   is not 0), or null. */
bundle_t *db_product_bundle(session_t *session);

/* The text of the first entry of that name (not a copy), or null when there
   is none or it has no text. */
const char *db_bundle_entry(const bundle_t *bundle, const char *name);
#endif

#endif
