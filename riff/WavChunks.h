#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/LoopRegion.h"
#include "riff/RiffFile.h"
#include "riff/WaveFormat.h"

// The chunks of every WAV file this program writes, in the order the RIFF
// standard's readers expect them:
//   RIFF WAVE
//   fmt   the song's record (18 bytes, or the 40 of an extensible song)
//   fact  4 bytes, the frames of the data: only for float (tag 3, 32 or 64
//         bits) and extensible (tag 0xFFFE) records
//   smpl  only with a kept loop: one forward loop, dwEnd its last frame
//   data  the PCM, and its pad byte when odd
// Failures raise WavException.
class TWavChunks {
public:
    // iFmt: the fmt chunk's data. iLoop: mEnd is the frame after the loop.
    TWavChunks(const uint8_t* iFmt, size_t iFmtBytes, const std::optional<LoopRegion>& iLoop);

    // Whether a fmt record of this tag and width gets a fact chunk.
    static bool NeedsFact(uint16_t iTag, uint16_t iBitsPerSample);
    // The RIFF chunk's size with iDataBytes of PCM.
    uint64_t RiffBytes(uint64_t iDataBytes) const;
    // Writes everything before the PCM; iDataBytes is the data size expected
    // (End sets the real one).
    void Begin(TOutputFile& ioOut, uint64_t iDataBytes);
    // Ends the data and the RIFF chunk; the fact chunk gets the frames written.
    void End(TOutputFile& ioOut);

private:
    uint32_t Frames(uint64_t iDataBytes) const;

    const uint8_t* mFmt;
    size_t mFmtBytes;
    uint32_t mFrameBytes = 0;
    bool mFact = false;
    std::optional<OneLoopSmpl> mSmpl;
    RiffChunk mRiff, mData;
    uint64_t mFactPos = 0;
    uint32_t mFactFrames = 0;
};
