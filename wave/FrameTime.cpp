#include "wave/FrameTime.h"

#include <cstdio>

std::string FrameTime(uint64_t iFrame, uint32_t iRate)
{
    if (iRate == 0)
        return "--:--.---";
    // Whole seconds and the rest apart, so that no product overflows.
    const uint64_t seconds = iFrame / iRate;
    const uint64_t millis = (iFrame % iRate) * 1000 / iRate;
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu.%03llu", (unsigned long long)(seconds / 60),
                  (unsigned long long)(seconds % 60), (unsigned long long)millis);
    return text;
}
