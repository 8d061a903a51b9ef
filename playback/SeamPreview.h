#pragma once
// Hearing a loop's seam: the last seconds before the loop's end, straight
// into its start, over and over until stopped. One looped buffer through the
// wave-out layer; only that span of the PCM is copied.
#include <cstdint>
#include <vector>

#include "common/LoopRegion.h"
#include "playback/WaveOut.h"

class TWav;

constexpr uint32_t kPreviewBeforeMillis = 2000;
constexpr uint32_t kPreviewAfterMillis = 1000;

class TSeamPreview {
public:
    TSeamPreview() = default;
    ~TSeamPreview();
    TSeamPreview(const TSeamPreview&) = delete;
    TSeamPreview& operator=(const TSeamPreview&) = delete;

    // Plays, repeating, up to 2 s before iLoop's end (as far back as the
    // song's first frame) followed by up to 1 s from its start (no further
    // than the body). Stops a preview that runs. Raises WavException with
    // Play's messages when the device refuses; nothing for an empty song or
    // a region that does not fit. With iSmoothMillis the body's end is the
    // smoothed one (Crossfade.h), as the export writes it.
    void Play(const TWav& iWav, const LoopRegion& iLoop, uint32_t iSmoothMillis = 0);
    void Stop() noexcept;
    bool IsPlaying() const { return mOutHandle != nullptr; }

    // One pass of what the preview sounds, and where the seam falls in it (in frames).
    const std::vector<uint8_t>& Span() const { return mSpan; }
    uint64_t SeamFrame() const { return mSeamFrame; }
    const WAVEHDR& Header() const { return mHeader; }

private:
    HWAVEOUT mOutHandle = nullptr;
    WAVEHDR mHeader{};
    std::vector<uint8_t> mSpan;
    uint64_t mSeamFrame = 0;
};
