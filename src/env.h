#ifndef RASK_SRC_ENV_H
#define RASK_SRC_ENV_H

#include "rask/env.h"
#include "rask/session.h"

#ifdef __cplusplus
#include <string>
#include <vector>

/* Shown in place of the value of a property whose name holds "__HIDE__". */
#define RASK_HIDDEN "[HIDDEN]"

/* True when a property's value must never be shown (log, dump, socket, echo):
   a name holding "__HIDE__", or one that env_set_secret has written. */
bool env_name_is_hidden(const char *name);

/* Where the secret of a value stands, [*start, *end): the whole value of a
   hidden name, the user and password of a proxy address; false when the
   value holds none. */
bool env_secret_span(const char *name, const char *value, size_t *start, size_t *end);

/* True when env_set_secret has written the property: its value is never
   written to an answer file either. */
bool env_name_is_secret(const char *name);

/* Sets a secret (a password typed into a page): the value is stored, every
   line about the property shows "[HIDDEN]", and the property is hidden for
   the rest of the run. With final_value the log also masks the value itself
   wherever it appears; a field still being typed into passes false, so that
   no prefix of the final value is registered. */
int env_set_secret(session_t *session, const char *name, const char *value, bool final_value);

/* The value as it may be logged: "[HIDDEN]" for masked names, proxy addresses
   without their user and password, else the bytes. */
std::string env_loggable_value(const char *name, const char *value, int length);

/* A property's value in scope as a string: "" for a missing or null one;
   *present (when given) tells whether it had a value. */
std::string env_string(session_t *session, const char *name, bool *present = nullptr);

/* A setting's value with its references expanded (expand_operand), as
   every reader of a folder or file setting takes it, so that a setting of
   product.ini written "${ENGINE_DIR}/download" means the same wherever it
   is read; "" and *present as env_string. */
std::string env_expanded(session_t *session, const char *name, bool *present = nullptr);

/* A command text with its references "${name}" and "$<name>" replaced by
   the values once (values are not expanded again), each value quoted for
   the place it lands in (outside quotes, inside '...' or "...", inside
   $(...) or backquotes, in a here-document), so a value is always one
   piece of data to the shell; a value that is not plain stands only where
   the shell's reading is followed exactly (process_shell.h). One matching
   pair of quotes around the whole text is dropped (a command may end with
   a quoted argument, which stays). The four entities of the text
   are decoded. With hidden given, a property whose name holds "__HIDE__"
   is not placed in the text: the text refers to an environment variable
   and hidden receives its "NAME=value". A value that cannot be placed
   safely where it stands gives "" and the reason in *refused (logged as an
   error when refused is null): the command must not run. */
std::string env_expand_command(session_t *session, const std::string &text, std::vector<std::string> *hidden = nullptr,
                               std::string *refused = nullptr);

/* True when the property exists in scope with a value (empty included). */
bool env_has_value(session_t *session, const char *name);

/* Removes a property from the session's own list (not a layer's): it then
   no longer exists. 0 also when there was none. */
int env_remove(session_t *session, const char *name);

/* The engine's own values (the install, database, download and temporary
   folders, the user a command runs as) are checked where they enter: the
   console and graphical pages, the answer file, the command line and what
   the environment gives. A value that a command could not carry safely (a
   shell or rpm macro character, a quote, a wildcard, a backslash, a line
   break or another control character), or a folder that the records
   cannot hold (the non-RPM database separates its fields with ':'), gives
   one line naming the key and the character; "" when the value may stand
   there, and for every other property. Spaces and non-ASCII letters pass. */
std::string env_entry_refusal(const std::string &name, const std::string &value);

/* The same for a value as its readers take it: its references (${NAME})
   expanded against the session's properties first, so that product.ini's
   "${ENGINE_DIR}/pkg" is checked as the folder it names. */
std::string env_entry_refusal(session_t *session, const std::string &name, const std::string &value);

/* The keys env_entry_refusal checks, in the order they are told. */
const std::vector<std::string> &env_entry_keys();

/* One property of a list as a walk over the list sees it: its name and its
   value's bytes (has_value false for a null value). */
struct env_entry {
    std::string name;
    std::string value;
    bool has_value;
};

/* The properties of a list in list order, copied under the list's lock:
   another thread may write the list meanwhile (the graphical page polls
   and writes while the worker runs), so every walk over a list goes
   through here, and the walker is then free to read and write the store. */
std::vector<env_entry> env_entries(env_t *env);
#endif

#endif
