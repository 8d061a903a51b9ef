#pragma once
#include <cstdint>

class TWav;

// Where a playback stands in the song after iPlayed frames have sounded: the
// intro (or a whole song without a loop) once, then the loop body iLoopNum
// times. -1 once it has all sounded.
struct PlayPlan {
    uint64_t mIntroFrames = 0;
    uint64_t mLoopStart = 0;
    uint64_t mLoopFrames = 0;
    uint32_t mLoopNum = 0;
};
int64_t PlayedSongFrame(const PlayPlan& iPlan, uint64_t iPlayed);
// The plan of a playback of iWav with the loop body sounding iLoopNum times.
PlayPlan PlanOf(const TWav& iWav, uint32_t iLoopNum);
