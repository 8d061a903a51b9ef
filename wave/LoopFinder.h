#pragma once
// Finds where a song without loop metadata repeats itself: loops whose body,
// played again and again from its start, sounds like the song, exact to the
// frame.
#include <atomic>
#include <cstdint>
#include <vector>

#include "common/LoopRegion.h"
#include "wave/Seam.h"

class TWav;

struct LoopCandidate {
    uint32_t mStart = 0; // the body's first frame
    uint32_t mEnd = 0;   // the first frame after it
    // 0 to 1: how closely the song from mEnd on follows the song from mStart
    // on, where it does (1 for an exact repeat).
    double mMatch = 0;
    // mMatch times the share of the rest of the song over which it follows.
    double mScore = 0;
    // The seam of the loop as the view checks it.
    SeamCheck mSeam;

    // As the song's loop, which TWav::SetLoop gives it.
    LoopRegion Region() const { return LoopRegion{mStart, mEnd}; }
};

constexpr size_t kMaxLoopCandidates = 5;

// Up to kMaxLoopCandidates loops, best first; none when no span of the song
// repeats. A body lasts at least 10 s or a quarter of the song, whichever is
// shorter. Runs in about n log n time for n frames and needs memory that does
// not grow beyond a few tens of megabytes; it gives up (returning none) soon
// after *iStop turns true.
std::vector<LoopCandidate> FindLoops(const uint8_t* iData, uint64_t iBytes,
                                     const WAVEFORMATEX& iFormat, int32_t iBlockSize,
                                     const std::atomic<bool>* iStop = nullptr);
std::vector<LoopCandidate> FindLoops(const TWav& iWav, const std::atomic<bool>* iStop = nullptr);
