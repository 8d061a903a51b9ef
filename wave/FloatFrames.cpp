/*
 * Turns stored samples into float levels by one factor, the reciprocal of the reader's full scale,
 * worked out at construction. Both reads step a frame pointer by the block size and check no
 * bounds, so callers must stay within Frames().
 */
#include "wave/FloatFrames.h"

#include <algorithm>

FloatFrames::FloatFrames(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                         int32_t iBlockSize)
    : mData(iData), mBlockSize(iBlockSize), mReader(iFormat, iBlockSize)
{
    if (!Readable())
        return;
    // A partial last frame is dropped: 1003 bytes in blocks of 4 give 250 frames.
    mFrames = iBytes / uint64_t(iBlockSize);
    mChannels = std::min(mReader.Channels(), kMaxChannels);
    mScale = 1.0f / float(mReader.FullScale());
}

void FloatFrames::Read(uint64_t iFrom, uint64_t iCount, int32_t iChannel, float* oLevels) const
{
    const uint8_t* frame = mData + iFrom * uint64_t(mBlockSize);
    WithLevelReader(mReader, [&](auto iRead) {
        for (uint64_t i = 0; i < iCount; ++i, frame += mBlockSize)
            oLevels[i] = float(iRead(frame, iChannel)) * mScale;
    });
}

void FloatFrames::ReadMix(uint64_t iFrom, uint64_t iCount, float* oLevels) const
{
    const uint8_t* frame = mData + iFrom * uint64_t(mBlockSize);
    WithLevelReader(mReader, [&](auto iRead) {
        if (mChannels == 1) {
            for (uint64_t i = 0; i < iCount; ++i, frame += mBlockSize)
                oLevels[i] = float(iRead(frame, 0)) * mScale;
        } else {
            // Halving the scale turns the sum into a mean: at full scale 32768, levels 16384 and 0
            // give 0.25.
            const float scale = mScale * 0.5f;
            for (uint64_t i = 0; i < iCount; ++i, frame += mBlockSize)
                oLevels[i] = float(iRead(frame, 0) + iRead(frame, 1)) * scale;
        }
    });
}
