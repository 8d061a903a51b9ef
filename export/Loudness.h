#pragma once
// The loudness of an output as players' loudness tags give it: integrated
// loudness (EBU R128, by libebur128) and sample peak of the rendered PCM,
// as ReplayGain 2.0 track tags (reference -18 LUFS) or Opus's
// R128_TRACK_GAIN (Q7.8 dB relative to -23 LUFS).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "encode/Encoder.h"
#include "render/ExportRender.h"

struct TrackLoudness {
    double mLufs = 0; // integrated loudness
    double mPeak = 0; // the largest sample magnitude, full scale 1
};

// A sink that measures the PCM it is given: frames of iType samples, each
// float sample read as the encoders take it (NaN as 0, beyond kFloatLimit as
// full scale). Its regions of about 2 MiB are measured on up to 8 threads
// while the PCM comes in; Result gives what one run of libebur128 over the
// whole PCM gives.
class TLoudnessSink : public TPcmSink {
public:
    TLoudnessSink(SampleType iType, uint32_t iChannels, uint32_t iRate);
    ~TLoudnessSink() override;
    TLoudnessSink(const TLoudnessSink&) = delete;
    TLoudnessSink& operator=(const TLoudnessSink&) = delete;
    void Write(const uint8_t* iData, size_t iCount) override;
    void Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount, uint32_t iTimes) override;
    // The loudness of what was written; none for silence or less than the
    // 400 ms of one gating block.
    std::optional<TrackLoudness> Result() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};

// REPLAYGAIN_TRACK_GAIN ("-3.21 dB") and REPLAYGAIN_TRACK_PEAK ("0.912345").
TextTags ReplayGainTags(const TrackLoudness& iLoudness);
// R128_TRACK_GAIN: round(256 × (-23 - LUFS)), clamped to 16 bits.
TextTags R128Tags(const TrackLoudness& iLoudness);
