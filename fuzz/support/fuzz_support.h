/* What the fuzz targets share: a private folder, quiet logs, inputs cut into
   documents, and children that never start. */
#ifndef RASK_FUZZ_SUPPORT_H
#define RASK_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "session.h"

namespace fuzzutil {

/* Turns the log and libxml2's error printing off (once). */
void quiet();

/* A private folder made once per process (mkdtemp) and removed at its end;
   targets write nothing outside it. */
const std::string &sandbox();

/* Points every folder the core would otherwise take from the machine (the
   install folder, the non-RPM and installed-products databases, temporary
   files) into the sandbox; the defaults lie in /opt and the home folder. */
void confine(session_t *session);

/* Empties the sandbox, or the given folder below it, keeping the folder. */
void clear(const std::string &folder);

/* The documents of an input separated by NUL bytes, at most max of them
   (the last one keeps any further NUL bytes). */
std::vector<std::string> documents(const uint8_t *data, size_t size, size_t max);

/* Aborts, naming it, when the folder holds anything but the given names:
   a reader wrote outside the place it was given. */
void only_these(const std::string &folder, const std::vector<std::string> &allowed);

/* Writes a whole file (0600); aborts when it cannot, as that is the
   harness's fault, not the input's. */
void write_file(const std::string &path, const std::string &content);

/* Every child the core would start is answered by this function instead
   (nothing runs); the default answers as if no program of that name
   existed. Set once per input: the targets share nothing between inputs. */
using child_answer = std::function<int(const process_options &, process_result *)>;
void no_children(child_answer answer = child_answer());

/* Writes a store of the given (name, content) entries of component
   _internal_ to path and reads it into cab (store_free first when it holds
   one). False when the reader refuses it. */
bool make_store(session_t *session, cab_t *cab, const std::string &path,
                const std::vector<std::pair<std::string, std::string>> &entries);

} // namespace fuzzutil

#endif
