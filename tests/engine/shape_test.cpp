// The song's own ending, a loop count from a length and the smoothed seam:
// the arithmetic, and the outputs against a plain model of each rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "export/ExportShape.h"
#include "export/ExportSong.h"
#include "support/ExpectThrow.h"
#include "support/ReferenceExport.h"
#include "support/TestFiles.h"
#include "render/Crossfade.h"
#include "analysis/Seam.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

// The rule under test is the smallest n for which intro + n * body + last reaches the length in
// frames, with that length rounded up.
TEST(LoopsForLength, SmallestCountThatReachesTheLength)
{
    // With the fade counted, 1000 + 2 * 3000 + 3000 = 10000 needs only two loops. An intro of 500
    // and a rest of 600 already exceed 1000 frames, hence 0. 0.0015 s is 1.5 frames and needs 2. A
    // body of no frames can never reach the length and gives 0 instead of a division by zero, and
    // a count too big for 64 bits stays at the highest value.
    struct Case {
        const char* mName;
        double mSeconds;
        uint32_t mRate;
        uint64_t mIntro, mBody, mLast;
        uint64_t mLoops;
    } cases[] = {
        {"exactly reached", 10, 1000, 1000, 3000, 0, 3},  // 1000 + 3 * 3000 = 10000
        {"one frame short", 10.001, 1000, 1000, 3000, 0, 4},
        {"fade counts", 10, 1000, 1000, 3000, 3000, 2},
        {"rest alone is long enough", 1, 1000, 500, 3000, 600, 0},
        {"no length", 0, 1000, 500, 3000, 0, 0},
        {"a body of no frames", 100, 1000, 500, 0, 0, 0},
        {"beyond nine loops", 3600, 44100, 44100, 44100, 0, 3599},
        {"a fraction of a frame rounds up", 0.0015, 1000, 0, 1, 0, 2},
        {"no 64-bit count", 1e300, 44100, 0, 1, 0, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopsForLength(c.mSeconds, c.mRate, c.mIntro, c.mBody, c.mLast), c.mLoops)
            << c.mName;
}

TEST(ShapeTimeline, EndingOrFadeAndTheLoopCount)
{
    // Intro 1000, body 2000 and 700 frames after the loop, at 1000 frames per second. The shape's
    // own count of 3 holds until a length is set.
    const LoopFrames frames{1000, 2000, 700, 1000}; // 0.7 s after the loop
    ExportShape shape = LoopsAndFade(3, 1.5);
    ShapedTimeline t = ShapeTimeline(shape, frames, 1500);
    EXPECT_EQ(t.mLoops, 3u);
    EXPECT_EQ(t.mFadeFrames, 1500u);
    EXPECT_EQ(t.mEndingFrames, 0u);

    // The song's own ending replaces the fade: the 1500 fade frames still passed in must not
    // appear in the timeline.
    shape.mEnding = SongEnding::Song;
    t = ShapeTimeline(shape, frames, 1500);
    EXPECT_EQ(t.mFadeFrames, 0u);
    EXPECT_EQ(t.mEndingFrames, 700u);
    EXPECT_FALSE(t.mEndingTooShort);

    // Three loops give 1000 + 6000 + 700 = 7700, which is too short; four give 9700. The length
    // overrides the shape's count of 3.
    shape.mLength = 8.0; // 1000 + n * 2000 + 700 >= 8000
    t = ShapeTimeline(shape, frames, 1500);
    EXPECT_EQ(t.mLoops, 4u);

    // Less than half a second after the loop: the fade, and the length counts it.
    t = ShapeTimeline(shape, LoopFrames{1000, 2000, 499, 1000}, 1500);
    EXPECT_TRUE(t.mEndingTooShort);
    EXPECT_EQ(t.mEndingFrames, 0u);
    EXPECT_EQ(t.mFadeFrames, 1500u);
    EXPECT_EQ(t.mLoops, 3u); // 1000 + 3 * 2000 + 1500 = 8500
    // 500 frames are exactly half a second here, and that is long enough: the limit itself belongs
    // to the ending.
    EXPECT_FALSE(ShapeTimeline(shape, LoopFrames{1000, 2000, 500, 1000}, 1500).mEndingTooShort);
}

TEST(CrossfadeFrames, ShortenedToTheIntroAndTheBody)
{
    // 20 ms at 44100 is 882 frames. The mix reads that many frames before the loop's start and as
    // many at the body's end, so the shorter of intro and body caps it, at 300 and at 50 below.
    EXPECT_EQ(CrossfadeFrames(20, 44100, 100000, 100000), 882u);
    EXPECT_EQ(CrossfadeFrames(20, 44100, 300, 100000), 300u);
    EXPECT_EQ(CrossfadeFrames(20, 44100, 100000, 50), 50u);
    EXPECT_EQ(CrossfadeFrames(0, 44100, 100000, 100000), 0u);
    EXPECT_EQ(CrossfadeFrames(1000, 192000, UINT64_MAX, UINT64_MAX), 192000u);
}

// One sample of each type: its bytes from a level, and back.
struct TypeCase {
    const char* mName;
    SampleType mType;
    RefSample mRef;
    // Full scale in the type's own steps. The value 1 also marks the float types where the
    // crossfade test picks its tolerance.
    double mFull;
};
const TypeCase kTypes[] = {
    {"u8", SampleType::Unsigned8, RefSample::U8, 128},
    {"s16", SampleType::Signed16, RefSample::S16, 32768},
    {"s24", SampleType::Signed24, RefSample::S24, 8388608},
    {"s32", SampleType::Signed32, RefSample::S32, 2147483648.0},
    {"f32", SampleType::Float32, RefSample::F32, 1},
    {"f64", SampleType::Float64, RefSample::F64, 1},
};

// Builds a sample's bytes without the sample code under test. iLevel is in the type's own steps;
// integers are cut off at the point and not clamped, so callers pass whole levels within the
// range.
Bytes Encode(const TypeCase& iType, double iLevel)
{
    Bytes out;
    if (iType.mType == SampleType::Float32) {
        const float value = float(iLevel);
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        PutLe32(out, bits);
    } else if (iType.mType == SampleType::Float64) {
        uint64_t bits;
        std::memcpy(&bits, &iLevel, 8);
        // Low half first, so that the eight bytes run from lowest to highest like those of the
        // other types.
        PutLe32(out, uint32_t(bits));
        PutLe32(out, uint32_t(bits >> 32));
    } else {
        int64_t value = int64_t(iLevel);
        if (iType.mType == SampleType::Unsigned8)
            value += 128;
        // The shift works on the unsigned value, which yields two's complement bytes for negative
        // levels: -2 in 16 bits becomes FE FF.
        for (uint32_t b = 0; b < RefSampleBytes(iType.mRef); ++b)
            out.push_back(uint8_t(uint64_t(value) >> (8 * b)));
    }
    return out;
}

// The inverse of Encode: bytes to a level in the type's own steps, with 8-bit centred on 0.
double Decode(const TypeCase& iType, const uint8_t* iBytes)
{
    if (iType.mType == SampleType::Float32) {
        float value;
        std::memcpy(&value, iBytes, 4);
        return value;
    }
    if (iType.mType == SampleType::Float64) {
        double value;
        std::memcpy(&value, iBytes, 8);
        return value;
    }
    const uint32_t bytes = RefSampleBytes(iType.mRef);
    uint64_t raw = 0;
    for (uint32_t b = 0; b < bytes; ++b)
        raw |= uint64_t(iBytes[b]) << (8 * b);
    if (iType.mType == SampleType::Unsigned8)
        return double(int64_t(raw) - 128);
    // Extends the sign from the type's top bit. For 16-bit FE FF, raw is 0xFFFE; flipping 0x8000
    // gives 32766, and 32766 - 32768 = -2.
    const uint64_t sign = uint64_t(1) << (8 * bytes - 1);
    return double(int64_t(raw ^ sign) - int64_t(sign));
}

TEST(CrossfadeFramesInto, EveryTypeRampsFromTheBodyToTheFramesBeforeTheStart)
{
    // Two channels of 8 frames; the body end at +0.75 full scale falling,
    // the frames before the start at -1 (the lowest sample) rising.
    constexpr uint32_t kFrames = 8;
    for (const TypeCase& t : kTypes) {
        Bytes body, before;
        for (uint32_t f = 0; f < kFrames; ++f)
            for (uint32_t c = 0; c < 2; ++c) {
                // floor keeps the level whole, so Encode loses nothing. In 8 bits the body runs
                // from 96 down to 88 and the frames before the start from -128 up to -121. The
                // channel offset c makes a mix-up of channels visible.
                Append(body, Encode(t, std::floor(0.75 * t.mFull) - f - c));
                Append(before, Encode(t, -t.mFull + f));
            }
        Bytes out(body.size());
        CrossfadeFramesInto(t.mType, 2, body.data(), before.data(), kFrames, out.data());
        const uint32_t bytes = RefSampleBytes(t.mRef);
        for (uint32_t i = 0; i < kFrames * 2; ++i) {
            // i / 2 is a whole division, so both channels of a frame share one weight. It runs
            // from 1/8 in the first frame to 1 in the last.
            const double w = double(i / 2 + 1) / kFrames;
            const double a = Decode(t, body.data() + i * bytes);
            const double b = Decode(t, before.data() + i * bytes);
            const double exact = (1 - w) * a + w * b;
            const double got = Decode(t, out.data() + i * bytes);
            // Floats get a small tolerance. Integers may be off by half a step, the most that
            // rounding to nearest can cost, and either way of rounding a tie passes.
            if (t.mFull == 1)
                EXPECT_NEAR(got, exact, 1e-6) << t.mName << " sample " << i;
            else
                EXPECT_LE(std::fabs(got - exact), 0.5) << t.mName << " sample " << i;
        }
        // The last frame is the one before the loop's start, bit for bit.
        EXPECT_EQ(Bytes(out.end() - 2 * bytes, out.end()), Bytes(before.end() - 2 * bytes, before.end()))
            << t.mName;
    }
}

// A 16-bit song of iFrames frames whose samples are iLevel(f, c).
template <typename Level>
Bytes Song16(uint16_t iChannels, uint32_t iRate, uint32_t iFrames, Level iLevel,
             std::pair<uint32_t, uint32_t> iLoop)
{
    return Song(iChannels, iRate, 16, Pcm16(iFrames, iChannels, iLevel), {iLoop});
}

// iSample counts single samples, not frames: callers pass frame * channels + channel. The cast
// through uint16_t restores the sign.
int16_t At16(const Bytes& iPcm, size_t iSample)
{
    return int16_t(uint16_t(iPcm[2 * iSample] | iPcm[2 * iSample + 1] << 8));
}

// The model of the smoothed body: the last X frames of the loop mixed into
// the X frames before the loop's start, then rounded to the nearest.
Bytes SmoothedModel(const Bytes& iPcm, uint16_t iChannels, uint32_t iStart, uint32_t iEnd,
                    uint32_t iX)
{
    // The copy keeps what lies outside the last iX frames of the body. iX may exceed neither
    // iStart nor iEnd, or the unsigned differences below would wrap.
    Bytes out = iPcm;
    for (uint32_t i = 0; i < iX; ++i)
        for (uint32_t c = 0; c < iChannels; ++c) {
            // The same ramp as in the type test: 1 / iX at first, exactly 1 on the last frame.
            const double w = double(i + 1) / iX;
            const double body = At16(iPcm, size_t(iEnd - iX + i) * iChannels + c);
            const double before = At16(iPcm, size_t(iStart - iX + i) * iChannels + c);
            const long value = std::lround((1 - w) * body + w * before);
            const size_t at = 2 * (size_t(iEnd - iX + i) * iChannels + c);
            out[at] = uint8_t(value);
            out[at + 1] = uint8_t(uint16_t(value) >> 8);
        }
    return out;
}

// Before each test SetUp writes the song to a fresh folder and loads it. mFile is the whole file
// and mPcm its data chunk, from which the tests build the output they expect.
class ShapedExport : public ::testing::Test {
protected:
    // A song that clicks at its seam: a 50 Hz sine whose loop ends half a
    // period off, with 1 s after the loop that rises to a chord.
    static constexpr uint32_t kRate = 8000;
    // This makes an intro of 4000 frames, a body of 8100 and 8000 frames after the loop, the
    // numbers the length test counts with.
    static constexpr uint32_t kStart = 4000, kEnd = 12100, kFrames = 20100;
    void SetUp() override
    {
        auto level = [](uint32_t f, int c) {
            const double phase = 2 * M_PI * 50 * f / kRate;
            return int(std::lround(12000 * std::sin(phase + c * 0.3)));
        };
        mFile = Song16(2, kRate, kFrames, level, {kStart, kEnd});
        mPcm = ChunkOf(mFile, "data");
        WriteFile(mDir.File("song.wav"), mFile);
        mWav.Load(mDir.File("song.wav"), 0);
    }
    // A frame is 4 bytes, two channels of 16 bits; iTo is exclusive.
    Bytes Frames(const Bytes& iPcm, uint32_t iFrom, uint32_t iTo) const
    {
        return Bytes(iPcm.begin() + iFrom * 4, iPcm.begin() + iTo * 4);
    }
    // Describes the song for the reference export. iPcm can be the song's own data or a smoothed
    // copy, and a test with other loop points overwrites mStart or mEnd afterwards.
    RefSong Ref(const Bytes& iPcm) const
    {
        RefSong ref;
        ref.mFmt = ChunkOf(mFile, "fmt ");
        ref.mPcm = iPcm;
        ref.mChannels = 2;
        ref.mRate = kRate;
        ref.mIsLoop = true;
        ref.mStart = kStart;
        ref.mEnd = kEnd;
        return ref;
    }
    TempDir mDir;
    Bytes mFile, mPcm;
    TWav mWav;
};

TEST_F(ShapedExport, SongEndingFollowsTheLastBody)
{
    // The fade of 3.2 s is set to show that it has no effect once the song's ending is chosen.
    ExportShape shape = LoopsAndFade(2, 3.2);
    shape.mEnding = SongEnding::Song;
    std::vector<std::string> notes;
    WriteWav(mWav, mDir.File("out.wav"), shape, SongsAtWork::One, &notes);
    // Frames 0 to kEnd hold the intro and the first pass, so only one more body is appended for
    // two loops, then the rest of the song.
    Bytes expected = Frames(mPcm, 0, kEnd);
    Append(expected, Frames(mPcm, kStart, kEnd));
    Append(expected, Frames(mPcm, kEnd, kFrames));
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("out.wav")), "data"), expected);
    EXPECT_TRUE(notes.empty());
}

