#include "export/Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ebur128.h>
#include <vector>

#include "wave/SampleValue.h"

struct TLoudnessSink::State {
    SampleType mType;
    uint32_t mChannels;
    uint32_t mFrameBytes;
    double mScale;
    ebur128_state* mMeter = nullptr;
    std::vector<uint8_t> mPartial; // a frame not yet whole
    std::vector<double> mLevels;
    double mPeak = 0;
};

TLoudnessSink::TLoudnessSink(SampleType iType, uint32_t iChannels, uint32_t iRate)
    : mState(std::make_unique<State>())
{
    mState->mType = iType;
    mState->mChannels = iChannels;
    mState->mFrameBytes = SampleBytes(iType) * iChannels;
    mState->mScale = 1 / SampleFullScale(iType);
    if (iChannels > 0 && iRate > 0)
        mState->mMeter = ebur128_init(iChannels, iRate, EBUR128_MODE_I);
    if (!mState->mMeter)
        throw std::bad_alloc();
}

TLoudnessSink::~TLoudnessSink()
{
    ebur128_destroy(&mState->mMeter);
}

void TLoudnessSink::Write(const uint8_t* iData, size_t iCount)
{
    State& s = *mState;
    if (s.mFrameBytes == 0)
        return;
    if (!s.mPartial.empty()) {
        const size_t take = std::min(iCount, s.mFrameBytes - s.mPartial.size());
        s.mPartial.insert(s.mPartial.end(), iData, iData + take);
        iData += take;
        iCount -= take;
        if (s.mPartial.size() < s.mFrameBytes)
            return;
        Measure(s.mPartial.data(), 1);
        s.mPartial.clear();
    }
    // Pieces of a bounded size keep the levels small.
    constexpr size_t kPieceFrames = 4096;
    for (size_t frames = iCount / s.mFrameBytes; frames > 0;) {
        const size_t n = std::min(frames, kPieceFrames);
        Measure(iData, n);
        iData += n * s.mFrameBytes;
        iCount -= n * s.mFrameBytes;
        frames -= n;
    }
    s.mPartial.assign(iData, iData + iCount);
}

void TLoudnessSink::Measure(const uint8_t* iFrames, size_t iCount)
{
    State& s = *mState;
    const size_t samples = iCount * s.mChannels;
    const uint32_t bytes = SampleBytes(s.mType);
    s.mLevels.resize(samples);
    const bool isFloat = s.mType == SampleType::Float32 || s.mType == SampleType::Float64;
    double peak = s.mPeak;
    for (size_t i = 0; i < samples; ++i) {
        double level = SampleLevel(s.mType, iFrames + i * bytes) * s.mScale;
        // As the encoders take float samples: NaN as 0, beyond the limit as full scale.
        if (isFloat && !(std::fabs(level) <= kFloatLimit))
            level = std::isnan(level) ? 0 : level > 0 ? 1 : -1;
        s.mLevels[i] = level;
        peak = std::max(peak, std::fabs(level));
    }
    s.mPeak = peak;
    if (ebur128_add_frames_double(s.mMeter, s.mLevels.data(), iCount) != EBUR128_SUCCESS)
        throw std::bad_alloc();
}

std::optional<TrackLoudness> TLoudnessSink::Result() const
{
    double lufs = 0;
    if (ebur128_loudness_global(mState->mMeter, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
        return std::nullopt;
    return TrackLoudness{lufs, mState->mPeak};
}

namespace {

constexpr double kReplayGainReference = -18;
constexpr double kR128Reference = -23;

} // namespace

TextTags ReplayGainTags(const TrackLoudness& iLoudness)
{
    char gain[32], peak[32];
    std::snprintf(gain, sizeof gain, "%.2f dB", kReplayGainReference - iLoudness.mLufs);
    std::snprintf(peak, sizeof peak, "%.6f", iLoudness.mPeak);
    return {{"REPLAYGAIN_TRACK_GAIN", gain}, {"REPLAYGAIN_TRACK_PEAK", peak}};
}

TextTags R128Tags(const TrackLoudness& iLoudness)
{
    const double q78 = std::round((kR128Reference - iLoudness.mLufs) * 256);
    const long value = long(std::clamp(q78, -32768.0, 32767.0));
    return {{"R128_TRACK_GAIN", std::to_string(value)}};
}
