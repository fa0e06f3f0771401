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

/* True when the property exists in scope with a value (empty included). */
bool env_has_value(session_t *session, const char *name);

/* Removes a property from the session's own list (not a layer's): it then
   no longer exists. 0 also when there was none. */
int env_remove(session_t *session, const char *name);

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
