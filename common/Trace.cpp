#include "common/Trace.h"

#include <cstdarg>
#include <cstdio>

void Trace(const char* iFormat, ...)
{
    va_list args;
    va_start(args, iFormat);
    std::vfprintf(stderr, iFormat, args);
    va_end(args);
}
