#include "ZEMainWindow.h"
