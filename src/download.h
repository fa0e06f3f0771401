#ifndef RASK_SRC_DOWNLOAD_H
#define RASK_SRC_DOWNLOAD_H
#include "rask/download.h"
#endif
