#ifndef RASK_SRC_COMMANDLINE_H
#define RASK_SRC_COMMANDLINE_H
#include "rask/commandline.h"
#endif
