#ifndef RASK_SRC_SEQ_VOCAB_H
#define RASK_SRC_SEQ_VOCAB_H
/* The words the readers of the author's XML documents know: for each kind
   of document, the elements, the attributes each takes and the elements
   each holds. The readers of both programs and the packaging mode's check
   take them from here, so that a word the run would pass over in silence
   (a misspelt attribute or element) is refused where the package is built. */
#include <string>
#include <vector>

/* The kinds of document, as bits: a document the run reads in more than
   one way (a layer holds pages of both programs) is checked against each. */
enum seq_vocab_kind : unsigned {
    SEQ_VOCAB_CONSOLE_SEQUENCE = 1u << 0,   /* a sequence.ini line of the console wizard */
    SEQ_VOCAB_CONSOLE_MODULE = 1u << 1,     /* a module document one of those names */
    SEQ_VOCAB_GRAPHICAL_SEQUENCE = 1u << 2, /* a sequence.ini line of the graphical wizard */
    SEQ_VOCAB_GRAPHICAL_MODULE = 1u << 3,   /* its steps' documents: pages and actions */
    SEQ_VOCAB_LAYER = 1u << 4,              /* a layer's document (its root is <layer>) */
    SEQ_VOCAB_STRING_TABLE = 1u << 5,       /* a strings.ini line, or a table one includes */
};

/* Whether a sequence.ini line's document is a graphical wizard's: the
   graphical program runs only those, the console program the others. */
bool seq_vocab_graphical_sequence(const std::string &file);

/* The id of a graphical sequence, which a layer's behaviour names in its
   sequence attribute: the document's name without "_sequence.xml"
   (gui_light_sequence.xml is gui_light), else the whole name, ".xml" and
   all (gui_lantern.xml). */
std::string seq_vocab_sequence_id(const std::string &file);

/* Whether a layer's behaviour whose sequence attribute is names runs in
   the graphical sequence of that id (names lists ids, ';' between them),
   or, for an empty id, in the console program (names holds one of its
   words: cli_inst, silent_inst, cli_uninst, silent_uninst). */
bool seq_vocab_behaviour_runs_in(const std::string &names, const std::string &graphical_id);

/* The attributes an element takes in documents of these kinds; false when
   no such element is known there. */
bool seq_vocab_attributes(unsigned kinds, const std::string &element, std::vector<std::string> *attributes);

/* Whether an element of that name may stand inside parent there. */
bool seq_vocab_holds(unsigned kinds, const std::string &parent, const std::string &child);

/* Every word of the table for these kinds, elements and attributes alike
   (for the test that holds the readers and the table together). */
std::vector<std::string> seq_vocab_words(unsigned kinds);

/* The faults of a document of these kinds against the table, one line
   each: "line L, column C: ...". The document is read with libxml, as the
   run reads it; a text libxml refuses has no faults here (the check of
   being well formed tells it). Comments, processing instructions and
   namespaced names (xml:lang, xmlns) are never faults, nor is text, but
   beside <string> elements (a string table, a layer's strings), where a
   line of text is a text the run never reads. */
std::vector<std::string> seq_vocab_check(unsigned kinds, const std::string &text);

#endif
