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
   (the file, a colon and the line's reason), and warns on standard error of
   each key written twice and each key that nothing of the run reads. An unnamed or unopenable file
   ends the process with status 2, as any bad answer file does, naming it. */
int silent_load(session_t *session, std::string *why);

/* The value the answer file that silent_load read gave name, whatever the
   run set since; false when it gave none. */
bool silent_value(const char *name, std::string *value);

/* The one reader of an answer that must be one of a few words or numbers
   (an answer-file key, a console question): the index in takes of the
   answer, blanks around it ignored, numbers exactly, words exactly or,
   with fold_case, in any letter case; -1 when it is none of them. */
int silent_answer_pick(const std::string &answer, const std::vector<std::string> &takes, bool fold_case = false);

/* What an answer takes, for the line that refuses one: "0, no or 2". */
std::string silent_answer_takes(const std::vector<std::string> &takes);

/* silent_answer_pick with the refusal told: in a silent run an answer that
   is none of takes stops the run (2) before anything changes, naming the
   answer file's key and line that gave it (question: what it answers when
   no key gave it) and what it takes; at the console the line is printed
   and -1 returned, so that the question is asked again. */
int silent_answer_read(session_t *session, const char *question, const std::string &answer,
                       const std::vector<std::string> &takes, bool fold_case = false);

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
