/*
 * Reduces PCM to the lowest and highest level of each channel in a row of buckets, for one pass
 * over the samples. SampleReader first settles from the format how a sample is read, and an
 * unreadable format ends the work before any byte is touched. ComputePeaks then sizes the two
 * tables and fills them in a single pass. CoarserPeaks derives a shorter row from those tables
 * through PeakRange, without going back to the PCM.
 */
#include "analysis/WavePeaks.h"

#include <algorithm>
#include <limits>

#include "song/TWav.h"

namespace {

// Frame by frame and channel by channel within each bucket, so that every
// byte is read once whatever the number of channels. kChannels is the
// channel count when known at compile time (mono and stereo, where the time
// goes), else 0.
template <int kChannels, typename ReadLevel>
void Summarise(const uint8_t* iData, int32_t iBlockSize, WavePeaks& ioPeaks, ReadLevel iRead)
{
    const size_t channels = kChannels > 0 ? size_t(kChannels) : size_t(ioPeaks.mChannels);
    std::vector<int32_t> low(channels), high(channels);
    for (int32_t b = 0; b < ioPeaks.mBuckets; ++b) {
        // Each bucket ends where the next begins, so no frame is skipped or counted twice: 10
        // frames in 4 buckets split at 0, 2, 5, 7 and 10. ComputePeaks allows no more buckets than
        // frames, so each holds at least one frame and the starting extremes are always replaced.
        const uint64_t from = uint64_t(b) * ioPeaks.mFrames / uint64_t(ioPeaks.mBuckets);
        const uint64_t to = uint64_t(b + 1) * ioPeaks.mFrames / uint64_t(ioPeaks.mBuckets);
        const uint8_t* frame = iData + from * uint64_t(iBlockSize);
        if constexpr (kChannels > 0) {
            int32_t lows[size_t(kChannels)], highs[size_t(kChannels)];
            for (int c = 0; c < kChannels; ++c) {
                lows[c] = std::numeric_limits<int32_t>::max();
                highs[c] = std::numeric_limits<int32_t>::min();
            }
            for (uint64_t f = from; f < to; ++f, frame += iBlockSize) {
                for (int c = 0; c < kChannels; ++c) {
                    const int32_t level = iRead(frame, c);
                    lows[c] = std::min(lows[c], level);
                    highs[c] = std::max(highs[c], level);
                }
            }
            std::copy(lows, lows + kChannels, low.begin());
            std::copy(highs, highs + kChannels, high.begin());
        } else {
            std::fill(low.begin(), low.end(), std::numeric_limits<int32_t>::max());
            std::fill(high.begin(), high.end(), std::numeric_limits<int32_t>::min());
            for (uint64_t f = from; f < to; ++f, frame += iBlockSize) {
                for (size_t c = 0; c < channels; ++c) {
                    const int32_t level = iRead(frame, int32_t(c));
                    low[c] = std::min(low[c], level);
                    high[c] = std::max(high[c], level);
                }
            }
        }
        // The tables hold one channel's buckets after another's: with 100 buckets, bucket 5 of the
        // second channel is at 105. PeakRange and CoarserPeaks index them the same way.
        for (size_t c = 0; c < channels; ++c) {
            ioPeaks.mMin[c * size_t(ioPeaks.mBuckets) + size_t(b)] = low[c];
            ioPeaks.mMax[c * size_t(ioPeaks.mBuckets) + size_t(b)] = high[c];
        }
    }
}

} // namespace

SampleReader::SampleReader(const WAVEFORMATEX& iFormat, int32_t iBlockSize)
    : mChannels(iFormat.nChannels)
{
    const uint16_t tag = iFormat.wFormatTag;
    SampleType type = SampleType::Other;
    if (tag == kTagPcm || tag == kTagExtensible) {
        switch (iFormat.wBitsPerSample) {
        case 8: type = SampleType::Unsigned8; break;
        case 16: type = SampleType::Signed16; break;
        case 24: type = SampleType::Signed24; break;
        case 32: type = SampleType::Signed32; break;
        }
    } else if (tag == kTagFloat) {
        type = iFormat.wBitsPerSample == 32   ? SampleType::Float32
               : iFormat.wBitsPerSample == 64 ? SampleType::Float64
                                              : SampleType::Other;
    }
    // The frame must be exactly the channels' samples, or frames and samples
    // would not line up.
    if (mChannels > 0 && iBlockSize == int32_t(SampleBytes(type)) * mChannels)
        mType = type;
}

// Picks the sample type anew on each call, which suits single frames; loops over many frames go
// through WithLevelReader once and keep the reader it hands them.
int32_t SampleReader::Read(const uint8_t* iFrame, int32_t iChannel) const
{
    int32_t level = 0;
    WithLevelReader(*this, [&](auto iRead) { level = iRead(iFrame, iChannel); });
    return level;
}

