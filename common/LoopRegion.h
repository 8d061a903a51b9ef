#pragma once
#include <cstdint>

// A loop body in sample frames: mStart is its first frame, mEnd the first
// frame after it, as a smpl loop record's dwStart and dwEnd are read.
struct LoopRegion {
    uint32_t mStart = 0;
    uint32_t mEnd = 0;

    bool operator==(const LoopRegion&) const = default;
};

// The region holds a frame and ends inside a song of iFrames frames.
inline bool LoopFits(const LoopRegion& iLoop, uint64_t iFrames)
{
    return iLoop.mStart < iLoop.mEnd && iLoop.mEnd <= iFrames;
}
