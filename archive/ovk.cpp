#include "archive/ovk.h"
