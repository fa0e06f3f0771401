/* The console progress bar, drawn on standard error. */
#ifndef RASK_PROGRESS_BAR_H
#define RASK_PROGRESS_BAR_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct progress_bar_s {
    int amount;
    char *title;
    int length;
    int current;
    char *mark;
    char *left;
    char *right;
    int drawn;
    int flag;
    int state;   /* 0 not drawn yet, 1 being drawn, 2 complete */
    /* private to the engine: standard error was a terminal when the bar
       was made (else only the completed bar is written, once) */
    int on_terminal;
} progress_bar_t;

progress_bar_t *get_progress_data(void);
int progress_bar_draw(progress_bar_t *bar, int ticks);

/* built-in actions on the session's own bar */
int progress_bar_init(session_t *session);
int progress_bar_update(session_t *session);
int progress_bar_finish(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
