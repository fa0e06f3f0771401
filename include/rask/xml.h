/* The program's own small XML documents. */
#ifndef RASK_XML_H
#define RASK_XML_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xml_key_s {
    char *name;
    char *value;
    int line;                /* where its name starts in the text (from 1); 0 when not read from one */
    int column;
} xml_key_t;

typedef struct xml_node_s {
    char *name;
    char *data;              /* null when the element has no text */
    int data_len;            /* -1 when the element has no text */
    xml_key_t *keys;         /* null when the start tag had no attribute */
    int key_count;           /* -1 when the start tag had no attribute */
    struct xml_node_s *childs; /* null for a self-closing element */
    int child_count;         /* -1 for a self-closing element */
    int line;                /* where its '<' stands in the text (from 1); 0 when not read from one */
    int column;
} xml_node_t;

typedef struct xml_document_s {
    xml_node_t *nodes;       /* top-level elements in document order */
    int count;
} xml_document_t;

/* Reads a text into the document (its earlier content is not released);
   0, or -1 on any error with the elements completed so far kept. */
int xml_parse(const char *data, xml_document_t *doc);
/* The value of the first attribute of that name (any letter case); not a copy. */
char *xml_node_get_key(const xml_node_t *node, const char *name);
/* Exact number of bytes the writer prints; -1 for a missing document or element. */
long long xml_get_size(const xml_document_t *doc);
long long xml_get_node_size(const xml_node_t *node);
/* The writer refuses (-1) a tree that it could not print readably: a name
   the reader would not accept, a '"' in an attribute value, '<' or '&' in a text. */
int xml_write_to_handle(FILE *file, const xml_document_t *doc);
int xml_write_node_to_handle(FILE *file, const xml_node_t *node);
int xml_write(const char *path, const xml_document_t *doc);
int xml_dump(const xml_document_t *doc);
int xml_node_dump(const xml_node_t *node, int indent);
/* Releases everything below the document and leaves it empty (count 0). */
void xml_free(xml_document_t *doc);
/* Releases everything an element holds, not the record itself. */
void xml_node_free(xml_node_t *node);

#ifdef __cplusplus
}
#endif
#endif
