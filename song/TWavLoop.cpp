// The edited loop of a loaded song.
#include <algorithm>
#include <string>

#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

std::string RegionText(const LoopRegion& iLoop)
{
    return std::to_string(iLoop.mStart) + ":" + std::to_string(iLoop.mEnd);
}

} // namespace

uint64_t TWav::Frames() const
{
    // A partial last block is not counted: 10 bytes in blocks of 4 are 2 frames.
    return mBlockSize > 0 ? mWaveSize / uint32_t(mBlockSize) : 0;
}

// With no region, the file's own loop comes back. A region that does not fit throws before any
// member changes.
void TWav::SetLoop(const std::optional<LoopRegion>& iLoop)
{
    if (!iLoop) {
        if (!mFileLoop)
            return;
        mIsLoop = mFileLoop->mIsLoop;
        mSampler.cSampleLoops = mFileLoop->mLoopCount;
        mLoops = std::move(mFileLoop->mLoops);
        mFileLoop.reset();
        return;
    }
    if (!LoopFits(*iLoop, Frames()))
        throw WavException(ErrorKind::LoopOutside, {RegionText(*iLoop)});
    // The other records stay as the file gave them; the first is the loop.
    const uint32_t records = mLoops ? mSampler.cSampleLoops : 0;
    // At least one record, so that loops[0] exists even where the file had none.
    const uint32_t count = std::max<uint32_t>(records, 1);
    std::unique_ptr<SampleLoop[]> loops(new SampleLoop[count]());
    if (records > 0)
        std::copy(mLoops.get(), mLoops.get() + records, loops.get());
    loops[0].dwStart = iLoop->mStart;
    loops[0].dwEnd = iLoop->mEnd;
    // Saved at the first edit only: a second would put the edited loop in the file's place. The
    // move empties mLoops, so the copy above comes first.
    if (!mFileLoop)
        mFileLoop = FileLoop{mIsLoop, mSampler.cSampleLoops, std::move(mLoops)};
    mLoops = std::move(loops);
    mSampler.cSampleLoops = count;
    mIsLoop = !mLoopRule || LoopPlays(iLoop->mStart, iLoop->mEnd, mBlockSize, mWaveSize);
}
