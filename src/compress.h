#ifndef RASK_SRC_COMPRESS_H
#define RASK_SRC_COMPRESS_H

#include "rask/compress.h"

#endif
