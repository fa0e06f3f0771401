#ifndef RASK_SRC_STRING_TABLE_H
#define RASK_SRC_STRING_TABLE_H
#include "rask/string_table.h"
#endif
