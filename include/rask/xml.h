/* The program's own small XML documents. */
#ifndef RASK_XML_H
#define RASK_XML_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xml_key_s {
    char *name;
    char *value;
} xml_key_t;

typedef struct xml_node_s {
    char *name;
    char *data;              /* null when the element has no text */
    int data_len;            /* -1 when the element has no text */
    xml_key_t *keys;         /* null when the start tag had no attribute */
    int key_count;           /* -1 when the start tag had no attribute */
    struct xml_node_s *childs; /* null for a self-closing element */
    int child_count;         /* -1 for a self-closing element */
} xml_node_t;

typedef struct xml_document_s {
    xml_node_t *nodes;       /* top-level elements in document order */
    int count;
} xml_document_t;

#ifdef __cplusplus
}
#endif
#endif