TEST_F(ShapedExport, ShortEndingFallsBackToTheFadeWithANote)
{
    // 0.4999 s after the loop.
    TWav wav;
    // 3999 frames at 8000 per second, one frame below the half second an ending needs. The output
    // must then equal a plain export with one loop and a fade.
    const uint32_t end = kFrames - 3999;
    WriteFile(mDir.File("short.wav"), Song(2, kRate, 16, mPcm, {{kStart, end}}));
    wav.Load(mDir.File("short.wav"), 0);
    ExportShape shape = LoopsAndFade(1, 0.5);
    shape.mEnding = SongEnding::Song;
    std::vector<std::string> notes;
    WriteWav(wav, mDir.File("out.wav"), shape, SongsAtWork::One, &notes);
    RefSong ref = Ref(mPcm);
    ref.mEnd = end;
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("out.wav")), "data"),
              ChunkOf(ReferenceExport(ref, 1, 0.5), "data"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("0.5 s"), std::string::npos) << notes[0];
}

TEST_F(ShapedExport, LengthPicksTheSmallestLoopCount)
{
    // With the fade, 58 loops give 475400 frames and 59 give 483500. With the ending, 57 give
    // 473700 and 58 give 481800. A length of 0 still counts as a length: it replaces the shape's 9
    // loops by none and leaves the intro and the fade.
    struct Case {
        SongEnding mEnding;
        double mSeconds;
        uint64_t mFrames; // what the output holds
    } cases[] = {
        // intro 4000 + n × 8100 + fade 1600 >= 480000: n = 59
        {SongEnding::Fade, 60, 4000 + 59 * 8100 + 1600},
        // ... + the ending's 8000 frames: n = 58
        {SongEnding::Song, 60, 4000 + 58 * 8100 + 8000},
        {SongEnding::Fade, 0, 4000 + 1600},
    };
    for (const Case& c : cases) {
        ExportShape shape = LoopsAndFade(9, 0.2);
        shape.mEnding = c.mEnding;
        shape.mLength = c.mSeconds;
        WriteWav(mWav, mDir.File("out.wav"), shape);
        const Bytes data = ChunkOf(ReadFile(mDir.File("out.wav")), "data");
        EXPECT_EQ(data.size(), c.mFrames * 4) << c.mSeconds;
        EXPECT_GE(double(data.size() / 4) / kRate, c.mSeconds);
        // Without loops there is no body to take away: 5600 - 8100 would wrap in the unsigned
        // size.
        if (c.mSeconds > 0) { // one loop fewer falls short
            EXPECT_LT(double(data.size() / 4 - 8100) / kRate, c.mSeconds);
        }
    }
}

