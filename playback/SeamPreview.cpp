/*
 * Builds one pass of sound around a loop's seam and hands it to the wave-out layer as a single
 * repeating buffer. Play copies the frames before the loop's end and those after its start into
 * mSpan, overwrites the former with smoothed ones if asked, then opens, prepares and writes. The
 * queued header points into mSpan, so Stop must run before that vector changes or goes away.
 */
#include "playback/SeamPreview.h"

#include <algorithm>
#include <string>

#include "render/Crossfade.h"
#include "riff/SampleType.h"
#include "riff/WavException.h"
#include "song/TWav.h"

TSeamPreview::~TSeamPreview()
{
    Stop();
}

void TSeamPreview::Play(const TWav& iWav, const LoopRegion& iLoop, uint32_t iSmoothMillis)
{
    Stop();
    mSpan.clear();
    mSeamFrame = 0;
    if (!iWav.PcmInMemory() || !LoopFits(iLoop, iWav.Frames()))
        return;
    const uint64_t block = uint64_t(iWav.BlockSize());
    const uint64_t rate = iWav.Format().nSamplesPerSec;
    // At 44100 Hz this asks for 88200 frames; a loop ending at frame 30000 yields 30000, so the
    // copy cannot start before the song.
    const uint64_t before =
        std::min<uint64_t>(std::max<uint64_t>(1, rate * kPreviewBeforeMillis / 1000), iLoop.mEnd);
    const uint64_t after = std::min<uint64_t>(
        std::max<uint64_t>(1, rate * kPreviewAfterMillis / 1000), iLoop.mEnd - iLoop.mStart);
    const uint8_t* pcm = iWav.PcmInMemory();
    mSpan.reserve(size_t((before + after) * block));
    mSpan.insert(mSpan.end(), pcm + (iLoop.mEnd - before) * block, pcm + iLoop.mEnd * block);
    mSpan.insert(mSpan.end(), pcm + iLoop.mStart * block, pcm + (iLoop.mStart + after) * block);
    mSeamFrame = before;
    const SampleType type = FadeSampleType(iWav.Format(), iWav.FormatExtension());
    // Zero keeps the raw copy, as for a sample type of Other.
    const uint32_t smoothed =
        type == SampleType::Other
            ? 0
            : CrossfadeFrames(iSmoothMillis, uint32_t(rate), iLoop.mStart, iLoop.mEnd - iLoop.mStart);
    if (smoothed > 0) {
        // The part before the seam as the smoothed body ends.
        const TMemoryPcm song(pcm, iWav.DataBytes());
        const TSmoothedPcm body(song, type, iWav.Format().nChannels, uint32_t(block),
                                iLoop.mStart * block, (uint64_t(iLoop.mEnd) - iLoop.mStart) * block,
                                smoothed);
        body.Read((iLoop.mEnd - before) * block, mSpan.data(), size_t(before * block));
    }

    uint32_t result = waveOutOpen(&mOutHandle, iWav.SampleFormat());
    if (result != 0) {
        mOutHandle = nullptr;
        throw WavException(ErrorKind::DeviceOpenFailed, {std::to_string(result)});
    }
    mHeader = WAVEHDR{};
    mHeader.lpData = mSpan.data();
    mHeader.dwBufferLength = uint32_t(mSpan.size());
    mHeader.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    // Four billion passes of a few seconds: until stopped.
    mHeader.dwLoops = UINT32_MAX;
    if ((result = waveOutPrepareHeader(mOutHandle, &mHeader)) != 0 ||
        (result = waveOutWrite(mOutHandle, &mHeader)) != 0) {
        // Read before Stop, which clears the flag: it tells a refused write from a refused
        // prepare.
        const bool prepared = mHeader.dwFlags & WHDR_PREPARED;
        Stop();
        throw WavException(prepared ? ErrorKind::BufferWriteFailed : ErrorKind::PrepareFailed,
                           {std::to_string(result)});
    }
}

void TSeamPreview::Stop() noexcept
{
    if (!mOutHandle)
        return;
    // The reset takes the still repeating header off the queue; while it is queued, unprepare
    // would answer EBUSY.
    waveOutReset(mOutHandle);
    waveOutUnprepareHeader(mOutHandle, &mHeader);
    waveOutClose(mOutHandle);
    mOutHandle = nullptr;
}
