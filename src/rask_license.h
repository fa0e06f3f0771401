#ifndef RASK_SRC_RASK_LICENSE_H
#define RASK_SRC_RASK_LICENSE_H
#include "rask/rask_license.h"
#endif
