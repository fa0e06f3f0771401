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

/* ---- paths, whole files, removal, temporary folders, programs ---- */
#include <stdio.h>

/* tests on paths (links followed) */
int exists(const char *path);
int is_file(const char *path);
int is_dir(const char *path);
int is_writable(const char *path);
int can_overwrite_if_exists(const char *path);
long long file_size(const char *path);
char *get_cwd(void);
int change_dir(const char *path);

/* whole files and lines; texts returned are the caller's */
char *get_file(const char *path);
char *get_file2(const char *path, int quiet);
int write_file(const char *path, const char *text);
char *get_line(FILE *file);
/* returns line itself when nothing is replaced, else a new text */
char *interpret_special_symbols(char *line);
/* a new copy of the home folder of a user ("" for the one running), or null */
char *get_user_home(const char *name);

/* removing; links are removed, never followed */
int remove_file(const char *path, int tolerate_missing);
int remove_dir(const char *path);
int remove_dir_if_empty(const char *path);

/* folders removed when the registering process exits */
void temp_dir_handler(const char *path);
char *make_temp_dir(void);

/* running programs: arg may be null (no argument; execute_args then runs
   path as a shell command text); argv of get_command_output is a program
   and its arguments, null-terminated, run without a shell */
int execute_args(const char *path, const char *arg);
int execute_args_rc(const char *path, const char *arg);
int execute_str(const char *command);
char *get_command_output(const char *const *argv, int discard_stderr);

/* terminal output: W is the terminal's column count on standard output,
   at most 80, and 80 when it is below 10 or unknown */
int print_string(const char *format, ...) __attribute__((format(printf, 1, 2)));
int print_dashes(void);
int get_window_width(void);
void print_flush(void);
/* a line editor for a path with TAB completion; a new text, null without memory */
char *read_path(void);

#ifdef __cplusplus
}
#endif
#endif