TEST_F(ShapedExport, LengthBeyondWhatTheFormatHoldsFailsTheSong)
{
    ExportShape shape = LoopsAndFade(2, 0);
    // The size fields of a RIFF file have 32 bits, so it cannot describe more than about 4.3 GB.
    shape.mLength = 300000; // 9.6 GB of 16-bit stereo at 8 kHz
    EXPECT_THROW_MSG(WriteWav(mWav, mDir.File("big.wav"), shape), WavException,
                     "Output too large.");
    // Here the loop count itself is capped at the 64-bit maximum. The sizes derived from it must
    // not wrap to something small that would pass.
    shape.mLength = 1e300;
    EXPECT_THROW_MSG(WriteWav(mWav, mDir.File("big.wav"), shape), WavException,
                     "Output too large.");
    // A refused export must leave no file under the output's name.
    EXPECT_FALSE(FileExists(mDir.File("big.wav")));
}

TEST_F(ShapedExport, CrossfadeSmoothsEveryPassAndTheFadeReadsTheSmoothedBody)
{
    const SeamCheck before = CheckSeam(mWav);
    ASSERT_TRUE(before.mHasVerdict);
    // The song has to click beforehand, or the smooth verdict at the end would prove nothing.
    ASSERT_FALSE(before.mSmooth) << SeamText(before);

    // 2.5 s are 20000 frames, two bodies of 8100 and 3800 frames more.
    ExportShape shape = LoopsAndFade(3, 2.5); // the fade wraps through the body twice
    shape.mCrossfadeMillis = 20;
    WriteWav(mWav, mDir.File("out.wav"), shape);
    // 20 ms at 8000 frames per second are 160 frames. The reference export then takes the passes
    // and the fade from this one smoothed copy.
    const Bytes smoothed = SmoothedModel(mPcm, 2, kStart, kEnd, 160);
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("out.wav")), "data"),
              ChunkOf(ReferenceExport(Ref(smoothed), 3, 2.5), "data"));

    // The seam verdict of the result.
    const std::unique_ptr<TSmoothedPcm> song = SmoothedSong(mWav, {kStart, kEnd}, 160);
    const SeamCheck after =
        CheckSeam(*song, mWav.SampleFormat(), mWav.BlockSize(), kStart, kEnd);
    EXPECT_TRUE(after.mSmooth) << SeamText(after);
}

