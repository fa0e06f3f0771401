/* Console dialogs: a dialog element of a module document shown as a text
   screen, with its answer read and validated on the terminal. */
#ifndef RASK_SEQ_DIALOG_H
#define RASK_SEQ_DIALOG_H

#include <setjmp.h>

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _xmlNode;

/* One menu line: sort key and its text (label, mark and text). */
typedef struct dialog_line_s {
    int key;
    char *text;
    struct dialog_line_s *next;
} dialog_line_t;

/* One menu block: its id (sort key) and text; text may be null. */
typedef struct dialog_question_s {
    int id;
    char *text;
    struct dialog_question_s *next;
} dialog_question_t;

/* One acceptance rule of an input; absent attributes are empty texts,
   invert is "false" when absent. */
typedef struct dialog_validation_s {
    char *type;
    char *err;
    char *refresh;
    char *pattern;
    char *list;
    char *invert;
    char *check;
    struct dialog_validation_s *next;
} dialog_validation_t;

/* The prompt of a dialog: prompt text, default (unexpanded), keep name and
   the validations, the last declared first. */
typedef struct dialog_input_s {
    char *text;
    char *default_text;
    char *keep;
    dialog_validation_t *validations;
} dialog_input_t;

/* Line kinds of make_line. */
#define DIALOG_LINE_PLAIN 0
#define DIALOG_LINE_CHECKBOX 1
#define DIALOG_LINE_RADIO 2

/* Recorded before every drawing of a dialog (signal mask included). The
   engine itself never jumps to it: an interrupt is handled where the dialog
   waits for its answer and the dialog is then drawn again. */
extern sigjmp_buf position;

int show_dialog(session_t *session, struct _xmlNode *dialog);
int make_line(session_t *session, struct _xmlNode *line, dialog_line_t *entry, int kind, const char *number);
dialog_line_t *add_line(dialog_line_t **list, int key, const char *text);
int sort_list(dialog_line_t **list);
char *make_list(dialog_line_t *list);
dialog_question_t *add_question(dialog_question_t **list, const dialog_question_t *question);
int sort_questions(dialog_question_t **list);
char *make_question(dialog_question_t *list);
int make_input(struct _xmlNode *input, dialog_input_t *description, const char *line_default);

#ifdef __cplusplus
}
#endif
#endif
