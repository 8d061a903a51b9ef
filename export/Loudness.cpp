#include "export/Loudness.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ebur128.h>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "riff/SampleValue.h"

static_assert(std::endian::native == std::endian::little, "16-bit samples are handed on as stored");

// The output is measured in regions side by side. libebur128 filters the
// samples and gives the energy of each 400 ms gating block (one every
// 100 ms); the gating over all blocks is done here as libebur128 does it, so
// the result is what one run over the whole output gives. A region's meter
// starts a lead-in before the region, at the same place of libebur128's ring
// of frames as one run's, so that by the region's first block its filter
// holds what one run's does; the lead-in's blocks are the region before's.
namespace {

// The PCM of a region, lead-in included.
constexpr size_t kRegionBytes = size_t(2) << 20;

struct RegionResult {
    std::vector<double> mEnergies; // the region's gating blocks, in order
    double mPeak = 0;
};

struct RegionFormat {
    SampleType mType;
    uint32_t mChannels;
    uint32_t mRate;
    uint64_t mStep; // frames of 100 ms as libebur128 counts them
};

// The energies of the blocks of iPcm that end past its first iLeadIn frames,
// and the peak of those frames.
// A region's bytes, filled in place.
struct RegionPcm {
    std::shared_ptr<uint8_t[]> mBytes;
    size_t mSize = 0;
    size_t mCapacity = 0;
    const uint8_t* data() const { return mBytes.get(); }
    size_t size() const { return mSize; }
};

RegionResult MeasureRegion(RegionPcm iPcm, RegionFormat iFormat, uint64_t iLeadIn)
{
    RegionResult result;
    ebur128_state* meter = ebur128_init(iFormat.mChannels, iFormat.mRate, EBUR128_MODE_M);
    if (!meter)
        throw std::bad_alloc();
    const uint32_t sampleBytes = SampleBytes(iFormat.mType);
    const size_t frameBytes = size_t(sampleBytes) * iFormat.mChannels;
    const double scale = 1 / SampleFullScale(iFormat.mType);
    const bool isFloat =
        iFormat.mType == SampleType::Float32 || iFormat.mType == SampleType::Float64;
    const uint64_t step = iFormat.mStep;
    const uint64_t frames = iPcm.size() / frameBytes;
    const size_t samples = size_t(step) * iFormat.mChannels;
    std::vector<double> levels(samples);
    // 16-bit samples go to libebur128 as they are, which reads them as the
    // same levels.
    const bool shorts = iFormat.mType == SampleType::Signed16;
    std::vector<int16_t> stored(shorts ? samples : 0);
    double peak = 0;
    int largest = 0;
    for (uint64_t at = 0; at < frames; at += step) {
        const uint64_t count = std::min(step, frames - at);
        const uint8_t* in = iPcm.data() + at * frameBytes;
        if (shorts) {
            std::memcpy(stored.data(), in, size_t(count) * frameBytes);
            if (at >= iLeadIn)
                for (size_t i = 0; i < count * iFormat.mChannels; ++i)
                    largest = std::max(largest, std::abs(int(stored[i])));
        } else {
            for (size_t i = 0; i < count * iFormat.mChannels; ++i) {
                double level = SampleLevel(iFormat.mType, in + i * sampleBytes) * scale;
                // As the encoders take float samples: NaN as 0, beyond the limit as full scale.
                if (isFloat && !(std::fabs(level) <= kFloatLimit))
                    level = std::isnan(level) ? 0 : level > 0 ? 1 : -1;
                levels[i] = level;
                if (at >= iLeadIn)
                    peak = std::max(peak, std::fabs(level));
            }
        }
        // A part of a step at the end makes no block.
        if (count < step)
            break;
        const int added =
            shorts ? ebur128_add_frames_short(meter, stored.data(), size_t(step))
                   : ebur128_add_frames_double(meter, levels.data(), size_t(step));
        if (added != EBUR128_SUCCESS) {
            ebur128_destroy(&meter);
            throw std::bad_alloc();
        }
        // A block ends at each step from the fourth on.
        if (at + step < 4 * step || at + step <= iLeadIn)
            continue;
        double loudness = 0;
        ebur128_loudness_momentary(meter, &loudness);
        result.mEnergies.push_back(
            std::isfinite(loudness) ? std::pow(10.0, (loudness + 0.691) / 10) : 0.0);
    }
    ebur128_destroy(&meter);
    result.mPeak = shorts ? largest * scale : peak;
    return result;
}

} // namespace

struct TLoudnessSink::State {
    RegionFormat mFormat;
    size_t mFrameBytes;
    uint64_t mLeadFrames = 0;   // a whole number of libebur128's rings, at least 1.6 s
    uint64_t mRegionFrames = 0; // likewise
    unsigned mThreads = 1;
    RegionPcm mPcm;       // the region being gathered, lead-in first
    uint64_t mLeadIn = 0; // frames of lead-in in mPcm
    std::vector<std::future<RegionResult>> mRegions;
    std::vector<RegionResult> mDone;
    bool mMeasurable = false;

