/*
 * Holds a song's loop while its bounds are moved and keeps the seam verdict in step with it. Load
 * comes first, as it sets the data, format and tracker that the rest relies on. Step works out a
 * target frame and hands it to MoveLine, which changes one bound and passes the region to SetLoop;
 * that asks Check before ShowLoop stores it. ShowLoop is also where a loaded loop and a change of
 * smoothing arrive, so the verdict is worked out in one place.
 */
#include "analysis/LoopEdit.h"

#include <algorithm>

#include "render/Crossfade.h"
#include "riff/SampleType.h"
#include "song/TWav.h"

void TLoopEditor::Load(const TWav& iWav)
{
    // Clearing first leaves an empty editor for a song without PCM in memory. It also sets the
    // smoothing back to 0, so a caller must set it again after a load.
    Clear();
    if (!iWav.PcmInMemory())
        return;
    mData = iWav.PcmInMemory();
    mWaveSize = iWav.DataBytes();
    // An extensible song is read by its sub-format.
    mFormat = iWav.SampleFormat();
    mBlockSize = iWav.BlockSize();
    mFrames = iWav.Frames();
    const SampleReader reader(mFormat, mBlockSize);
    if (reader.Readable())
        mReader.emplace(reader);
    // The tracker must exist before ShowLoop runs, or the loaded loop would get a default verdict.
    mTracker.emplace(mData, mWaveSize, mFormat, mBlockSize);
    if (iWav.IsLoop() && mFrames > 0)
        ShowLoop(LoopRegion{iWav.GetLoop(0).dwStart, iWav.GetLoop(0).dwEnd});
}

void TLoopEditor::Clear()
{
    *this = TLoopEditor();
}

LoopRegionCheck TLoopEditor::Check(const LoopRegion& iLoop) const
{
    if (iLoop.mStart >= iLoop.mEnd)
        return LoopRegionCheck::Empty;
    // The end is exclusive: in a song of 1000 frames an end of 1000 passes and 1001 does not.
    if (iLoop.mEnd > mFrames)
        return LoopRegionCheck::PastEnd;
    if (!LoopPlays(iLoop.mStart, iLoop.mEnd, mBlockSize, mWaveSize))
        return LoopRegionCheck::WholeSong;
    return LoopRegionCheck::Fits;
}

bool TLoopEditor::SetLoop(const LoopRegion& iLoop)
{
    if (!mData || Check(iLoop) != LoopRegionCheck::Fits)
        return false;
    ShowLoop(iLoop);
    return true;
}

void TLoopEditor::ShowLoop(const std::optional<LoopRegion>& iLoop)
{
    mLoop = iLoop;
    // The plain verdict comes first and stands wherever the smoothing below does not apply.
    mSeam = iLoop && mTracker ? mTracker->Move(iLoop->mStart, iLoop->mEnd) : SeamCheck{};
    const SampleType type = FadeSampleType(mFormat, nullptr);
    if (!iLoop || !mTracker || mSmoothMillis == 0 || type == SampleType::Other)
        return;
    const uint32_t frames = CrossfadeFrames(mSmoothMillis, mFormat.nSamplesPerSec, iLoop->mStart,
                                            iLoop->mEnd - iLoop->mStart);
    if (frames == 0)
        return;
    const TMemoryPcm pcm(mData, mWaveSize);
    const uint64_t block = uint64_t(mBlockSize);
    // Offset and length are in bytes: a loop from 100 to 300 with blocks of 4 starts at 400 and is
    // 800 long.
    const TSmoothedPcm smoothed(pcm, type, mFormat.nChannels, uint32_t(block),
                                iLoop->mStart * block, (uint64_t(iLoop->mEnd) - iLoop->mStart) * block,
                                frames);
    mSeam = CheckSeam(smoothed, mFormat, mBlockSize, iLoop->mStart, iLoop->mEnd);
}

void TLoopEditor::SetSmoothing(uint32_t iMillis)
{
    mSmoothMillis = iMillis;
    ShowLoop(mLoop);
}

bool TLoopEditor::MoveLine(LoopLine iLine, uint64_t iFrame)
{
    // Refused before the cast to 32 bits, which would turn 4294967296 into frame 0.
    if (!mLoop || iFrame > UINT32_MAX)
        return false;
    LoopRegion loop = *mLoop;
    (iLine == LoopLine::Start ? loop.mStart : loop.mEnd) = uint32_t(iFrame);
    return SetLoop(loop);
}

bool TLoopEditor::Step(LoopLine iLine, LoopStep iStep, bool iForward,
                       std::optional<LoopRegion>* oTried)
{
    if (oTried)
        oTried->reset();
    if (!mLoop)
        return false;
    const uint64_t from = iLine == LoopLine::Start ? mLoop->mStart : mLoop->mEnd;
    std::optional<uint64_t> to;
    if (iStep == LoopStep::ZeroCrossing) {
        to = NextZeroCrossing(from, iForward);
    } else {
        // At 44100 Hz ten milliseconds are 441 frames; at rates below 100 Hz the division gives 0,
        // so a step is at least one frame.
        const uint64_t step =
            iStep == LoopStep::Frame
                ? 1
                : std::max<uint64_t>(1, uint64_t(Rate()) * kLoopStepMillis / 1000);
        if (iForward)
            to = from + step;
        else if (from >= step)
            to = from - step;
    }
    if (!to || *to > UINT32_MAX)
        return false;
    // Filled in before the move is tried, so that a caller can pass a refused region to Check for
    // the reason.
    if (oTried) {
        LoopRegion tried = *mLoop;
        (iLine == LoopLine::Start ? tried.mStart : tried.mEnd) = uint32_t(*to);
        *oTried = tried;
    }
    return MoveLine(iLine, *to);
}

bool TLoopEditor::Level(uint64_t iFrame, int32_t iChannel, int32_t& oLevel) const
{
    if (!mReader || iFrame >= mFrames || iChannel < 0 || iChannel >= mReader->Channels())
        return false;
    oLevel = mReader->Read(mData + iFrame * uint64_t(mBlockSize), iChannel);
    return true;
}

int32_t TLoopEditor::Channels() const
{
    return mReader ? mReader->Channels() : 0;
}

int32_t TLoopEditor::FullScale() const
{
    return mReader ? mReader->FullScale() : 1;
}

std::optional<uint64_t> TLoopEditor::NextZeroCrossing(uint64_t iFrame, bool iForward) const
{
    if (!mReader || mFrames < 2)
        return std::nullopt;
    // Needs 1 <= iAt < mFrames, so that both Level calls succeed. Leaving zero does not count:
    // levels 5, 0, 0, -3 cross only at the first 0.
    const auto crossesAt = [&](uint64_t iAt) {
        int32_t before = 0, after = 0;
        Level(iAt - 1, 0, before);
        Level(iAt, 0, after);
        return (before < 0 && after >= 0) || (before > 0 && after <= 0);
    };
    if (iForward) {
        for (uint64_t f = std::max<uint64_t>(iFrame + 1, 1); f < mFrames; ++f)
            if (crossesAt(f))
                return f;
    } else {
        // The test comes before the decrement, so from frame 5 this tries 4, 3, 2 and 1, never 0,
        // which has no frame before it.
        for (uint64_t f = std::min(iFrame, mFrames); f-- > 1;)
            if (crossesAt(f))
                return f;
    }
    return std::nullopt;
}
