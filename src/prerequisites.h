#ifndef RASK_SRC_PREREQUISITES_H
#define RASK_SRC_PREREQUISITES_H

#include "rask/prerequisites.h"

#ifdef __cplusplus
#include <map>
#include <string>
#include <vector>

/* What the tables keep besides their specified members. */
struct prereq_private {
    /* "component::file" of every document loaded, so that a document
       included again (or in a cycle) is read once */
    std::vector<std::string> loaded;
    /* the document being walked, for messages */
    std::string current;
    /* a table could not grow: the loading ends with -1 */
    bool out_of_memory = false;
    /* dpkg answers of the batch query of one system check: package name to
       its first installed version; present only while that check runs */
    bool batch = false;
    std::map<std::string, std::string> installed;
    std::vector<std::string> asked;
/* Why the rules could not be read, for the hard stop of the run: the
   document and "line L, column C: reason"; empty while they could. */
    std::string refusal;
};

/* The rules a document holds as the reader takes them: "" when it reads
   whole, else "line L, column C: reason" of its first fault (a text that
   is not well formed, an element or attribute the reader does not know, a
   number that is none). The run and the packaging mode both ask it. Each
   include it holds is added to *includes (component, file). */
std::string prereq_check_text(const char *text, std::vector<std::pair<std::string, std::string>> *includes);

/* The tables' private part (made when missing); null without tables. */
prereq_private *prereq_priv(session_t *session);

/* Drops the tables and everything in them (session->prereq becomes null). */
void prerequisites_free(session_t *session);

/* New empty tables at their first capacities, replacing earlier ones;
   0, or -1 when memory runs out. */
int prereq_tables_init(session_t *session);

/* Parses text as the next rules document, known as component::file; -1
   when the tables cannot grow or the document was loaded before. */
int prereq_add_document(session_t *session, const char *component, const char *file, const char *text);

/* Reads the product nodes of every loaded document not yet walked, also
   those that includes add on the way; 0, or -1 when a table cannot grow. */
int prereq_walk_documents(session_t *session, int *walked);

/* The template with each "%s" or "%d" replaced by the next value, in order
   ("" when the values run out) and "%%" by "%"; any other '%' stays as it
   is. Texts from string tables are never handed to printf. */
std::string prereq_fill_template(const std::string &text, const std::vector<std::string> &values);


/* Splits at any of the separator characters, empty pieces skipped. */
std::vector<std::string> prereq_split(const std::string &text, const char *separators);

/* Reads a decimal integer with sign and leading blanks; 0 when it is none,
   clamped to the int range. */
int prereq_atoi(const char *text);

/* The first installed version in dpkg-query lines of the form
   "package\tstatus\tversion", for the package name (any name when empty);
   false when none of them is installed. */
bool prereq_dpkg_installed(const std::string &lines, const std::string &name, std::string *version);

/* The list in the slot "prerequisite_dialog" and its release. */
prerequisite_t *prerequisite_list_get(session_t *session);
void prerequisite_list_free(prerequisite_t *list);
#endif

#endif
