#ifndef RASK_SRC_SESSION_H
#define RASK_SRC_SESSION_H
#include "rask/session.h"
#endif
