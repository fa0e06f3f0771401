#ifndef RASK_SRC_XML_H
#define RASK_SRC_XML_H
#include "rask/xml.h"

/* Limits of the reader; a text past any of them is refused. */
#define XML_MAX_NODES 1024     /* top-level elements, children and attributes of one element */
#define XML_MAX_DEPTH 1024     /* enclosing elements around any element */
#define XML_MAX_TEXT 511999    /* bytes of a name, attribute value or element text */

#ifdef __cplusplus
#include <string>
/* "line L, column C: reason" of the last text xml_parse refused on this
   thread; empty after a text it read whole. */
const std::string &xml_parse_error();
#endif

#endif
