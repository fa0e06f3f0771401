#ifndef RASK_SRC_SEQ_DIALOG_H
#define RASK_SRC_SEQ_DIALOG_H

#include <stddef.h>

#include <string>

#include "rask/seq_dialog.h"

/* How a console program's interrupt prompt reaches a dialog that waits for
   its answer. Without hooks an interrupt never reaches a dialog. */
struct dialog_interrupt_hooks {
    /* Before the dialog waits for input: a descriptor that becomes readable
       when an interrupt arrives, or -1. May wait while a prompt runs. */
    int (*begin_wait)(void);
    /* When the wait ends: 1 when an interrupt arrived that was not answered. */
    int (*end_wait)(void);
    /* Asks whether to stop; returns only when the run goes on. */
    void (*ask)(void);
};

/* Installs the hooks (null removes them). */
void seq_dialog_set_interrupt(const dialog_interrupt_hooks *hooks);

enum dialog_read_result {
    DIALOG_READ_LINE,      /* a line feed ended the line (not stored) */
    DIALOG_READ_FULL,      /* max characters taken; the rest stays unread */
    DIALOG_READ_EOF,       /* the input ended; out holds what came before */
    DIALOG_READ_INTERRUPT, /* wake_fd became readable */
};

/* Reads one line from fd a byte at a time (nothing is read ahead, so other
   readers of the descriptor lose nothing). wake_fd -1: none. */
dialog_read_result dialog_read_line(int fd, int wake_fd, size_t max, std::string &out);

/* The longest answer a dialog takes; the rest of a line is the next answer. */
#define DIALOG_ANSWER_MAX 4095

void dialog_free_lines(dialog_line_t *list);
void dialog_free_questions(dialog_question_t *list);
void dialog_free_input(dialog_input_t *input);

#endif
