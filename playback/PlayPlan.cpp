/*
 * Turns a count of sounded frames into a song frame, through a plan of intro and loop lengths
 * converted from bytes.
 */
#include "playback/PlayPlan.h"

#include "song/TWav.h"

int64_t PlayedSongFrame(const PlayPlan& iPlan, uint64_t iPlayed)
{
    if (iPlayed < iPlan.mIntroFrames)
        return int64_t(iPlayed);
    const uint64_t inLoop = iPlayed - iPlan.mIntroFrames;
    // With an intro of 100, a loop of 50 and 2 passes, frame 199 gives loop offset 49 and 200
    // gives -1.
    if (iPlan.mLoopFrames == 0 || inLoop / iPlan.mLoopFrames >= iPlan.mLoopNum)
        return -1;
    return int64_t(iPlan.mLoopStart + inLoop % iPlan.mLoopFrames);
}

PlayPlan PlanOf(const TWav& iWav, uint32_t iLoopNum)
{
    PlayPlan plan;
    if (iWav.BlockSize() <= 0)
        return plan;
    plan.mIntroFrames = iWav.IntroBytes() / uint32_t(iWav.BlockSize());
    if (iWav.IsLoop()) {
        plan.mLoopStart = iWav.GetLoop(0).dwStart;
        plan.mLoopFrames = iWav.LoopBytes() / uint32_t(iWav.BlockSize());
        plan.mLoopNum = iLoopNum;
    }
    return plan;
}
