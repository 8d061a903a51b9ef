#pragma once
// Moving the loop bounds of a loaded song: what a move may do, the steps the
// keys make, and the seam verdict that follows every move.
#include <cstdint>
#include <optional>

#include "common/LoopRegion.h"
#include "analysis/Seam.h"
#include "riff/WaveFormat.h"

class TWav;

enum class LoopLine { Start, End };
enum class LoopStep { Frame, TenMillis, ZeroCrossing };

// Why a region cannot be a song's loop.
enum class LoopRegionCheck {
    Fits,
    Empty,     // the start is not before the end
    PastEnd,   // it ends after the song's last frame
    WholeSong, // the loop rule takes it for the whole song: it would not loop
};

constexpr uint32_t kLoopStepMillis = 10;

// The loop of the song loaded into a TWav, as the user moves it. The TWav's
// PCM must stay in place until Clear or the next Load.
class TLoopEditor {
public:
    void Load(const TWav& iWav);
    void Clear();

    uint64_t Frames() const { return mFrames; }
    uint32_t Rate() const { return mFormat.nSamplesPerSec; }
    bool HasLoop() const { return mLoop.has_value(); }
    LoopRegion Loop() const { return mLoop.value_or(LoopRegion{}); }
    const SeamCheck& Seam() const { return mSeam; }

    LoopRegionCheck Check(const LoopRegion& iLoop) const;
    // Takes iLoop when it fits (the verdict follows); false, and nothing
    // changed, when it does not.
    bool SetLoop(const LoopRegion& iLoop);
    // The loop given by a loaded song, or none, without a check.
    void ShowLoop(const std::optional<LoopRegion>& iLoop);
    // The seam smoothed over iMillis (0: not): the verdict is that of the
    // smoothed body (Crossfade.h), read whole at each move while it is on.
    void SetSmoothing(uint32_t iMillis);
    uint32_t Smoothing() const { return mSmoothMillis; }
    // One bound to iFrame (for the end: the frame after the body).
    bool MoveLine(LoopLine iLine, uint64_t iFrame);
    // One bound by a step in a direction; false when refused or there is no
    // such place (no zero crossing that way, a song whose samples cannot be
    // read, no frame before the first). oTried: the region the step asked
    // for, when there was such a place.
    bool Step(LoopLine iLine, LoopStep iStep, bool iForward,
              std::optional<LoopRegion>* oTried = nullptr);

    // The frame nearest past iFrame in the direction at which the first
    // channel's level reaches or passes zero: frame f where level(f - 1) and
    // level(f) lie on the two sides of zero, or level(f) is 0 after a level
    // that is not.
    std::optional<uint64_t> NextZeroCrossing(uint64_t iFrame, bool iForward) const;

    // Channel iChannel's level at frame iFrame; false for a song whose
    // samples cannot be read.
    bool Level(uint64_t iFrame, int32_t iChannel, int32_t& oLevel) const;
    int32_t Channels() const;
    int32_t FullScale() const;
    // The song's PCM, its format (the sub-format's tag for an extensible
    // one) and frame size, as loaded.
    TMemoryPcm Pcm() const { return TMemoryPcm(mData, mWaveSize); }
    const WAVEFORMATEX& Format() const { return mFormat; }
    int32_t BlockSize() const { return mBlockSize; }

private:
    const uint8_t* mData = nullptr;
    uint32_t mWaveSize = 0;
    WAVEFORMATEX mFormat{};
    int32_t mBlockSize = 0;
    uint64_t mFrames = 0;
    std::optional<LoopRegion> mLoop;
    uint32_t mSmoothMillis = 0;
    SeamCheck mSeam;
    std::optional<TSeamTracker> mTracker;
    std::optional<SampleReader> mReader;
};
