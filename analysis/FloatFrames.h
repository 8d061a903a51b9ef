#pragma once
// Reads a song's PCM as float levels of its first channels, a run of frames
// at a time, for the analyses that work in floating point. Any format that
// SampleReader reads can be read here, from memory or from the song's file.
#include <cstdint>
#include <memory>
#include <vector>

#include "render/ExportRender.h"
#include "analysis/WavePeaks.h"

class FloatFrames {
public:
    // At most this many channels are read; the rest are not looked at.
    static constexpr int32_t kMaxChannels = 2;

    // iSource must outlive the reader.
    FloatFrames(const TPcmSource& iSource, const WAVEFORMATEX& iFormat, int32_t iBlockSize);
    FloatFrames(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                int32_t iBlockSize);
    FloatFrames(const FloatFrames&) = delete;
    FloatFrames& operator=(const FloatFrames&) = delete;

    bool Readable() const { return mReadable; }
    uint64_t Frames() const { return mFrames; }
    // The channels read: the song's, at most kMaxChannels.
    int32_t Channels() const { return mChannels; }
    const SampleReader& Reader() const { return mReader; }
    const TPcmSource& Source() const { return *mSource; }
    const WAVEFORMATEX& Format() const { return mFormat; }
    int32_t BlockSize() const { return mBlockSize; }

    // Channel iChannel of frames [iFrom, iFrom + iCount) into oLevels, full
    // scale 1. The frames must lie inside the song.
    void Read(uint64_t iFrom, uint64_t iCount, int32_t iChannel, float* oLevels) const;
    // The mean of the channels read, likewise.
    void ReadMix(uint64_t iFrom, uint64_t iCount, float* oLevels) const;
    // The bytes of frames [iFrom, iFrom + iCount): in the song's memory, or
    // read into ioBuffer.
    const uint8_t* Bytes(uint64_t iFrom, uint64_t iCount, std::vector<uint8_t>& ioBuffer) const;

private:
    std::unique_ptr<TMemoryPcm> mOwned;
    const TPcmSource* mSource;
    WAVEFORMATEX mFormat;
    int32_t mBlockSize;
    uint64_t mFrames = 0;
    SampleReader mReader;
    bool mReadable = false;
    int32_t mChannels = 0;
    float mScale = 1;
    mutable std::vector<uint8_t> mBuffer;

    void Init();

    // Calls iUse(bytes, frames) for the frames [iFrom, iFrom + iCount), a
    // bounded run at a time.
    template <typename Use>
    void ForRuns(uint64_t iFrom, uint64_t iCount, Use iUse) const;
};
