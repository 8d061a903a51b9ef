#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Frame iFrame at iRate frames per second as mm:ss.mmm (minutes not wrapped
// at 60, milliseconds cut toward zero); "--:--.---" for a rate of 0.
std::string FrameTime(uint64_t iFrame, uint32_t iRate);

// A frame as the user types it: a frame count ("44100"), or a time as
// m:ss.mmm ("1:02.5", "01:02.500", "0:05"; at most three digits of
// fraction, seconds below 60). A time gives the first frame that FrameTime
// shows as that time, so that a shown time typed back gives its frame or the
// one where that millisecond begins. Spaces around it are ignored; nullopt
// for anything else, a time at a rate of 0, or a frame beyond 32 bits.
std::optional<uint32_t> ParseFrameTime(const std::string& iText, uint32_t iRate);
