#ifndef RASK_SRC_PROGRESS_BAR_H
#define RASK_SRC_PROGRESS_BAR_H
#include "rask/progress_bar.h"

/* Frees a bar made by get_progress_data with its texts. */
void progress_bar_release(progress_bar_t *bar);
#endif
