#ifndef RASK_SRC_RASK_H
#define RASK_SRC_RASK_H
#include "rask/rask.h"
#endif
