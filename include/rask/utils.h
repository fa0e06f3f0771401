/* Text, memory, pattern, process and terminal helpers. */
#ifndef RASK_UTILS_H
#define RASK_UTILS_H

#include <regex.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct match_s {
    int start;
    int end;
} match_t;

/* memory and formatting */
void *get_memory(size_t size);
void *get_more_memory(void *block, size_t size);
void free_memory(void **ptr);
void free_string(char **ptr);
void free_const_string(const char **ptr);
char *get_string(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* lines and blanks */
void chomp(char *str);
char *trim_spaces(char *str);
char *remove_newlines(const char *str);
int string_is_empty(const char *str);
char *make_padding(int count);
char *concat(char *buffer, const char *str, size_t *capacity);

/* token lists */
int init_token(int *token);
char *get_token(int *token, const char *str, char separator);
char **parse_ini_line(const char *line, int *count);
char *get_next_line(char *buffer, size_t length, size_t *position);

/* pieces of texts and paths */
char *get_left(const char *str, int n);
char *get_right(const char *str, int n);
char *get_substr(const char *str, int start, int n);
char *get_match(const char *str, match_t match);
char *get_basename(const char *path);
char *get_dirname(const char *path);
char *get_suffix(const char *path);
char *get_pathname(const char *dir, const char *name);

/* regular expressions */
regex_t *get_regex(const char *pattern, int flags);
void free_regex(regex_t **regex);
int regmatch(regex_t *regex, const char *str, int flags);
match_t *get_regmatch(regex_t *regex, const char *str, int flags);
void free_regmatch(match_t **matches);

/* process facts */
char *get_env(const char *name);
int set_env(const char *name, const char *value);
char *get_arch(void);

#ifdef __cplusplus
}
#endif
#endif
