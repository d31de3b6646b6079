#include "NetUtil.h"
