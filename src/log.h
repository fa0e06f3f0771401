#ifndef RASK_SRC_LOG_H
#define RASK_SRC_LOG_H

#include "rask/log.h"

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
#endif
#endif
