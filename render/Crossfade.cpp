/*
 * Blends the tail of a loop body toward the frames before the loop start. The constructor reads
 * both stretches and mixes them once; ReadData then fetches from the source and lays the kept
 * bytes over any overlap.
 */
#include "render/Crossfade.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "riff/SampleValue.h"

uint32_t CrossfadeFrames(uint32_t iMillis, uint32_t iRate, uint64_t iIntroFrames,
                         uint64_t iBodyFrames)
{
    // Widened first, as the product can pass 32 bits; 5 ms at 44100 gives 220.
    const uint64_t frames = uint64_t(iMillis) * iRate / 1000;
    return uint32_t(std::min({frames, iIntroFrames, iBodyFrames}));
}

void CrossfadeFramesInto(SampleType iType, uint32_t iChannels, const uint8_t* iBodyEnd,
                         const uint8_t* iBeforeStart, uint32_t iFrames, uint8_t* oOut)
{
    const uint32_t bytes = SampleBytes(iType);
    for (uint32_t i = 0; i < iFrames; ++i) {
        // With 4 frames w goes 0.25, 0.5, 0.75, 1: the last holds nothing of the body.
        const double w = double(i + 1) / double(iFrames);
        for (uint32_t c = 0; c < iChannels; ++c) {
            const size_t at = (size_t(i) * iChannels + c) * bytes;
            const double body = SampleLevel(iType, iBodyEnd + at);
            const double before = SampleLevel(iType, iBeforeStart + at);
            StoreSampleLevel(iType, (1 - w) * body + w * before, oOut + at);
        }
    }
}

TSmoothedPcm::TSmoothedPcm(const TPcmSource& iSource, SampleType iType, uint32_t iChannels,
                           uint32_t iBlockSize, uint64_t iIntroBytes, uint64_t iBodyBytes,
                           uint32_t iFrames)
    : TPcmSource(iSource.Size()), mSource(iSource), mBytes(uint64_t(iFrames) * iBlockSize)
{
    mPos = iIntroBytes + iBodyBytes - mBytes;
    mSmoothed.reset(new uint8_t[size_t(mBytes)]);
    if (mBytes == 0)
        return;
    std::vector<uint8_t> before(static_cast<size_t>(mBytes));
    iSource.Read(mPos, mSmoothed.get(), size_t(mBytes));
    // More smoothed bytes than the intro holds would wrap this unsigned position.
    iSource.Read(iIntroBytes - mBytes, before.data(), before.size());
    CrossfadeFramesInto(iType, iChannels, mSmoothed.get(), before.data(), iFrames,
                        mSmoothed.get());
}

bool TSmoothedPcm::ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const
{
    mSource.Read(iPos, oBuffer, iCount);
    // With mPos 5600, 200 bytes read at 5500 overlap from 5600 to 5700, so 100 bytes land at
    // oBuffer + 100.
    const uint64_t from = std::max(iPos, mPos);
    const uint64_t to = std::min(iPos + iCount, mPos + mBytes);
    if (from < to)
        std::memcpy(oBuffer + (from - iPos), mSmoothed.get() + (from - mPos), size_t(to - from));
    return true;
}
