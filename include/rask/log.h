/* The process-wide log. */
#ifndef RASK_LOG_H
#define RASK_LOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handlers take no arguments and return nothing, so whatever they need must come from global
   state. */
typedef void (*log_handle_t)(void);

typedef struct logging_state_s {
    FILE *file;
    int ready;
    log_handle_t die_handle;
    log_handle_t warn_handle;
    log_handle_t error_handle;
    const char *prefix;
} logging_state_t;

extern logging_state_t _g_logging_state;

int log_init(const char *path);
int log_disable(void);
int log_is_ready(void);
/* The format attribute has the compiler check each call's arguments against the printf-style
   format, as it does for warn, error and die. */
int print_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
int warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
int error(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* noreturn lets callers treat code after die as unreachable. */
void die(int status, const char *format, ...) __attribute__((format(printf, 2, 3), noreturn));
int set_die_handle(log_handle_t handle);
int set_warn_handle(log_handle_t handle);
int set_error_handle(log_handle_t handle);
int log_set_prefix(const char *prefix);

#ifdef __cplusplus
}
#endif
#endif
