/* Named string properties: lists, scope, expansion of references. */
#ifndef RASK_ENV_H
#define RASK_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

struct session_s;

typedef struct env_item_s {
    char *name;
    char *data;   /* length + 1 bytes, NUL behind the value; null for a null value */
    int length;   /* -1 for a null value */
} env_item_t;

typedef struct env_s {
    env_item_t *item;      /* always null in the head */
    struct env_s *next;
    void *index;           /* private: name index, tail and lock of the list (head only) */
} env_t;

int env_init(struct session_s *session);
int env_init_custom(env_t *env);
int env_set(struct session_s *session, const char *name, const char *value, int length);
int env_set_internal(struct session_s *session, env_t *env, const char *name, const char *value, int length);
int env_set_string(struct session_s *session, const char *name, const char *value);
int env_cat_string(struct session_s *session, const char *name, const char *value);
char *env_get_string(struct session_s *session, const char *name);
char *env_get_string_internal(struct session_s *session, env_t *env, const char *name);
int env_get(struct session_s *session, const char *name, char **value, int *length);
int env_get_internal(struct session_s *session, env_t *env, const char *name, char **value, int *length);
int env_exists(struct session_s *session, const char *name);
int env_exists_internal(env_t *env, const char *name);
char *env_dump(env_t *env);
int env_free(env_t *env);
char *expand_operand(struct session_s *session, const char *op);
char *env_replace_tags(char *str);

#ifdef __cplusplus
}
#endif
#endif
