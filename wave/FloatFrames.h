#pragma once
// Reads a song's PCM as float levels of its first channels, a run of frames
// at a time, for the analyses that work in floating point. Any format that
// SampleReader reads can be read here.
#include <cstdint>

#include "wave/WavePeaks.h"

class FloatFrames {
public:
    // At most this many channels are read; the rest are not looked at.
    static constexpr int32_t kMaxChannels = 2;

    FloatFrames(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                int32_t iBlockSize);
    bool Readable() const { return mReader.Readable() && mData != nullptr; }
    uint64_t Frames() const { return mFrames; }
    // The channels read: the song's, at most kMaxChannels.
    int32_t Channels() const { return mChannels; }
    const SampleReader& Reader() const { return mReader; }

    // Channel iChannel of frames [iFrom, iFrom + iCount) into oLevels, full
    // scale 1. The frames must lie inside the song.
    void Read(uint64_t iFrom, uint64_t iCount, int32_t iChannel, float* oLevels) const;
    // The mean of the channels read, likewise.
    void ReadMix(uint64_t iFrom, uint64_t iCount, float* oLevels) const;

private:
    const uint8_t* mData;
    int32_t mBlockSize;
    uint64_t mFrames = 0;
    SampleReader mReader;
    int32_t mChannels = 0;
    float mScale = 1;
};
