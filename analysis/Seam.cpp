#include "analysis/Seam.h"

#include <algorithm>
#include <cstdlib>

#include "render/ExportRender.h"
#include "song/TWav.h"
#include "analysis/WavePeaks.h"

namespace {

// Levels are at most 16 bits wide, so a difference is below 65536.
constexpr size_t kDifferenceBins = 65536;
constexpr uint64_t kMaxInsetLevels = 65536;

// Counts, for each pair of neighbouring frames among iFrames frames, the
// largest difference over the channels, adding iDelta (1, or -1 to take
// them out again) to its bin. kChannels as in the peak summary: known at
// compile time for mono and stereo, else 0.
template <int kChannels, typename ReadLevel>
void CountDifferences(const uint8_t* iFrame, uint64_t iFrames, int32_t iBlockSize,
                      int32_t iChannels, ReadLevel iRead, uint32_t iDelta,
                      std::vector<uint32_t>& ioHistogram)
{
    const int32_t channels = kChannels > 0 ? kChannels : iChannels;
    for (uint64_t f = 0; f + 1 < iFrames; ++f, iFrame += iBlockSize) {
        int32_t largest = 0;
        for (int32_t c = 0; c < channels; ++c)
            largest = std::max(largest, std::abs(iRead(iFrame + iBlockSize, c) - iRead(iFrame, c)));
        ioHistogram[size_t(largest)] += iDelta;
    }
}

// Frames read at a time from a source that is not in memory.
constexpr uint64_t kPairChunkFrames = 65536;

// The differences of the pairs (f, f + 1) for f in [iFrom, iTo), into the
// histogram. False when *iStop turned true first.
bool CountPairs(const TPcmSource& iSource, const SampleReader& iReader, int32_t iBlockSize,
                uint64_t iFrom, uint64_t iTo, uint32_t iDelta, std::vector<uint32_t>& ioHistogram,
                const std::atomic<bool>* iStop = nullptr)
{
    const int32_t channels = iReader.Channels();
    const uint64_t block = uint64_t(iBlockSize);
    const uint8_t* memory = iSource.Memory();
    std::vector<uint8_t> buffer;
    for (uint64_t from = iFrom; from < iTo; from += kPairChunkFrames) {
        if (iStop && iStop->load(std::memory_order_relaxed))
            return false;
        const uint64_t pairs = std::min(kPairChunkFrames, iTo - from);
        const uint64_t frames = pairs + 1;
        const uint8_t* first = memory + from * block;
        if (!memory) {
            buffer.resize(size_t(frames * block));
            iSource.Read(from * block, buffer.data(), buffer.size());
            first = buffer.data();
        }
        WithLevelReader(iReader, [&](auto iRead) {
            if (channels == 1)
                CountDifferences<1>(first, frames, iBlockSize, 1, iRead, iDelta, ioHistogram);
            else if (channels == 2)
                CountDifferences<2>(first, frames, iBlockSize, 2, iRead, iDelta, ioHistogram);
            else
                CountDifferences<0>(first, frames, iBlockSize, channels, iRead, iDelta,
                                    ioHistogram);
        });
    }
    return true;
}

// The verdict on the body [iStart, iEnd) whose pairs iHistogram counts.
SeamCheck Verdict(const TPcmSource& iSource, const WAVEFORMATEX& iFormat, int32_t iBlockSize,
                  const SampleReader& iReader, uint32_t iStart, uint32_t iEnd,
                  const std::vector<uint32_t>& iHistogram)
{
    SeamCheck seam;
    const int32_t channels = iReader.Channels();
    // Frames [iFrom, iTo) from the source, one after another.
    std::vector<uint8_t> frames;
    const auto read = [&](uint64_t iFrom, uint64_t iTo) {
        frames.resize(size_t((iTo - iFrom) * uint64_t(iBlockSize)));
        iSource.Read(iFrom * uint64_t(iBlockSize), frames.data(), frames.size());
        return frames.data();
    };
    std::vector<int32_t> first(static_cast<size_t>(channels));
    for (int32_t c = 0; c < channels; ++c)
        first[size_t(c)] = iReader.Read(read(iStart, iStart + 1), c);
    const uint8_t* last = read(iEnd - 1, iEnd);
    for (int32_t c = 0; c < channels; ++c)
        seam.mJump = std::max(seam.mJump, std::abs(first[size_t(c)] - iReader.Read(last, c)));
    seam.mHasVerdict = true;
    const uint64_t count = iEnd - iStart - 1;
    if (count > 0) {
        // Nearest rank: the smallest difference that at least 99 % of them do not exceed.
        const uint64_t rank = (count * 99 + 99) / 100;
        uint64_t seen = 0;
        for (size_t bin = 0; bin < kDifferenceBins; ++bin) {
            seen += iHistogram[bin];
            if (seen >= rank) {
                seam.mP99 = int32_t(bin);
                break;
            }
        }
    }
    seam.mSmooth = seam.mJump <= seam.mP99;

    const uint64_t insetSide =
        std::max<uint64_t>(1, uint64_t(iFormat.nSamplesPerSec) * kSeamInsetMillis / 1000);
    const uint64_t body = iEnd - iStart;
    // A bounded inset, whatever the rate or the channel count claims.
    const uint64_t side =
        std::min({insetSide, body, std::max<uint64_t>(1, kMaxInsetLevels / uint64_t(channels))});
    seam.mChannels = channels;
    seam.mFullScale = iReader.FullScale();
    seam.mJoinFrame = side;
    seam.mInsetFrames = 2 * side;
    seam.mInset.reserve(size_t(seam.mInsetFrames) * size_t(channels));
    const auto copy = [&](uint64_t iFrom, uint64_t iTo) {
        const uint8_t* frame = read(iFrom, iTo);
        for (uint64_t f = iFrom; f < iTo; ++f, frame += iBlockSize)
            for (int32_t c = 0; c < channels; ++c)
                seam.mInset.push_back(iReader.Read(frame, c));
    };
    copy(iEnd - side, iEnd);
    copy(iStart, iStart + side);
    return seam;
}

} // namespace

