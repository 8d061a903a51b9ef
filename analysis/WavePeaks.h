#pragma once
// The waveform summary of a song, computed once per load: minimum and
// maximum levels per channel over runs of frames.
#include <cstdint>
#include <vector>

#include "riff/SampleValue.h"
#include "riff/WaveFormat.h"

class TWav;

// Reads one sample as its coarse level (CoarseLevel): integer PCM of 8 to
// 32 bits, 32- and 64-bit float. Other formats cannot be read (Readable()
// false).
class SampleReader {
public:
    SampleReader(const WAVEFORMATEX& iFormat, int32_t iBlockSize);
    bool Readable() const { return mType != SampleType::Other; }
    int32_t Channels() const { return mChannels; }
    // The level of a full-scale sample: 128 for 8-bit, else 32768.
    int32_t FullScale() const { return CoarseFullScale(mType); }
    SampleType Type() const { return mType; }
    int32_t Read(const uint8_t* iFrame, int32_t iChannel) const;

private:
    SampleType mType = SampleType::Other;
    int32_t mChannels = 0;
};

// Runs iWork with a reader of levels (frame, channel) -> level whose sample
// type is known at compile time, so that a pass over 60 MB of PCM stays well
// within the time of reading it. Nothing runs for an unreadable format.
template <typename Work> void WithLevelReader(const SampleReader& iReader, Work iWork)
{
    WithSampleType(iReader.Type(), [&iWork](auto iType) {
        constexpr SampleType kType = iType();
        iWork([](const uint8_t* f, int32_t c) {
            return CoarseLevel<kType>(f + kSampleBytes<kType> * uint32_t(c));
        });
    });
}

// Minimum and maximum levels of each channel over consecutive runs of frames
// (buckets): bucket b of channel c is mMin/mMax[c * mBuckets + b] and covers
// frames [b * mFrames / mBuckets, (b + 1) * mFrames / mBuckets).
struct WavePeaks {
    bool mReadable = false;
    int32_t mChannels = 0;
    int32_t mFullScale = 1;
    uint64_t mFrames = 0;
    int32_t mBuckets = 0;
    std::vector<int32_t> mMin;
    std::vector<int32_t> mMax;
};

constexpr int32_t kPeakBuckets = 4096;
// The summary's size is bounded whatever the channel count claims.
constexpr uint64_t kMaxPeakCells = 65536;

// One pass over the PCM; at most iBuckets buckets per channel (fewer for a
// song with fewer frames) and iMaxCells buckets over all channels.
WavePeaks ComputePeaks(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                       int32_t iBlockSize, int32_t iBuckets = kPeakBuckets,
                       uint64_t iMaxCells = kMaxPeakCells);
WavePeaks ComputePeaks(const TWav& iWav, int32_t iBuckets = kPeakBuckets,
                       uint64_t iMaxCells = kMaxPeakCells);

// A summary of at most iBuckets buckets made from a finer one: each bucket
// merges the fine buckets that overlap its frames, so it may reach a little
// beyond them. For drawing a song whose fine summary is at hand.
WavePeaks CoarserPeaks(const WavePeaks& iFine, int32_t iBuckets);

// The levels of channel iChannel over buckets [iFrom, iTo), merged.
void PeakRange(const WavePeaks& iPeaks, int32_t iChannel, int32_t iFrom, int32_t iTo, int32_t& oMin,
               int32_t& oMax);
