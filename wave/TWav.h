#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "wave/WaveFormat.h"
#include "wave/WaveOut.h"

// Walks a byte buffer one sample at a time, wrapping from mEnd back to
// mStart after every sample. Positions are 64-bit so that songs beyond 2 GB
// cannot wrap them.
struct WaveCursor {
    uint8_t* mData = nullptr;
    int64_t mPos = 0;
    int64_t mStart = 0;
    int64_t mEnd = 0;
    bool mIs8Bit = true;

    // Raises Exception "Illegal iBitsPerSample(N)" for widths other than 8 and 16.
    void Init(uint8_t* iData, int iBitsPerSample, int64_t iStart, int64_t iEnd);

    // Moves to the next sample; returns true when the walk wrapped.
    bool Step()
    {
        mPos += mIs8Bit ? 1 : 2;
        if (mPos >= mEnd) {
            mPos = mStart;
            return true;
        }
        return false;
    }
};

// One song in memory: format, PCM bytes, smpl loop records, playback state.
// Used by one thread only.
class TWav {
public:
    TWav();
    ~TWav();
    TWav(const TWav&) = delete;
    TWav& operator=(const TWav&) = delete;

    void Clear();
    void Load(const std::string& iFileName, int32_t iOffset);
    void Save(const std::string& iFileName, int32_t iLoopNum, double iFadeTime) const;
    // The PCM bytes that Save writes into the data chunk (intro, loop bodies,
    // fade), handed out in order.
    using PcmWrite = std::function<void(const uint8_t* iData, size_t iCount)>;
    void Render(int32_t iLoopNum, double iFadeTime, const PcmWrite& iWrite) const;
    // True when iPath names the file the song was loaded from.
    bool IsSource(const std::string& iPath) const;
    void Play(int32_t iLoopNum);
    void Stop() noexcept;

    // A playback runs from Play until Stop or Clear, also once it has all sounded.
    bool IsPlaying() const { return mOutHandle != nullptr; }
    // The frames that have sounded since Play, over the intro and the loop
    // body's passes in order; empty when nothing plays or the device cannot tell.
    std::optional<uint64_t> PlayedFrames() const;
    // How often the running playback sounds the loop body; 0 when nothing
    // plays or the song does not loop.
    uint32_t PlayingLoopNum() const;
    // Why the last Play could not open the sound device, for the user; empty
    // when it could.
    const std::string& DeviceFailure() const { return mDeviceFailure; }

    uint32_t GetLoopNum() const;
    const SampleLoop& GetLoop(int32_t iIndex) const;

    // Intro and loop-body sizes in bytes (the loop body follows the intro).
    uint32_t IntroBytes() const;
    uint32_t LoopBytes() const;

    bool mIsLoop = false;
    // Aligned so that the packed record's fields lie on their natural boundaries.
    alignas(4) WAVEFORMATEX mFormat{};
    uint32_t mWaveSize = 0;
    std::unique_ptr<uint8_t[]> mWave;
    alignas(4) SamplerInfo mSampler{};
    std::unique_ptr<SampleLoop[]> mLoops;
    HWAVEOUT mOutHandle = nullptr;
    WAVEHDR mHeader{};
    WAVEHDR mLoopHeader{};
    uint32_t mVolume = 0;
    int32_t mBlockSize = 0;

private:
    std::string mDeviceFailure;
    // The file the song came from, so that Save never writes over it.
    bool mHasSource = false;
    dev_t mSourceDevice = 0;
    ino_t mSourceInode = 0;
};
