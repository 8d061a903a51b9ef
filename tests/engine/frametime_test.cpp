/*
 * Checks the conversion between frame numbers and shown times in both directions. Two tables pin
 * FrameTime and ParseFrameTime on chosen inputs, and a sweep then feeds the shown text back into
 * the parser. Showing drops what lies below a millisecond, so a round trip may land on an earlier
 * frame, and the sweep states which one it must be.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/FrameTime.h"

namespace {

TEST(FrameTime, MinutesSecondsAndMilliseconds)
{
    // Milliseconds are cut, not rounded: 123456 / 44100 is 2.79945 s and shows as 02.799. Minutes
    // grow past 59, and a rate of 0 gives dashes.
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

TEST(FrameTime, TypedFramesAndTimes)
{
    // Text without a colon is a frame number that must fit 32 bits. Fraction digits count by
    // place, so .1 and .10 are both 100 ms.
    const std::vector<std::tuple<std::string, uint32_t, std::optional<uint32_t>>> cases = {
        {"44100", 44100, 44100},
        {"  0 ", 44100, 0},
        {"4294967295", 44100, 4294967295u},
        {"4294967296", 44100, std::nullopt},
        {"0:01.000", 44100, 44100},
        {"00:01.000", 44100, 44100},
        {"1:01.1", 44100, 44100 * 61 + 4410},
        {"1:01.10", 44100, 44100 * 61 + 4410},
        {"0:05", 48000, 240000},
        // 22 ms begins at frame 970.2: the first frame shown as 00:00.022.
        {"0:00.022", 44100, 971},
        {"60:00.000", 48000, 48000u * 3600},
        {"0:60.000", 44100, std::nullopt},
        {"0:1.5", 44100, 66150},
        {"0:01.0005", 44100, std::nullopt},
        {"0:01.", 44100, std::nullopt},
        {":01.000", 44100, std::nullopt},
        {"0:01.000", 0, std::nullopt},
        {"99999999:00.000", 44100, std::nullopt},
        {"-5", 44100, std::nullopt},
        {"12ab", 44100, std::nullopt},
        {"1 2", 44100, std::nullopt},
        {"", 44100, std::nullopt},
        {"1:2:3", 44100, std::nullopt},
    };
    for (const auto& [text, rate, frame] : cases)
        EXPECT_EQ(ParseFrameTime(text, rate), frame) << "'" << text << "' at " << rate;
}

TEST(FrameTime, ShownTimesTypedBackGiveTheFirstFrameOfTheirMillisecond)
{
    for (const uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
        for (uint64_t frame = 0; frame < 3 * rate; frame += 997) {
            // At 8000 Hz frame 997 lies at 124.625 ms, shows as 00:00.124 and comes back as 992;
            // frame 991 already shows .123.
            const std::optional<uint32_t> back = ParseFrameTime(FrameTime(frame, rate), rate);
            ASSERT_TRUE(back) << frame << " at " << rate;
            EXPECT_LE(*back, frame) << rate;
            EXPECT_EQ(FrameTime(*back, rate), FrameTime(frame, rate)) << frame << " at " << rate;
            // Frame 0 has none before it, and the unsigned subtraction would wrap.
            if (*back > 0) {
                EXPECT_NE(FrameTime(*back - 1, rate), FrameTime(frame, rate)) << rate;
            }
        }
    }
}

} // namespace
