#ifndef RASK_SRC_SHELLEXEC_H
#define RASK_SRC_SHELLEXEC_H
#include "rask/shellexec.h"
#endif
