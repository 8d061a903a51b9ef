// The edited loop of a loaded song, and the song written with its loop.
#include <algorithm>
#include <string>

#include "wave/RiffFile.h"
#include "wave/TWav.h"
#include "wave/WavChunks.h"
#include "wave/WavException.h"

namespace {

std::string RegionText(const LoopRegion& iLoop)
{
    return std::to_string(iLoop.mStart) + ":" + std::to_string(iLoop.mEnd);
}

} // namespace

uint64_t TWav::Frames() const
{
    // A trailing part of a frame is not counted: 10 bytes at 4 a frame are 2 frames.
    return mBlockSize > 0 ? mWaveSize / uint32_t(mBlockSize) : 0;
}

void TWav::SetLoop(const std::optional<LoopRegion>& iLoop)
{
    if (!iLoop) {
        if (!mFileLoop)
            return;
        // Flag, count and records go back together, since GetLoop bounds its index by the count.
        mIsLoop = mFileLoop->mIsLoop;
        mSampler.cSampleLoops = mFileLoop->mLoopCount;
        mLoops = std::move(mFileLoop->mLoops);
        // Moving the records out leaves mFileLoop engaged, and HasEditedLoop would still say yes.
        mFileLoop.reset();
        return;
    }
    if (!LoopFits(*iLoop, Frames()))
        throw WavException("Loop region outside the song(" + RegionText(*iLoop) + ").");
    // The other records stay as the file gave them; the first is the loop.
    const uint32_t records = mLoops ? mSampler.cSampleLoops : 0;
    // A song without records gets one, zeroed apart from its start and end.
    const uint32_t count = std::max<uint32_t>(records, 1);
    std::unique_ptr<SampleLoop[]> loops(new SampleLoop[count]());
    if (records > 0)
        std::copy(mLoops.get(), mLoops.get() + records, loops.get());
    loops[0].dwStart = iLoop->mStart;
    loops[0].dwEnd = iLoop->mEnd;
    // Just the first edit saves the file's loop; a second would otherwise replace it with the
    // first edit. The copy above must come earlier, as this move empties mLoops.
    if (!mFileLoop)
        mFileLoop = FileLoop{mIsLoop, mSampler.cSampleLoops, std::move(mLoops)};
    mLoops = std::move(loops);
    mSampler.cSampleLoops = count;
    // Can be false for a region that fits: one over the whole song keeps its record but does not
    // loop.
    mIsLoop = LoopPlays(iLoop->mStart, iLoop->mEnd, mBlockSize, mWaveSize);
}

void TWav::SaveWithLoop(const std::string& iFileName, const LoopRegion& iLoop) const
{
    if (!PcmInMemory())
        throw WavException("No song loaded.");
    if (!LoopFits(iLoop, Frames()))
        throw WavException("Loop region outside the song(" + RegionText(iLoop) + ").");
    uint8_t fmtBytes[kMaxFmtBytes];
    TWavChunks chunks(fmtBytes, FmtBytes(fmtBytes), iLoop);
    if (chunks.RiffBytes(mWaveSize) > UINT32_MAX)
        throw WavException("Output too large.");
    RefuseSource(iFileName);
    RiffWriter out;
    if (!out.Create(iFileName))
        throw WavException("Can't create wav file(" + iFileName + ").");
    // Begin is given the PCM size up front, so exactly mWaveSize bytes must follow before End.
    chunks.Begin(out, mWaveSize);
    if (!out.Write(PcmInMemory(), mWaveSize))
        throw WavException("mmioWrite failed.");
    chunks.End(out);
    if (!out.Commit())
        throw WavException("mmioWrite failed.");
}
