#ifndef RASK_SRC_LOG_H
#define RASK_SRC_LOG_H

#include <sys/types.h>

#include "rask/log.h"

/* Store entries, archives and payloads lie past 4 GiB: file offsets and sizes
   are 64-bit in every build, the 32-bit one too. */
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

#ifdef __cplusplus
extern "C" {
#endif
void log_write_signal_safe(const char *message);

/* Registers a secret value (a password, a hidden property's value, proxy
   credentials): from now on every line written to the log, and every text
   passed through log_mask_secrets, shows "[HIDDEN]" in its place, whatever
   path wrote it. The value is copied. Values shorter than
   LOG_SECRET_MIN_LENGTH bytes are not registered: they would blank out
   ordinary words and numbers all over the log (their own lines are still
   masked by the property store's name rule). */
void log_register_secret(const char *value);
#define LOG_SECRET_MIN_LENGTH 4

#ifdef __cplusplus
}

#include <string>
/* The text with every registered secret replaced by "[HIDDEN]" (for output
   that is not the log, such as the debug socket). */
std::string log_mask_secrets(const std::string &text);

/* The text as one line: line breaks at its start and end dropped, the others (and
   carriage returns) written as the two characters \n or \r. Every log line
   passes through it; a line for the terminal that quotes outside values
   may too. */
std::string log_one_line(const std::string &text);

/* log_init without its line on standard error: false, with *why saying why
   the file cannot be the log, when it is not opened. */
bool log_open(const char *path, std::string *why);

/* A descriptor of the open log for a child's output (O_CLOEXEC: the
   child helper puts it in place), after every line so far is written, so
   that the child's lines follow them: the file as it was opened once,
   never reopened by name. -1 when no log is open. The caller closes it. */
int log_child_fd();

/* The open log's absolute name; empty when none is open. */
std::string log_path();

/* For a line that sends the user to the log: "the log <absolute name> has
   the details", "no log could be written" when none is open, or that the
   log lacks them when a write to it failed (a full disk). */
std::string log_details();

/* Whether the run has a log that holds every line so far (one is open and
   no write to it failed). */
bool log_is_whole();

/* A loop that logs a few lines for each of many files: while one is open
   (they nest), ordinary lines are collected and written together: when
   64 KiB have gathered, at the first line after a tenth of a second, before
   a warning or an error, and when the outermost batch ends; each line stays
   whole and in order. The process's normal exit writes what is left. */
struct log_batch {
    log_batch();
    ~log_batch();
    log_batch(const log_batch &) = delete;
    log_batch &operator=(const log_batch &) = delete;
};
#endif
#endif
