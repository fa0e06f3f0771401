#ifndef RASK_SRC_SILENT_H
#define RASK_SRC_SILENT_H

#include <stddef.h>

#include "rask/silent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the properties of an answer-file text of the given length; 0, or -1
   at the first bad line (counted from the end, as the file is read). */
int silent_parse(session_t *session, const char *text, size_t length);

#ifdef __cplusplus
}

#include <string>
#include <vector>

/* A key that an answer file sets: its name as read, its line (from 1 at the
   top), and whether the run had a property of that name before the file. */
struct silent_key {
    std::string name;
    size_t line;
    bool known_before;
};

/* silent_parse that also says, in *why, what is wrong: "line N: ..." with
   N counted from 1 at the top of the text. */
int silent_parse_text(session_t *session, const char *text, size_t length, std::string *why,
                      std::vector<silent_key> *keys = nullptr);

/* load_silent_config that also says, in *why, which file and line is bad
   (the file, a colon and the line's reason): -1. An answer it reads and
   refuses (a value none of the fields or questions that keep the key
   takes, an engine's value it cannot carry, a key that the command line
   gives otherwise, a misspelt key) gives -2 and, in *why, the run's whole
   line ("Error: the answer file ...; nothing is changed"). It warns on
   standard error of each key written twice and of each key that nothing
   of the run reads (silent_unread_keys). An unnamed or unopenable file
   ends the process with status 2, as any bad answer file does, naming
   it. */
int silent_load(session_t *session, std::string *why);

/* What the last silent_load warned of keys that nothing reads ("the
   answer file F has 2 keys that nothing reads"), "" when none: a warning
   the run's status keeps (3). */
std::string silent_unread_keys();

/* The value the answer file that silent_load read gave name, whatever the
   run set since; false when it gave none. */
bool silent_value(const char *name, std::string *value);

/* The one reader of an answer that must be one of a few words or numbers
   (an answer-file key, a command-line option, a console question): the
   index in takes of the answer, blanks around it ignored, numbers exactly,
   words in any letter case (Yes is plainly yes); -1 when it is none of
   them. */
int silent_answer_pick(const std::string &answer, const std::vector<std::string> &takes);

/* The one sentence that refuses a value a user gives, whoever reads it
   (the answer file, an option, a page's field): "NAME=VALUE is not an
   answer it takes: it takes TAKES" (a secret's value not shown). */
std::string silent_not_taken(const std::string &name, const std::string &value, const std::string &takes);

/* What an answer takes, for the line that refuses one: "0, no or 2". */
std::string silent_answer_takes(const std::vector<std::string> &takes);

/* silent_answer_pick with the refusal told: in a silent run an answer that
   is none of takes stops the run (2) before anything changes, naming the
   answer file's key and line that gave it (question: what it answers when
   no key gave it) and what it takes; at the console the line is printed
   and -1 returned, so that the question is asked again. */
int silent_answer_read(session_t *session, const char *question, const std::string &answer,
                       const std::vector<std::string> &takes);

/* A key whose value a user gives (the answer file, the command line, a
   field of a page) and that the engine reads as one of a few words or
   numbers, with those words as the engine compares them. */
struct silent_fixed_key {
    const char *name;
    std::vector<std::string> takes;
};

/* Every such key: the one table that the answer file's, the command
   line's and the pages' checks read. */
const std::vector<silent_fixed_key> &silent_fixed_keys();

/* What the key name takes, or null when it is no key of the table. */
const std::vector<std::string> *silent_fixed_takes(const std::string &name);

/* The refusal of a value a user gives to name, "" when it is taken: that of
   env_entry_refusal for the engine's own folders and user name, and for a
   key of the table "NAME=value is not an answer it takes: it takes ...".
   A value taken sets *canonical (when given) to what the engine compares:
   the table's spelling of the word, else the value itself. */
std::string silent_entry_refusal(session_t *session, const std::string &name, const std::string &value,
                                 std::string *canonical = nullptr);

/* The refusal of a value given for a property that a field of a page or a
   console question of the package keeps, "" when it is taken: read as that
   field or question reads it (its list of words in any letter case, its
   pattern, the words its check box or radio buttons write), with every
   field that keeps it. A check that takes a value the run sets later is
   left to the run. A value taken sets *canonical to the word as the
   question spells it, else the value itself. */
std::string silent_field_refusal(session_t *session, const std::string &name, const std::string &value,
                                 std::string *canonical = nullptr);

/* Which fields read a value a user gives (silent_field_refusal): a
   graphical page's (pages, an interactive run of the graphical program)
   or a console question's (a run of the console engine: the console
   program, or a silent run). Each is read by the fields of its own kind
   that keep it, by the other kind's only where none of its own does. */
void silent_set_front_end(bool pages);

/* The line that stops a silent run whose step sets a property the answers
   left out (a default, where: "options.xml, line 97") that a field or
   question keeps, to a value that field or question does not take
   (silent_field_refusal): the run's answer must be one the page would
   take, whoever gives it. "" when it is taken, or the run is not silent. */
std::string silent_default_refusal(session_t *session, const std::string &name, const std::string &value,
                                   const std::string &where);

/* The answer file's key (and its line) that gave value, when one did. */
bool silent_key_giving(const std::string &value, std::string *key, size_t *line);

/* Whether the engine's own code reads the property name (the list is
   taken from its reads when it is built): an answer file's key of that
   name is read. */
bool silent_engine_reads(const std::string &name);

/* save_silent_config that also says, in *why, why the file was not written
   or lacks a value; with skip_empty an answer file with no line is not
   written at all. */
int silent_save(session_t *session, bool skip_empty, std::string *why);
#endif
#endif
