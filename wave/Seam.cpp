#include "wave/Seam.h"

#include <algorithm>
#include <cstdlib>

#include "wave/TWav.h"
#include "wave/WavePeaks.h"

namespace {

// Levels are at most 16 bits wide, so a difference is below 65536.
constexpr size_t kDifferenceBins = 65536;
constexpr uint64_t kMaxInsetLevels = 65536;

// Counts, for each pair of neighbouring frames, the largest difference over
// the channels. kChannels as in the peak summary: known at compile time for
// mono and stereo, else 0.
template <int kChannels, typename ReadLevel>
void CountDifferences(const uint8_t* iFrame, uint64_t iFrames, int32_t iBlockSize,
                      int32_t iChannels, ReadLevel iRead, std::vector<uint32_t>& ioHistogram)
{
    const int32_t channels = kChannels > 0 ? kChannels : iChannels;
    for (uint64_t f = 0; f + 1 < iFrames; ++f, iFrame += iBlockSize) {
        int32_t largest = 0;
        for (int32_t c = 0; c < channels; ++c)
            largest = std::max(largest, std::abs(iRead(iFrame + iBlockSize, c) - iRead(iFrame, c)));
        ++ioHistogram[size_t(largest)];
    }
}

} // namespace

SeamCheck CheckSeam(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                    int32_t iBlockSize, bool iIsLoop, uint32_t iStart, uint32_t iEnd)
{
    SeamCheck seam;
    const SampleReader reader(iFormat, iBlockSize);
    if (!iIsLoop || !iData || !reader.Readable())
        return seam;
    const uint64_t frames = iBytes / uint64_t(iBlockSize);
    // The body must hold a frame and lie inside the PCM.
    if (iStart >= iEnd || iEnd > frames)
        return seam;
    const int32_t channels = reader.Channels();
    const auto frameAt = [&](uint64_t iFrame) { return iData + iFrame * uint64_t(iBlockSize); };
    // A body holds fewer than 2^32 frames, so no bin can overflow.
    std::vector<uint32_t> histogram(kDifferenceBins, 0);
    WithLevelReader(reader, [&](auto iRead) {
        int32_t jump = 0;
        for (int32_t c = 0; c < channels; ++c)
            jump =
                std::max(jump, std::abs(iRead(frameAt(iStart), c) - iRead(frameAt(iEnd - 1), c)));
        seam.mJump = jump;
        if (channels == 1)
            CountDifferences<1>(frameAt(iStart), iEnd - iStart, iBlockSize, 1, iRead, histogram);
        else if (channels == 2)
            CountDifferences<2>(frameAt(iStart), iEnd - iStart, iBlockSize, 2, iRead, histogram);
        else
            CountDifferences<0>(frameAt(iStart), iEnd - iStart, iBlockSize, channels, iRead,
                                histogram);
    });
    seam.mHasVerdict = true;
    const uint64_t count = iEnd - iStart - 1;
    if (count > 0) {
        // Nearest rank: the smallest difference that at least 99 % of them do not exceed.
        const uint64_t rank = (count * 99 + 99) / 100;
        uint64_t seen = 0;
        for (size_t bin = 0; bin < kDifferenceBins; ++bin) {
            seen += histogram[bin];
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
    seam.mFullScale = reader.FullScale();
    seam.mJoinFrame = side;
    seam.mInsetFrames = 2 * side;
    seam.mInset.reserve(size_t(seam.mInsetFrames) * size_t(channels));
    const auto copy = [&](uint64_t iFrom, uint64_t iTo) {
        for (uint64_t f = iFrom; f < iTo; ++f)
            for (int32_t c = 0; c < channels; ++c)
                seam.mInset.push_back(reader.Read(frameAt(f), c));
    };
    copy(iEnd - side, iEnd);
    copy(iStart, iStart + side);
    return seam;
}

SeamCheck CheckSeam(const TWav& iWav)
{
    if (!iWav.mIsLoop || !iWav.mWave)
        return SeamCheck{};
    const SampleLoop& loop = iWav.GetLoop(0);
    return CheckSeam(iWav.mWave.get(), iWav.mWaveSize, iWav.SampleFormat(), iWav.mBlockSize, true,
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
