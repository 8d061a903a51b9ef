/*
 * Turns PCM bytes into float levels, of one channel or as the mean of the first two. Both reads go
 * through ForRuns, which splits the frames into runs and gets the bytes of each from Bytes. They
 * are const yet share mBuffer when the source is not in memory, so one object then serves one
 * thread at a time. Check Readable first, since Init sets the frame count and scale only when it
 * holds.
 */
#include "analysis/FloatFrames.h"

#include <algorithm>

namespace {

// Bytes read from a file at a time.
constexpr uint64_t kRunBytes = uint64_t(1) << 18;

} // namespace

FloatFrames::FloatFrames(const TPcmSource& iSource, const WAVEFORMATEX& iFormat, int32_t iBlockSize)
    : mSource(&iSource), mFormat(iFormat), mBlockSize(iBlockSize), mReader(iFormat, iBlockSize)
{
    Init();
}

// mOwned is declared before mSource, so it exists when mSource takes its pointer. A null iData
// counts as zero bytes.
FloatFrames::FloatFrames(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                         int32_t iBlockSize)
    : mOwned(std::make_unique<TMemoryPcm>(iData, iData ? iBytes : 0)), mSource(mOwned.get()),
      mFormat(iFormat), mBlockSize(iBlockSize), mReader(iFormat, iBlockSize)
{
    Init();
}

void FloatFrames::Init()
{
    mReadable = mReader.Readable() && mBlockSize > 0;
    if (!mReadable)
        return;
    // The division drops a partial last frame: 1003 bytes in blocks of 4 give 250 frames.
    mFrames = mSource->Size() / uint64_t(mBlockSize);
    mChannels = std::min(mReader.Channels(), kMaxChannels);
    mScale = 1.0f / float(mReader.FullScale());
}

const uint8_t* FloatFrames::Bytes(uint64_t iFrom, uint64_t iCount,
                                  std::vector<uint8_t>& ioBuffer) const
{
    const uint64_t block = uint64_t(mBlockSize);
    if (const uint8_t* memory = mSource->Memory())
        return memory + iFrom * block;
    ioBuffer.resize(size_t(iCount * block));
    mSource->Read(iFrom * block, ioBuffer.data(), ioBuffer.size());
    return ioBuffer.data();
}

template <typename Use>
void FloatFrames::ForRuns(uint64_t iFrom, uint64_t iCount, Use iUse) const
{
    // Memory goes out as one run. Otherwise blocks of 4 bytes give 65536 frames a run, and a block
    // above kRunBytes still gives one, so that the loop advances.
    const uint64_t run =
        mSource->Memory() ? iCount : std::max<uint64_t>(1, kRunBytes / uint64_t(mBlockSize));
    for (uint64_t done = 0; done < iCount; done += run) {
        const uint64_t frames = std::min(run, iCount - done);
        iUse(Bytes(iFrom + done, frames, mBuffer), done, frames);
    }
}

void FloatFrames::Read(uint64_t iFrom, uint64_t iCount, int32_t iChannel, float* oLevels) const
{
    WithLevelReader(mReader, [&](auto iRead) {
        ForRuns(iFrom, iCount, [&](const uint8_t* iFrame, uint64_t iDone, uint64_t iFrames) {
            float* out = oLevels + iDone;
            for (uint64_t i = 0; i < iFrames; ++i, iFrame += mBlockSize)
                out[i] = float(iRead(iFrame, iChannel)) * mScale;
        });
    });
}

void FloatFrames::ReadMix(uint64_t iFrom, uint64_t iCount, float* oLevels) const
{
    WithLevelReader(mReader, [&](auto iRead) {
        ForRuns(iFrom, iCount, [&](const uint8_t* iFrame, uint64_t iDone, uint64_t iFrames) {
            float* out = oLevels + iDone;
            if (mChannels == 1) {
                for (uint64_t i = 0; i < iFrames; ++i, iFrame += mBlockSize)
                    out[i] = float(iRead(iFrame, 0)) * mScale;
            } else {
                // Half the scale makes the sum a mean: at a full scale of 32768, levels 16384 and
                // 0 give 0.25.
                const float scale = mScale * 0.5f;
                for (uint64_t i = 0; i < iFrames; ++i, iFrame += mBlockSize)
                    out[i] = float(iRead(iFrame, 0) + iRead(iFrame, 1)) * scale;
            }
        });
    });
}
