/*
 * Checks the text FrameTime makes from a frame position and a rate, through one table of cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "wave/FrameTime.h"

namespace {

TEST(FrameTime, MinutesSecondsAndMilliseconds)
{
    // Milliseconds are cut, not rounded: 44099 frames at 44100 last 999.98 ms and give .999.
    // Minutes run past 59 without an hours field; rate 0 gives dashes.
    const std::vector<std::tuple<uint64_t, uint32_t, std::string>> cases = {
        {0, 44100, "00:00.000"},
        {44099, 44100, "00:00.999"},
        {44100, 44100, "00:01.000"},
        {123456, 44100, "00:02.799"},
        {44100 * 61 + 4410, 44100, "01:01.100"},
        {uint64_t(48000) * 3600, 48000, "60:00.000"},
        {0xFFFFFFFFull, 1, "71582788:15.000"},
        {5, 0, "--:--.---"},
    };
    for (const auto& [frame, rate, text] : cases)
        EXPECT_EQ(FrameTime(frame, rate), text) << frame << " at " << rate;
}

} // namespace
