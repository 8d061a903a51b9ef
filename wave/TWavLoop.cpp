// The edited loop of a loaded song, and the song written with its loop.
#include <algorithm>
#include <string>

#include "wave/RiffFile.h"
#include "wave/TWav.h"
#include "wave/WavException.h"

namespace {

// Swaps a loaded song's loop and writes songs out with one. SetLoop puts a region into the first
// loop record and stashes the file's records in mFileLoop, from which nullopt moves them back.
// SaveWithLoop uses only the region passed to it, so it needs no earlier SetLoop.
std::string RegionText(const LoopRegion& iLoop)
{
    return std::to_string(iLoop.mStart) + ":" + std::to_string(iLoop.mEnd);
}

} // namespace

uint64_t TWav::Frames() const
{
    // Whole frames only: 10 bytes in 4-byte frames give 2.
    return mBlockSize > 0 ? mWaveSize / uint32_t(mBlockSize) : 0;
}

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
        throw WavException("Loop region outside the song(" + RegionText(*iLoop) + ").");
    // The other records stay as the file gave them; the first is the loop.
    const uint32_t records = mLoops ? mSampler.cSampleLoops : 0;
    // A song without records gets one, zeroed below except for start and end.
    const uint32_t count = std::max<uint32_t>(records, 1);
    std::unique_ptr<SampleLoop[]> loops(new SampleLoop[count]());
    if (records > 0)
        std::copy(mLoops.get(), mLoops.get() + records, loops.get());
    loops[0].dwStart = iLoop->mStart;
    loops[0].dwEnd = iLoop->mEnd;
    // Only the first edit stashes; a second would replace the file's records with the first edit.
    if (!mFileLoop)
        mFileLoop = FileLoop{mIsLoop, mSampler.cSampleLoops, std::move(mLoops)};
    mLoops = std::move(loops);
    mSampler.cSampleLoops = count;
    // An edited loop may still not play: with 4-byte frames and 400000 bytes, 1000:60000 ends at
    // byte 240000, past half, and starts within 2000 frames.
    mIsLoop = LoopPlays(iLoop->mStart, iLoop->mEnd, mBlockSize, mWaveSize);
}

void TWav::SaveWithLoop(const std::string& iFileName, const LoopRegion& iLoop) const
{
    // A song from LoadForExport has no PCM in memory and is refused too.
    if (!mWave)
        throw WavException("No song loaded.");
    if (!LoopFits(iLoop, Frames()))
        throw WavException("Loop region outside the song(" + RegionText(iLoop) + ").");
    const OneLoopSmpl chunk = MakeOneLoopSmpl(mFormat.nSamplesPerSec, iLoop.mStart, iLoop.mEnd);

    uint8_t fmtBytes[kMaxFmtBytes];
    const size_t fmtSize = FmtBytes(fmtBytes);
    // Odd chunks count a pad byte: an 18-byte fmt and 1001 PCM bytes give 4 + 26 + 1010 + 68 =
    // 1108.
    const uint64_t riffBytes = 4 + (8 + fmtSize + (fmtSize & 1)) +
                               (8 + uint64_t(mWaveSize) + (mWaveSize & 1)) + (8 + sizeof chunk);
    if (riffBytes > UINT32_MAX)
        throw WavException("Output too large.");
    RefuseSource(iFileName);
    RiffWriter out;
    if (!out.Create(iFileName))
        throw WavException("Can't create wav file(" + iFileName + ").");
    const auto write = [&](const void* iData, size_t iCount) {
        if (!out.Write(iData, iCount))
            throw WavException("mmioWrite failed.");
    };
    RiffChunk riff, fmt, data, smpl;
    if (!out.CreateRiff("WAVE", uint32_t(riffBytes), riff))
        throw WavException("Can't create wave chunk.");
    if (!out.CreateChunk("fmt ", uint32_t(fmtSize), fmt))
        throw WavException("Can't create fmt chunk.");
    write(fmtBytes, fmtSize);
    if (!out.Ascend(fmt) || !out.CreateChunk("data", mWaveSize, data))
        throw WavException("Can't create data chunk.");
    write(mWave.get(), mWaveSize);
    if (!out.Ascend(data) || !out.CreateChunk("smpl", sizeof chunk, smpl))
        throw WavException("Can't create smpl chunk.");
    write(&chunk, sizeof chunk);
    // The RIFF chunk closes after the chunks inside it, and Commit comes last so that a failure
    // never commits the output.
    if (!out.Ascend(smpl) || !out.Ascend(riff) || !out.Commit())
        throw WavException("mmioWrite failed.");
}