TEST_F(ShapedExport, CrossfadeShortenedToTheIntro)
{
    // A loop from frame 2100: the crossfade takes the 262 ms before it.
    TWav wav;
    WriteFile(mDir.File("short.wav"), Song(2, kRate, 16, mPcm, {{2100, kEnd}}));
    wav.Load(mDir.File("short.wav"), 0);
    ExportShape shape = LoopsAndFade(1, 0);
    // 1000 ms would be 8000 frames. The body has 10000, but the intro only 2100, which is 262.5 ms
    // and appears in the note as 262.
    shape.mCrossfadeMillis = 1000;
    std::vector<std::string> notes;
    WriteWav(wav, mDir.File("out.wav"), shape, SongsAtWork::One, &notes);
    RefSong ref = Ref(SmoothedModel(mPcm, 2, 2100, kEnd, 2100));
    ref.mStart = 2100;
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("out.wav")), "data"),
              ChunkOf(ReferenceExport(ref, 1, 0), "data"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("262 ms"), std::string::npos) << notes[0];
}

TEST_F(ShapedExport, TagsSplitAndLoopCopyCarryTheSameSmoothedBody)
{
    // 50 ms at 8000 frames per second are 400 frames.
    const Bytes smoothed = SmoothedModel(mPcm, 2, kStart, kEnd, 400);
    // The two loops and the fade must not show in the tagged and split outputs, which hold the
    // body once.
    ExportShape shape = LoopsAndFade(2, 3.2);
    shape.mCrossfadeMillis = 50;
    OutputChoice tags;
    tags.mMode = OutputMode::Tags;
    ExportSong(mWav, mDir.Path(), "tags.wav", shape, tags);
    // The data ends at kEnd: the second after the loop is left out.
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("tags.wav")), "data"), Frames(smoothed, 0, kEnd));

    OutputChoice split;
    split.mMode = OutputMode::Split;
    ExportSong(mWav, mDir.Path(), "split.wav", shape, split);
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("split-intro.wav")), "data"),
              Frames(smoothed, 0, kStart));
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("split-loop.wav")), "data"),
              Frames(smoothed, kStart, kEnd));

    // Unlike the outputs above, the copy keeps the whole song, including the frames after the
    // loop; only the smoothed frames differ.
    WriteLoopCopy(mWav, mDir.File("copy.wav"), {kStart, kEnd}, 50);
    EXPECT_EQ(ChunkOf(ReadFile(mDir.File("copy.wav")), "data"), smoothed);
    // The song's own file is untouched.
    EXPECT_EQ(ReadFile(mDir.File("song.wav")), mFile);
}

} // namespace
