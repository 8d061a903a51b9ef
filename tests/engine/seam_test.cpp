/*
 * Runs the loop seam check on PCM with known levels and compares its verdict, its numbers and the
 * text made from them. The jump is the step from the body's last frame back to the loop's first;
 * p99 describes the steps between neighbouring frames inside the body. Most cases pass raw PCM and
 * a hand-built format through Check, and the last test goes through a song file and TWav. Loop
 * ends are exclusive throughout.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/TestFiles.h"
#include "analysis/Seam.h"
#include "song/TWav.h"

namespace {

// The block size is a whole division, so 12-bit mono gives 1 and 4-bit mono gives 0. The average
// byte rate stays 0.
WAVEFORMATEX Format(uint16_t iChannels, uint32_t iRate, uint16_t iBits)
{
    WAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = iChannels;
    format.nSamplesPerSec = iRate;
    format.wBitsPerSample = iBits;
    format.nBlockAlign = uint16_t(iChannels * iBits / 8);
    return format;
}

// The peak is 12000 and iPhase is in radians.
int32_t Sine(double iFrame, double iPeriod, double iPhase = 0)
{
    return int32_t(std::lround(12000 * std::sin(2 * M_PI * iFrame / iPeriod + iPhase)));
}

// The rate is fixed at 8000 frames per second, on which the 160-frame inset further down depends.
SeamCheck Check(const Bytes& iPcm, uint16_t iChannels, uint16_t iBits, uint32_t iStart,
                uint32_t iEnd, bool iIsLoop = true)
{
    return CheckSeam(iPcm.data(), iPcm.size(), Format(iChannels, 8000, iBits),
                     iChannels * iBits / 8, iIsLoop, iStart, iEnd);
}

struct VerdictCase {
    const char* mName;
    Bytes mPcm;
    uint16_t mChannels;
    uint16_t mBits;
    uint32_t mStart;
    uint32_t mEnd;
    std::string mText;
};

TEST(Seam, Verdicts)
{
    // The step case: the body sits at -8000 for its first half and +8000 for
    // its second, so the join falls 16000, while within the body only one
    // frame pair of thousands moves at all.
    const Bytes step = Pcm16(6000, 1, [](uint32_t f, int) { return f < 3000 ? -8000 : 8000; });
    // Over whole periods the frame at the loop's end would equal the one at its start, so the join
    // is just one more step of the sine, whatever the phase. The stereo body of 4000 frames holds
    // 40 periods of 100 and 100 periods of 40. In the step case one moving pair among 3499 is far
    // below one percent, which leaves p99 at 0.
    const std::vector<VerdictCase> cases = {
        {"sine over whole periods, loop at a zero crossing",
         Pcm16(8000, 1, [](uint32_t f, int) { return Sine(f, 80); }), 1, 16, 2000, 2000 + 40 * 80,
         "seam: smooth"},
        {"sine over whole periods, loop at another phase",
         Pcm16(8000, 1, [](uint32_t f, int) { return Sine(f, 80); }), 1, 16, 2013, 2013 + 50 * 80,
         "seam: smooth"},
        {"stereo sines of other periods, both whole",
         Pcm16(8000, 2, [](uint32_t f, int c) { return Sine(f, c ? 40 : 100, c); }), 2, 16, 2100,
         2100 + 4000, "seam: smooth"},
        {"a quiet tone over 44 periods",
         Pcm16(9000, 1, [](uint32_t f, int) { return Sine(f, 80) / 40; }), 1, 16, 2000,
         2000 + 44 * 80, "seam: smooth"},
        {"step at the seam", step, 1, 16, 2500, 6000, "seam: click (jump 16000 > p99 0)"},
        // A cosine of 12000: the loop starts on a crest (12000) and its body
        // ends one frame before a trough (12000 cos(2 pi 39 / 80) = -11963);
        // the steepest step within is 24000 sin(pi / 80) = 942.
        {"sine cut half a period short",
         Pcm16(8000, 1, [](uint32_t f, int) { return Sine(f, 80, M_PI / 2); }), 1, 16, 2000,
         2000 + 40 * 80 + 40, "seam: click (jump 23963 > p99 942)"},
    };
    for (const VerdictCase& c : cases) {
        const SeamCheck seam = Check(c.mPcm, c.mChannels, c.mBits, c.mStart, c.mEnd);
        EXPECT_TRUE(seam.mHasVerdict) << c.mName;
        // The text carries the verdict and, for a click, both numbers, so one comparison covers
        // them.
        EXPECT_EQ(SeamText(seam), c.mText)
            << c.mName << ": jump " << seam.mJump << " p99 " << seam.mP99;
    }
}

TEST(Seam, EightBitLevelsAreCentred)
{
    // Unsigned 8-bit: 0 and 255 are the two extremes, 255 apart.
    Bytes pcm(4000, 128);
    // The body starts at 0, stays at 128 and ends at 255. Only two of its 2999 steps move, so p99
    // remains 0.
    for (size_t i = 3000; i < 4000; ++i)
        pcm[i] = 255;
    pcm[1000] = 0;
    const SeamCheck seam = Check(pcm, 1, 8, 1000, 4000);
    EXPECT_EQ(seam.mJump, 255);
    EXPECT_EQ(seam.mP99, 0);
    EXPECT_FALSE(seam.mSmooth);
}

TEST(Seam, NoVerdictWithoutAReadableLoop)
{
    const Bytes pcm = Pcm16(4000, 1, [](uint32_t f, int) { return Sine(f, 80); });
    struct Case {
        const char* mName;
        SeamCheck mSeam;
    };
    // The tag alone marks this as something other than plain PCM; the data passed with it is the
    // same sine.
    WAVEFORMATEX adpcm = Format(1, 8000, 4);
    adpcm.wFormatTag = 2;
    // The song has 4000 frames, so an end of 4001 is one too many. Two cases pass a block size of
    // 0, by which a frame count could not be worked out.
    const std::vector<Case> cases = {
        {"not looping", Check(pcm, 1, 16, 2000, 3000, false)},
        {"empty body", Check(pcm, 1, 16, 2000, 2000)},
        {"body beyond the data", Check(pcm, 1, 16, 2000, 4001)},
        {"no PCM", CheckSeam(nullptr, 0, Format(1, 8000, 16), 2, true, 0, 1)},
        {"no channels", CheckSeam(pcm.data(), pcm.size(), Format(0, 8000, 16), 0, true, 0, 1)},
        {"12-bit", CheckSeam(pcm.data(), pcm.size(), Format(1, 8000, 12), 1, true, 10, 100)},
        {"ADPCM", CheckSeam(pcm.data(), pcm.size(), adpcm, 0, true, 10, 100)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.mSeam.mHasVerdict) << c.mName;
        EXPECT_EQ(SeamText(c.mSeam), "") << c.mName;
    }
}

TEST(Seam, InsetJoinsTheBodysEndToTheLoopStart)
{
    // Level = frame number in channel 0, minus it in channel 1.
    const Bytes pcm = Pcm16(6000, 2, [](uint32_t f, int c) { return c ? -int(f) : int(f); });
    // Since the level is the frame number, an inset sample tells which frame it was taken from.
    const SeamCheck seam = Check(pcm, 2, 16, 1000, 5000);
    // 20 ms at 8000 frames per second on each side.
    ASSERT_EQ(seam.mJoinFrame, 160u);
    ASSERT_EQ(seam.mInsetFrames, 320u);
    ASSERT_EQ(seam.mInset.size(), 640u);
    // The inset is interleaved, so frame n of channel c is at 2 * n + c. Frames 0 to 159 are 4840
    // to 4999 of the song, and 160 to 319 are 1000 to 1159.
    EXPECT_EQ(seam.mInset[0], 5000 - 160);
    EXPECT_EQ(seam.mInset[2 * 159], 4999);
    EXPECT_EQ(seam.mInset[2 * 159 + 1], -4999);
    EXPECT_EQ(seam.mInset[2 * 160], 1000);
    EXPECT_EQ(seam.mInset[2 * 319], 1159);
    // From 4999 to 1000 in one channel and from -4999 to -1000 in the other: the jump is a size
    // without a sign.
    EXPECT_EQ(seam.mJump, 3999);

    // A body shorter than 20 ms gives the whole body on both sides.
    const SeamCheck shortBody = Check(pcm, 2, 16, 1000, 1050);
    EXPECT_EQ(shortBody.mJoinFrame, 50u);
    EXPECT_EQ(shortBody.mInset[0], 1000);
    EXPECT_EQ(shortBody.mInset[2 * 50], 1000);
}

TEST(Seam, FromALoadedSong)
{
    TempDir dir;
    const std::string path = dir.File("click.wav");
    const Bytes pcm = Pcm16(12000, 1, [](uint32_t f, int) { return f < 9000 ? 0 : 20000; });
    WriteFile(path, Song(1, 8000, 16, pcm, {{3000, 12000}}));
    TWav wav;
    wav.Load(path, 0);
    ASSERT_TRUE(wav.IsLoop());
    EXPECT_EQ(SeamText(CheckSeam(wav)), "seam: click (jump 20000 > p99 0)");

    // The same TWav loads the rewritten file, so the loop of the first load must not linger.
    WriteFile(path, Song(1, 8000, 16, pcm));
    wav.Load(path, 0);
    EXPECT_FALSE(CheckSeam(wav).mHasVerdict);
}

} // namespace
