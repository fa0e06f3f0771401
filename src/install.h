#ifndef RASK_SRC_INSTALL_H
#define RASK_SRC_INSTALL_H
#include "rask/install.h"
#endif
