#ifndef RASK_SRC_PRODUCT_H
#define RASK_SRC_PRODUCT_H
#include "rask/product.h"
#endif
