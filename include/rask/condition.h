/* The condition language: "${A} = 1 AND ( NOT gui )" evaluated against the properties. */
#ifndef RASK_CONDITION_H
#define RASK_CONDITION_H

#ifdef __cplusplus
extern "C" {
#endif

struct session_s;

/* 1 true, 0 false, -1 error; a missing or blank text is true. */
int cond_is_true(const char *str, struct session_s *session);
/* One term; an empty operator asks whether the property named by left exists. */
int execute(const char *left, const char *oper, const char *right, struct session_s *session);
/* Operation codes 1 to 6 on dotted versions; 1 when the relation holds. */
int compare_versions(const char *left, const char *right, int op);
/* Operation code 1 to 11, -1 when unrecognised or missing. */
int get_operation(const char *oper);
/* -1 "AND", 1 "OR", -2 "XOR", 0 none. */
int get_merge_mode(const char *word);
int merge_result(int result, int value, int mode);
int is_operand_number(const char *str);
int is_operand_version(const char *str);
int is_operand_empty(const char *str);

#ifdef __cplusplus
}
#endif
#endif
