#ifndef RASK_SRC_PROGRESS_BAR_H
#define RASK_SRC_PROGRESS_BAR_H
#include "rask/progress_bar.h"
#endif
