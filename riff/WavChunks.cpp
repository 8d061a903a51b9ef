/*
 * Writes the chunks around a WAV file's PCM in two steps. The constructor decides from the format
 * record whether fact and smpl chunks are needed, Begin writes everything up to the data header,
 * the caller then writes the PCM to the same output, and End closes the data and RIFF chunks. End
 * relies on the chunk positions and the frame count that Begin stored, so the two calls belong in
 * that order on one file.
 */
#include "riff/WavChunks.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "riff/WavException.h"

namespace {

// A smpl chunk of one forward loop, iStart up to iEnd (the frame after it),
// dwEnd holding its last frame; with the frame period in nanoseconds and the
// MIDI unity note 60 (middle C) that samplers expect. An empty loop at frame
// 0 wraps to the largest end, which a reader cuts at the data's end (0).
OneLoopSmpl MakeOneLoopSmpl(uint32_t iSampleRate, uint32_t iStart, uint32_t iEnd)
{
    OneLoopSmpl smpl{};
    // Whole nanoseconds, the fraction dropped: 44100 Hz gives 22675. A rate of 0 gives 0 instead
    // of a division by zero.
    smpl.mSampler.dwSamplePeriod = iSampleRate > 0 ? uint32_t(1000000000ull / iSampleRate) : 0;
    smpl.mSampler.dwMIDIUnityNote = 60;
    smpl.mSampler.cSampleLoops = 1;
    smpl.mLoop.dwStart = iStart;
    smpl.mLoop.dwEnd = iEnd - 1;
    return smpl;
}

} // namespace

TWavChunks::TWavChunks(const uint8_t* iFmt, size_t iFmtBytes,
                       const std::optional<LoopRegion>& iLoop)
    : mFmt(iFmt), mFmtBytes(iFmtBytes)
{
    WAVEFORMATEX format{};
    // A record shorter than the structure leaves the remaining fields zero. Only the pointer to
    // the full record is kept, so the caller's bytes must stay alive until Begin has written them.
    std::memcpy(&format, iFmt, std::min(iFmtBytes, sizeof format));
    mFrameBytes = uint32_t(uint64_t(format.wBitsPerSample) * format.nChannels / 8);
    mFact = NeedsFact(format.wFormatTag, format.wBitsPerSample);
    if (iLoop)
        mSmpl = MakeOneLoopSmpl(format.nSamplesPerSec, iLoop->mStart, iLoop->mEnd);
}

bool TWavChunks::NeedsFact(uint16_t iTag, uint16_t iBitsPerSample)
{
    return iTag == kTagExtensible ||
           (iTag == kTagFloat && (iBitsPerSample == 32 || iBitsPerSample == 64));
}

uint32_t TWavChunks::Frames(uint64_t iDataBytes) const
{
    return mFrameBytes > 0 ? uint32_t(iDataBytes / mFrameBytes) : 0;
}

uint64_t TWavChunks::RiffBytes(uint64_t iDataBytes) const
{
    // Counts the form type, then each chunk's 8-byte header, data and pad. An 18-byte float record
    // without a loop and 1001 data bytes give 4 + 26 + 12 + 8 + 1002 = 1052.
    return 4 + 8 + mFmtBytes + (mFmtBytes & 1) + (mFact ? 8 + 4 : 0) +
           (mSmpl ? 8 + sizeof(OneLoopSmpl) : 0) + 8 + iDataBytes + (iDataBytes & 1);
}

void TWavChunks::Begin(TOutputFile& ioOut, uint64_t iDataBytes)
{
    const auto write = [&](const void* iData, size_t iCount) {
        if (!ioOut.Write(iData, iCount))
            throw WavException(ErrorKind::WriteFailed);
    };
    // The RIFF size can pass 32 bits while the data size still fits, so each is checked
    // separately; one too large goes into its header as a provisional 0.
    const uint64_t riffBytes = RiffBytes(iDataBytes);
    if (!CreateRiff(ioOut, "WAVE", uint32_t(riffBytes > UINT32_MAX ? 0 : riffBytes), mRiff))
        throw WavException(ErrorKind::CantCreateWaveChunk);
    RiffChunk fmt;
    if (!CreateChunk(ioOut, "fmt ", uint32_t(mFmtBytes), fmt))
        throw WavException(ErrorKind::CantCreateFmtChunk);
    write(mFmt, mFmtBytes);
    if (!Ascend(ioOut, fmt))
        throw WavException(ErrorKind::WriteFailed);
    if (mFact) {
        RiffChunk fact;
        mFactFrames = Frames(iDataBytes);
        uint8_t frames[4];
        PutLe32(frames, mFactFrames);
        if (!CreateChunk(ioOut, "fact", sizeof frames, fact))
            throw WavException(ErrorKind::CantCreateFactChunk);
        // Taken after the header and before the value, so that End can overwrite just these four
        // bytes.
        mFactPos = ioOut.Position();
        write(frames, sizeof frames);
        if (!Ascend(ioOut, fact))
            throw WavException(ErrorKind::WriteFailed);
    }
    if (mSmpl) {
        RiffChunk smpl;
        if (!CreateChunk(ioOut, "smpl", sizeof *mSmpl, smpl))
            throw WavException(ErrorKind::CantCreateSmplChunk);
        write(&*mSmpl, sizeof *mSmpl);
        if (!Ascend(ioOut, smpl))
            throw WavException(ErrorKind::WriteFailed);
    }
    if (!CreateChunk(ioOut, "data", uint32_t(iDataBytes > UINT32_MAX ? 0 : iDataBytes), mData))
        throw WavException(ErrorKind::CantCreateDataChunk);
}

void TWavChunks::End(TOutputFile& ioOut)
{
    // Measured before Ascend, which may add a pad byte that must not count as PCM.
    const uint64_t dataBytes = ioOut.Position() - mData.mDataStart;
    if (!Ascend(ioOut, mData))
        throw WavException(ErrorKind::WriteFailed);
    if (mFact && Frames(dataBytes) != mFactFrames) {
        uint8_t frames[4];
        mFactFrames = Frames(dataBytes);
        PutLe32(frames, mFactFrames);
        if (!ioOut.WriteAt(mFactPos, frames, sizeof frames))
            throw WavException(ErrorKind::WriteFailed);
    }
    // Closed last, because its size covers the finished data chunk and its pad.
    if (!Ascend(ioOut, mRiff))
        throw WavException(ErrorKind::WriteFailed);
}
