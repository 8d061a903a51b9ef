/*
 * Checks how raw PCM bytes are reduced to a per-channel summary of lowest and highest sample
 * levels. Each test builds bytes and a WAVEFORMATEX by hand, passes them to ComputePeaks with the
 * block size as a separate argument, and compares the resulting buckets with levels worked out
 * beforehand. Further tests merge buckets through PeakRange and CoarserPeaks, read single samples
 * through SampleReader, and load a WAV from disk so that its header picks the sample type. The
 * Format and Buckets helpers are shared by these tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "support/TestFiles.h"
#include "song/TWav.h"
#include "analysis/WavePeaks.h"

namespace {

// Leaves nBlockAlign at zero, so the block size that counts in these tests is the one handed to
// ComputePeaks or SampleReader. The default tag 1 is integer PCM; the tests pass 3 for float.
WAVEFORMATEX Format(uint16_t iChannels, uint16_t iBits, uint16_t iTag = 1)
{
    WAVEFORMATEX format{};
    format.wFormatTag = iTag;
    format.nChannels = iChannels;
    format.nSamplesPerSec = 8000;
    format.wBitsPerSample = iBits;
    return format;
}

struct Bucket {
    int32_t mMin;
    int32_t mMax;
    bool operator==(const Bucket&) const = default;
};

// mMin and mMax hold all buckets of channel 0, then all of channel 1, and so on. With 3 buckets,
// bucket 2 of channel 1 is at index 1 * 3 + 2 = 5.
std::vector<Bucket> Buckets(const WavePeaks& iPeaks, int32_t iChannel)
{
    std::vector<Bucket> buckets;
    for (int32_t b = 0; b < iPeaks.mBuckets; ++b) {
        const size_t i = size_t(iChannel) * size_t(iPeaks.mBuckets) + size_t(b);
        buckets.push_back({iPeaks.mMin[i], iPeaks.mMax[i]});
    }
    return buckets;
}

TEST(WavePeaks, MinAndMaxPerBucketAndChannel)
{
    // Stereo 16-bit, 6 frames in 3 buckets of 2 frames.
    Bytes pcm;
    for (int level : {1, -5, 7, 2, -32768, 32767, 3, 3, 0, -1, 100, 200})
        PutLe16(pcm, uint16_t(level));
    const WavePeaks peaks = ComputePeaks(pcm.data(), pcm.size(), Format(2, 16), 4, 3);
    ASSERT_TRUE(peaks.mReadable);
    EXPECT_EQ(peaks.mFrames, 6u);
    EXPECT_EQ(peaks.mFullScale, 32768);
    EXPECT_EQ(Buckets(peaks, 0), (std::vector<Bucket>{{1, 7}, {-32768, 3}, {0, 100}}));
    EXPECT_EQ(Buckets(peaks, 1), (std::vector<Bucket>{{-5, 2}, {3, 32767}, {-1, 200}}));

    int32_t low = 0, high = 0;
    // The lowest level, -5, comes from bucket 0 and the highest, 32767, from bucket 1, so the
    // result is right only if both buckets are merged.
    PeakRange(peaks, 1, 0, 2, low, high);
    EXPECT_EQ(Bucket({low, high}), Bucket({-5, 32767}));
}

TEST(WavePeaks, SampleWidths)
{
    struct Case {
        const char* mName;
        WAVEFORMATEX mFormat;
        // Little-endian bytes of one sample; their count also sets the width of the silent sample
        // put before them.
        Bytes mSample; // channel 1 of a stereo frame whose channel 0 is silent
        int32_t mLevel;
    };
    Bytes floatHalf(4), floatHuge(4), floatLow(4), floatNan(4), doubleQuarter(8);
    const float half = -0.5f, huge = 1e9f, low = -std::numeric_limits<float>::infinity(),
                nan = std::numeric_limits<float>::quiet_NaN();
    const double quarter = 0.25;
    std::memcpy(floatHalf.data(), &half, 4);
    std::memcpy(floatHuge.data(), &huge, 4);
    std::memcpy(floatLow.data(), &low, 4);
    std::memcpy(floatNan.data(), &nan, 4);
    std::memcpy(doubleQuarter.data(), &quarter, 8);
    // Integers wider than 16 bits keep their top 16 bits, while 8-bit levels stay within -128 to
    // 127. Floats are scaled by 32767 and cut toward zero: -0.5 gives -16383.5, hence -16383, and
    // 0.25 gives 8191.75, hence 8191. The 24-bit -1 must stay -1, where a division by 256 would
    // give 0.
    const std::vector<Case> cases = {
        {"8-bit is unsigned", Format(2, 8), {0x00}, -128},
        {"8-bit middle", Format(2, 8), {0x80}, 0},
        {"16-bit", Format(2, 16), {0x34, 0x82}, int16_t(0x8234)},
        {"24-bit by its top 16 bits", Format(2, 24), {0xFF, 0x34, 0x82}, int16_t(0x8234)},
        {"24-bit -1 rounds down", Format(2, 24), {0xFF, 0xFF, 0xFF}, -1},
        {"32-bit by its top 16 bits", Format(2, 32), {0xFF, 0xFF, 0x34, 0x12}, 0x1234},
        {"extensible 16-bit", Format(2, 16, 0xFFFE), {0x01, 0x00}, 1},
        {"float", Format(2, 32, 3), floatHalf, -16383},
        {"float beyond full scale", Format(2, 32, 3), floatHuge, 32767},
        {"float minus infinity", Format(2, 32, 3), floatLow, -32768},
        {"float NaN as silence", Format(2, 32, 3), floatNan, 0},
        {"64-bit float", Format(2, 64, 3), doubleQuarter, 8191},
    };
    for (const Case& c : cases) {
        Bytes frame(c.mSample.size(), 0);
        // Unsigned 8-bit samples have their middle at 0x80; a zero byte would read as -128 and
        // channel 0 would not be silent.
        if (c.mFormat.wBitsPerSample == 8)
            frame[0] = 0x80;
        Append(frame, c.mSample);
        const WavePeaks peaks =
            ComputePeaks(frame.data(), frame.size(), c.mFormat, int32_t(frame.size()));
        ASSERT_TRUE(peaks.mReadable) << c.mName;
        ASSERT_EQ(peaks.mBuckets, 1) << c.mName;
        EXPECT_EQ(Buckets(peaks, 0), (std::vector<Bucket>{{0, 0}})) << c.mName;
        EXPECT_EQ(Buckets(peaks, 1), (std::vector<Bucket>{{c.mLevel, c.mLevel}})) << c.mName;
        // One sample read alone, as the loop editor reads them.
        const SampleReader reader(c.mFormat, int32_t(frame.size()));
        EXPECT_EQ(reader.Read(frame.data(), 1), c.mLevel) << c.mName;
    }
}

TEST(WavePeaks, UnreadableAndEmptySongs)
{
    const Bytes pcm = Pattern(400);
    struct Case {
        const char* mName;
        WAVEFORMATEX mFormat;
        int32_t mBlockSize;
        size_t mBytes;
        bool mReadable;
    };
    // The 64-bit integer and 16-bit float rows have block sizes that fit their samples, so it is
    // the sample type that gets refused. The last two rows are readable formats with no whole
    // frame: 3 bytes do not fill a 4-byte block.
    const std::vector<Case> cases = {
        {"12-bit", Format(1, 12), 1, 400, false},
        {"ADPCM", Format(1, 4, 2), 0, 400, false},
        {"no channels", Format(0, 16), 0, 400, false},
        {"block size not the channels' samples", Format(2, 16), 2, 400, false},
        {"64-bit integer", Format(1, 64), 8, 400, false},
        {"16-bit float", Format(1, 16, 3), 2, 400, false},
        {"no bytes", Format(1, 16), 2, 0, true},
        {"less than a frame", Format(2, 16), 4, 3, true},
    };
    for (const Case& c : cases) {
        const WavePeaks peaks = ComputePeaks(pcm.data(), c.mBytes, c.mFormat, c.mBlockSize);
        EXPECT_EQ(peaks.mReadable, c.mReadable) << c.mName;
        // Holds for readable and unreadable input alike, so a loop over mBuckets does nothing in
        // either case.
        EXPECT_EQ(peaks.mBuckets, 0) << c.mName;
    }
}

TEST(WavePeaks, SummaryStaysSmall)
{
    // Fewer frames than buckets: one bucket per frame.
    const Bytes pcm = Pattern(200);
    EXPECT_EQ(ComputePeaks(pcm.data(), pcm.size(), Format(1, 16), 2).mBuckets, 100);
    // A claimed 10000 channels of 8 bits: 20000 frames, but the summary is bounded.
    const Bytes wide = Pattern(10000 * 20);
    // 200000 bytes in blocks of 10000 make 20 frames. One bucket per frame would need 200000
    // minima; with 6 buckets there are 6 * 10000 = 60000.
    const WavePeaks peaks = ComputePeaks(wide.data(), wide.size(), Format(10000, 8), 10000);
    EXPECT_EQ(peaks.mFrames, 20u);
    EXPECT_EQ(peaks.mBuckets, 6);
    EXPECT_EQ(peaks.mMin.size(), 60000u);
}

TEST(WavePeaks, ACoarserSummaryFromAFineOne)
{
    // 16-bit stereo. Buckets that line up (400 fine buckets of 256 frames,
    // 40 coarse ones of 2560) give exactly the direct summary; others hold
    // it and reach at most one fine bucket beyond.
    for (const uint64_t frames : {102400ull, 100003ull}) {
        const Bytes pcm = Pattern(size_t(frames) * 4, 13);
        const WAVEFORMATEX format = Format(2, 16);
        const WavePeaks fine = ComputePeaks(pcm.data(), pcm.size(), format, 4, 400, 1 << 20);
        const WavePeaks coarse = CoarserPeaks(fine, 40);
        const WavePeaks direct = ComputePeaks(pcm.data(), pcm.size(), format, 4, 40);
        // Must stop the test on a mismatch, since the loops below index 40 buckets for each of two
        // channels.
        ASSERT_EQ(coarse.mBuckets, 40);
        ASSERT_EQ(coarse.mFrames, frames);
        if (frames == 102400) {
            EXPECT_EQ(coarse.mMin, direct.mMin);
            EXPECT_EQ(coarse.mMax, direct.mMax);
            continue;
        }
        // Decodes one little-endian 16-bit sample straight from the bytes, independently of the
        // code under test. The cast to int16_t restores the sign.
        const auto level = [&](uint64_t iFrame, int iChannel) {
            return int32_t(int16_t(uint16_t(pcm[iFrame * 4 + size_t(2 * iChannel)] |
                                            pcm[iFrame * 4 + size_t(2 * iChannel) + 1] << 8)));
        };
        // One fine bucket's length, rounded up: 100003 / 400 + 1 = 251 frames.
        const uint64_t reach = frames / 400 + 1;
        for (int c = 0; c < 2; ++c) {
            for (int b = 0; b < 40; ++b) {
                const size_t cell = size_t(c) * 40 + size_t(b);
                EXPECT_LE(coarse.mMin[cell], direct.mMin[cell]) << b;
                EXPECT_GE(coarse.mMax[cell], direct.mMax[cell]) << b;
                const uint64_t first = uint64_t(b) * frames / 40,
                               last = uint64_t(b + 1) * frames / 40;
                int32_t low = INT32_MAX, high = INT32_MIN;
                // Widens the bucket by reach on both sides. Bucket 1 covers frames 2500 to 4999,
                // so frames 2249 to 5250 are scanned. The start is compared first because the
                // unsigned subtraction would wrap for bucket 0, and the end is held to the last
                // frame.
                for (uint64_t f = first > reach ? first - reach : 0;
                     f < std::min(last + reach, frames); ++f) {
                    low = std::min(low, level(f, c));
                    high = std::max(high, level(f, c));
                }
                EXPECT_GE(coarse.mMin[cell], low) << b;
                EXPECT_LE(coarse.mMax[cell], high) << b;
            }
        }
    }
    // A summary that is not finer is given back as it is.
    const Bytes pcm = Pattern(4000);
    // 30 buckets are fewer than the 40 asked for next, so there is nothing to merge.
    const WavePeaks few = ComputePeaks(pcm.data(), pcm.size(), Format(1, 16), 2, 30);
    EXPECT_EQ(CoarserPeaks(few, 40).mMin, few.mMin);
}

} // namespace

TEST(WavePeaks, ExtensibleSongsAreReadByTheirSubFormat)
{
    TempDir dir;
    const std::string path = dir.File("ext.wav");
    // One mono frame of -0.5: read as float it is -16383; read as 32-bit
    // integer it would be its top 16 bits, 0xBF00.
    Bytes pcm;
    const float half = -0.5f;
    uint32_t bits;
    std::memcpy(&bits, &half, 4);
    PutLe32(pcm, bits);
    // The 3 in the fmt data is the float tag, carried as the sub-format. The two readings differ
    // clearly: 0xBF00 as a signed level would be -16640, not -16383.
    WriteFile(path,
              Riff({Chunk("fmt ", ExtensibleFmtData(1, 8000, 32, 3, 32, 4)), Chunk("data", pcm)}));
    TWav wav;
    wav.Load(path, 0);
    const WavePeaks peaks = ComputePeaks(wav);
    ASSERT_TRUE(peaks.mReadable);
    EXPECT_EQ(Buckets(peaks, 0), (std::vector<Bucket>{{-16383, -16383}}));
}
