/*
 * Checks how a count of frames already played maps to the song frame heard next: through the
 * intro, round the loop body, then -1 once the plan has run out.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "playback/PlayPlan.h"

namespace {

TEST(PlayPlan, PlayedFramesFollowIntroThenEachLoopPass)
{
    // Intro 100 frames, body 100..150 played 2 times, then nothing.
    const PlayPlan loop{100, 100, 50, 2};
    const PlayPlan once{300, 0, 0, 0};
    // No passes means the body is never entered, so frame 100 already lies past the end.
    const PlayPlan noPasses{100, 100, 50, 0};
    const std::vector<std::tuple<const char*, PlayPlan, uint64_t, int64_t>> cases = {
        {"intro start", loop, 0, 0},
        {"intro end", loop, 99, 99},
        {"first pass", loop, 100, 100},
        {"first pass end", loop, 149, 149},
        {"second pass", loop, 150, 100},
        {"second pass end", loop, 199, 149},
        {"after the passes", loop, 200, -1},
        {"song without loop", once, 299, 299},
        {"song without loop ended", once, 300, -1},
        {"loop count 0", noPasses, 100, -1},
    };
    for (const auto& [name, plan, played, frame] : cases)
        EXPECT_EQ(PlayedSongFrame(plan, played), frame) << name;
}

} // namespace