    uint64_t Gathered() const { return mPcm.mSize / mFrameBytes - mLeadIn; }
    // Room for a region and its lead-in, holding iKeep bytes of the old one's end.
    void NewRegion(const uint8_t* iKeep, size_t iKeepBytes)
    {
        RegionPcm pcm;
        pcm.mCapacity = size_t((mLeadFrames + mRegionFrames) * mFrameBytes);
        pcm.mBytes.reset(new uint8_t[pcm.mCapacity]);
        if (iKeepBytes > 0)
            std::memcpy(pcm.mBytes.get(), iKeep, iKeepBytes);
        pcm.mSize = iKeepBytes;
        mPcm = std::move(pcm);
    }
    // The bytes the region being gathered takes next, at most iWanted.
    size_t Room(size_t iWanted) const
    {
        const size_t room = size_t((mRegionFrames - Gathered()) * mFrameBytes -
                                   mPcm.mSize % mFrameBytes);
        return std::min(iWanted, room);
    }
    // After iCount more bytes: a full region is measured.
    void Added(size_t iCount)
    {
        mPcm.mSize += iCount;
        if (Gathered() == mRegionFrames && mPcm.mSize % mFrameBytes == 0)
            Submit();
    }
    void Submit()
    {
        // At most one region per thread at a time.
        while (mRegions.size() - mDone.size() >= mThreads)
            mDone.push_back(mRegions[mDone.size()].get());
        const uint64_t lead = std::min<uint64_t>(mPcm.mSize / mFrameBytes, mLeadFrames);
        RegionPcm full = mPcm;
        const size_t keep = size_t(lead * mFrameBytes);
        NewRegion(full.data() + full.mSize - keep, keep);
        mRegions.push_back(
            std::async(std::launch::async, MeasureRegion, std::move(full), mFormat, mLeadIn));
        mLeadIn = lead;
    }
};

TLoudnessSink::TLoudnessSink(SampleType iType, uint32_t iChannels, uint32_t iRate)
    : mState(std::make_unique<State>())
{
    State& s = *mState;
    s.mFormat = {iType, iChannels, iRate, (uint64_t(iRate) + 5) / 10};
    s.mFrameBytes = size_t(SampleBytes(iType)) * iChannels;
    // libebur128 takes no rate below 5 Hz.
    s.mMeasurable = s.mFrameBytes > 0 && iRate >= 5;
    if (!s.mMeasurable)
        return;
    // libebur128's ring of filtered frames: 400 ms rounded up to whole steps.
    const uint64_t step = s.mFormat.mStep;
    const uint64_t ring = (uint64_t(iRate) * 400 / 1000 + step - 1) / step * step;
    s.mLeadFrames = (16 * step + ring - 1) / ring * ring;
    s.mRegionFrames =
        std::max<uint64_t>(4 * s.mLeadFrames, kRegionBytes / s.mFrameBytes / ring * ring);
    s.mThreads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    s.NewRegion(nullptr, 0);
}

TLoudnessSink::~TLoudnessSink()
{
    for (std::future<RegionResult>& region : mState->mRegions)
        if (region.valid())
            region.wait();
}

void TLoudnessSink::Write(const uint8_t* iData, size_t iCount)
{
    State& s = *mState;
    if (!s.mMeasurable)
        return;
    while (iCount > 0) {
        const size_t n = s.Room(iCount);
        std::memcpy(s.mPcm.mBytes.get() + s.mPcm.mSize, iData, n);
        iData += n;
        iCount -= n;
        s.Added(n);
    }
}

void TLoudnessSink::Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount,
                         uint32_t iTimes)
{
    State& s = *mState;
    if (!s.mMeasurable)
        return;
    // Read straight into the region being gathered.
    for (uint32_t time = 0; time < iTimes; ++time)
        for (uint64_t done = 0; done < iCount;) {
            const size_t n = s.Room(size_t(std::min<uint64_t>(iCount - done, SIZE_MAX)));
            iSource.Read(iPos + done, s.mPcm.mBytes.get() + s.mPcm.mSize, n);
            done += n;
            s.Added(n);
        }
}

std::optional<TrackLoudness> TLoudnessSink::Result() const
{
    State& s = *mState;
    if (!s.mMeasurable)
        return std::nullopt;
    if (s.Gathered() > 0)
        s.Submit();
    while (s.mDone.size() < s.mRegions.size())
        s.mDone.push_back(s.mRegions[s.mDone.size()].get());
    // libebur128's integrated loudness: the blocks of at least -70 LUFS,
    // then of those the ones within 10 LU of their mean.
    const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    double sum = 0, peak = 0;
    size_t count = 0;
    for (const RegionResult& region : s.mDone) {
        peak = std::max(peak, region.mPeak);
        for (double energy : region.mEnergies)
            if (energy >= absolute) {
                sum += energy;
                ++count;
            }
    }
    if (count == 0)
        return std::nullopt;
    const double relative = sum / double(count) * std::pow(10.0, -10.0 / 10.0);
    double gated = 0;
    size_t above = 0;
    for (const RegionResult& region : s.mDone)
        for (double energy : region.mEnergies)
            if (energy >= absolute && energy >= relative) {
                gated += energy;
                ++above;
            }
    if (above == 0)
        return std::nullopt;
    const double lufs = 10 * (std::log(gated / double(above)) / std::log(10.0)) - 0.691;
    return TrackLoudness{lufs, peak};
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
