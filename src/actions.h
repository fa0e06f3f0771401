#ifndef RASK_SRC_ACTIONS_H
#define RASK_SRC_ACTIONS_H
#include "rask/actions.h"
#endif