WavePeaks ComputePeaks(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                       int32_t iBlockSize, int32_t iBuckets, uint64_t iMaxCells)
{
    WavePeaks peaks;
    const SampleReader reader(iFormat, iBlockSize);
    peaks.mReadable = reader.Readable() && iData != nullptr;
    if (!peaks.mReadable)
        return peaks;
    peaks.mChannels = reader.Channels();
    peaks.mFullScale = reader.FullScale();
    // Rounds down, so an incomplete frame at the end of the data is left out.
    peaks.mFrames = iBytes / uint64_t(iBlockSize);
    // The cell limit is shared among the channels: 1000 cells give stereo at most 500 buckets. At
    // least one bucket is allowed even where the channels outnumber the cells.
    const uint64_t perChannel = std::max<uint64_t>(1, iMaxCells / uint64_t(peaks.mChannels));
    // A negative iBuckets counts as 0. With no buckets or no frames the tables stay empty, though
    // the result is still readable.
    peaks.mBuckets =
        int32_t(std::min({uint64_t(std::max(iBuckets, 0)), peaks.mFrames, perChannel}));
    const size_t cells = size_t(peaks.mChannels) * size_t(peaks.mBuckets);
    peaks.mMin.assign(cells, 0);
    peaks.mMax.assign(cells, 0);
    WithLevelReader(reader, [&](auto iRead) {
        if (peaks.mChannels == 1)
            Summarise<1>(iData, iBlockSize, peaks, iRead);
        else if (peaks.mChannels == 2)
            Summarise<2>(iData, iBlockSize, peaks, iRead);
        else
            Summarise<0>(iData, iBlockSize, peaks, iRead);
    });
    return peaks;
}

WavePeaks ComputePeaks(const TWav& iWav, int32_t iBuckets, uint64_t iMaxCells)
{
    return ComputePeaks(iWav.PcmInMemory(), iWav.PcmInMemory() ? iWav.DataBytes() : 0, iWav.SampleFormat(),
                        iWav.BlockSize(), iBuckets, iMaxCells);
}

WavePeaks CoarserPeaks(const WavePeaks& iFine, int32_t iBuckets)
{
    WavePeaks coarse = iFine;
    // Past this check there are more than iBuckets fine buckets, hence at least one frame, so the
    // divisions by the frame count below are sound.
    if (!iFine.mReadable || iFine.mBuckets <= iBuckets || iBuckets <= 0)
        return coarse;
    coarse.mBuckets = iBuckets;
    const size_t cells = size_t(coarse.mChannels) * size_t(iBuckets);
    coarse.mMin.assign(cells, 0);
    coarse.mMax.assign(cells, 0);
    const uint64_t frames = iFine.mFrames;
    const uint64_t fine = uint64_t(iFine.mBuckets);
    for (int32_t b = 0; b < iBuckets; ++b) {
        // Frames [b * F / B, (b + 1) * F / B), and the fine buckets that hold them.
        const uint64_t first = uint64_t(b) * frames / uint64_t(iBuckets);
        const uint64_t last = uint64_t(b + 1) * frames / uint64_t(iBuckets);
        // Rounds outwards, so a coarse bucket may take in a few neighbouring frames but misses no
        // peak of its own. With 10 frames, 4 fine buckets and 3 coarse ones, b = 1 wants frames 3
        // to 5 and reads fine buckets 1 and 2, which hold frames 2 to 6.
        const uint64_t from = first * fine / frames;
        const uint64_t to = std::max(from + 1, (last * fine + frames - 1) / frames);
        for (int32_t c = 0; c < coarse.mChannels; ++c)
            PeakRange(iFine, c, int32_t(from), int32_t(std::min(to, fine)),
                      coarse.mMin[size_t(c) * size_t(iBuckets) + size_t(b)],
                      coarse.mMax[size_t(c) * size_t(iBuckets) + size_t(b)]);
    }
    return coarse;
}

void PeakRange(const WavePeaks& iPeaks, int32_t iChannel, int32_t iFrom, int32_t iTo, int32_t& oMin,
               int32_t& oMax)
{
    // An empty range keeps these values, so oMin above oMax tells the caller that nothing was
    // there.
    oMin = std::numeric_limits<int32_t>::max();
    oMax = std::numeric_limits<int32_t>::min();
    iFrom = std::clamp(iFrom, 0, iPeaks.mBuckets);
    // Clamped against the already clamped iFrom, so a reversed range becomes empty. iChannel is
    // not checked and must be below mChannels.
    iTo = std::clamp(iTo, iFrom, iPeaks.mBuckets);
    const size_t base = size_t(iChannel) * size_t(iPeaks.mBuckets);
    for (int32_t b = iFrom; b < iTo; ++b) {
        oMin = std::min(oMin, iPeaks.mMin[base + size_t(b)]);
        oMax = std::max(oMax, iPeaks.mMax[base + size_t(b)]);
    }
}