SeamCheck CheckSeam(const TPcmSource& iSource, const WAVEFORMATEX& iFormat, int32_t iBlockSize,
                    uint32_t iStart, uint32_t iEnd, const std::atomic<bool>* iStop)
{
    const SampleReader reader(iFormat, iBlockSize);
    if (!reader.Readable())
        return SeamCheck{};
    const uint64_t frames = iSource.Size() / uint64_t(iBlockSize);
    // The body must hold a frame and lie inside the PCM.
    if (iStart >= iEnd || iEnd > frames)
        return SeamCheck{};
    // A body holds fewer than 2^32 frames, so no bin can overflow.
    std::vector<uint32_t> histogram(kDifferenceBins, 0);
    if (!CountPairs(iSource, reader, iBlockSize, iStart, iEnd - 1, 1, histogram, iStop))
        return SeamCheck{};
    return Verdict(iSource, iFormat, iBlockSize, reader, iStart, iEnd, histogram);
}

SeamCheck CheckSeam(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                    int32_t iBlockSize, bool iIsLoop, uint32_t iStart, uint32_t iEnd)
{
    if (!iIsLoop || !iData)
        return SeamCheck{};
    TMemoryPcm source(iData, iBytes);
    return CheckSeam(source, iFormat, iBlockSize, iStart, iEnd);
}

