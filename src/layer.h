#ifndef RASK_SRC_LAYER_H
#define RASK_SRC_LAYER_H
#include "rask/layer.h"
#endif
