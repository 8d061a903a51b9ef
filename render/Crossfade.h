#pragma once
// A smoothed seam: the last frames of the loop body crossfaded into the
// frames just before the loop's start, so that the jump from the body's end
// back to its start continues what the song played there.
#include <cstdint>
#include <memory>

#include "riff/SampleType.h"
#include "song/PcmSource.h"

// The crossfade's frames for iMillis at iRate: iMillis × iRate / 1000 (cut),
// no longer than the intro (the frames before the loop) or the body.
uint32_t CrossfadeFrames(uint32_t iMillis, uint32_t iRate, uint64_t iIntroFrames,
                         uint64_t iBodyFrames);

// iFrames frames of iChannels samples: frame i of oOut is
// (1 - w) × iBodyEnd[i] + w × iBeforeStart[i] with w = (i + 1) / iFrames,
// rounded to the type (StoreSampleLevel), so that the last frame is the one
// before the loop's start. oOut may be iBodyEnd.
void CrossfadeFramesInto(SampleType iType, uint32_t iChannels, const uint8_t* iBodyEnd,
                         const uint8_t* iBeforeStart, uint32_t iFrames, uint8_t* oOut);

// The song's PCM with the body's last iFrames frames smoothed: the loop body
// is [iIntroBytes, iIntroBytes + iBodyBytes) of iSource, frames of
// iBlockSize bytes; iFrames at most the intro's and the body's frames. The
// smoothed frames are made once and kept; every other byte is iSource's.
// iSource must outlive the result.
class TSmoothedPcm : public TPcmSource {
public:
    TSmoothedPcm(const TPcmSource& iSource, SampleType iType, uint32_t iChannels,
                 uint32_t iBlockSize, uint64_t iIntroBytes, uint64_t iBodyBytes, uint32_t iFrames);
    bool Unchanged() const override { return mSource.Unchanged(); }
    // Where the smoothed bytes begin, and how many there are.
    uint64_t SmoothedPos() const { return mPos; }
    uint64_t SmoothedBytes() const { return mBytes; }

private:
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const override;
    const TPcmSource& mSource;
    uint64_t mPos;
    uint64_t mBytes;
    std::unique_ptr<uint8_t[]> mSmoothed;
};