TSeamTracker::TSeamTracker(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                           int32_t iBlockSize, uint64_t iChunkPairs)
    : mSource(iData, iData ? iBytes : 0), mFormat(iFormat), mBlockSize(iBlockSize),
      mReader(iFormat, iBlockSize),
      mChunkPairs(std::max<uint64_t>(1, iChunkPairs))
{
    mFrames = mReader.Readable() && iData ? iBytes / uint64_t(iBlockSize) : 0;
    const uint64_t pairs = mFrames > 0 ? mFrames - 1 : 0;
    // Worth it only where a move could read more pairs than two chunks hold.
    if (pairs < 4 * mChunkPairs)
        return;
    // A level difference is below twice the full scale.
    mChunkBins = std::min<size_t>(kDifferenceBins, size_t(2 * mReader.FullScale()));
    const uint64_t chunks = pairs / mChunkPairs;
    mChunks.assign(size_t(chunks) * mChunkBins, 0);
    std::vector<uint32_t> histogram(kDifferenceBins);
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        std::fill(histogram.begin(), histogram.end(), 0);
        CountPairs(mSource, mReader, mBlockSize, chunk * mChunkPairs, (chunk + 1) * mChunkPairs, 1,
                   histogram);
        std::copy(histogram.begin(), histogram.begin() + long(mChunkBins),
                  mChunks.begin() + long(chunk * mChunkBins));
    }
}

void TSeamTracker::AddPairs(uint64_t iFrom, uint64_t iTo, uint32_t iDelta)
{
    if (iFrom >= iTo)
        return;
    const uint64_t chunks = mChunkBins > 0 ? mChunks.size() / mChunkBins : 0;
    // The whole chunks inside [iFrom, iTo) come from their histograms.
    const uint64_t firstChunk = (iFrom + mChunkPairs - 1) / mChunkPairs;
    const uint64_t endChunk = std::min(iTo / mChunkPairs, chunks);
    if (firstChunk >= endChunk) {
        CountPairs(mSource, mReader, mBlockSize, iFrom, iTo, iDelta, mHistogram);
        return;
    }
    CountPairs(mSource, mReader, mBlockSize, iFrom, firstChunk * mChunkPairs, iDelta, mHistogram);
    for (uint64_t chunk = firstChunk; chunk < endChunk; ++chunk) {
        const uint32_t* counts = mChunks.data() + chunk * mChunkBins;
        for (size_t bin = 0; bin < mChunkBins; ++bin)
            mHistogram[bin] += counts[bin] * iDelta;
    }
    CountPairs(mSource, mReader, mBlockSize, endChunk * mChunkPairs, iTo, iDelta, mHistogram);
}

SeamCheck TSeamTracker::Move(uint32_t iStart, uint32_t iEnd)
{
    if (iStart >= iEnd || iEnd > mFrames)
        return SeamCheck{};
    // The pairs of a body [s, e) are those starting at s .. e - 2.
    const uint64_t from = iStart, to = iEnd - 1;
    const uint64_t overlapFrom = std::max(from, mFrom), overlapTo = std::min(to, mTo);
    const uint64_t overlap = overlapTo > overlapFrom ? overlapTo - overlapFrom : 0;
    const uint64_t changed = (to - from - overlap) + (mTo - mFrom - overlap);
    const uint32_t add = 1, remove = uint32_t(-1);
    if (mHistogram.empty() || changed >= to - from) {
        mHistogram.assign(kDifferenceBins, 0);
        AddPairs(from, to, add);
    } else {
        // Only the pairs the move takes in or leaves out are read.
        AddPairs(from, std::min(mFrom, to), add);
        AddPairs(std::max(mTo, from), to, add);
        AddPairs(mFrom, std::min(from, mTo), remove);
        AddPairs(std::max(to, mFrom), mTo, remove);
    }
    mFrom = from;
    mTo = to;
    return Verdict(mSource, mFormat, mBlockSize, mReader, iStart, iEnd, mHistogram);
}

SeamCheck CheckSeam(const TWav& iWav)
{
    if (!iWav.IsLoop() || !iWav.PcmInMemory())
        return SeamCheck{};
    const SampleLoop& loop = iWav.GetLoop(0);
    return CheckSeam(iWav.PcmInMemory(), iWav.DataBytes(), iWav.SampleFormat(), iWav.BlockSize(), true,
                     loop.dwStart, loop.dwEnd);
}

std::string SeamText(const SeamCheck& iSeam)
{
    if (!iSeam.mHasVerdict)
        return "";
    if (iSeam.mSmooth)
        return "seam: smooth";
    return "seam: click (jump " + std::to_string(iSeam.mJump) + " > p99 " +
           std::to_string(iSeam.mP99) + ")";
}
