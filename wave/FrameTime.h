#pragma once
#include <cstdint>
#include <string>

// Frame iFrame at iRate frames per second as mm:ss.mmm (minutes not wrapped
// at 60, milliseconds cut toward zero); "--:--.---" for a rate of 0.
std::string FrameTime(uint64_t iFrame, uint32_t iRate);
