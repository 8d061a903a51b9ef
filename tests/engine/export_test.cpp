// The export of every sample format, from memory and streamed from the
// song's file, against a plain model of the rule.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/LittleEndian.h"
#include "export/ExportSong.h"
#include "support/ReferenceExport.h"
#include "support/TestFiles.h"
#include "render/FadeKernel.h"
#include "riff/RiffFile.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

Bytes Sample(RefSample iSample, double iValue)
{
    Bytes out;
    switch (iSample) {
    case RefSample::F32: {
        const float value = float(iValue);
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        PutLe32(out, bits);
        break;
    }
    case RefSample::F64: {
        uint64_t bits;
        std::memcpy(&bits, &iValue, 8);
        PutLe32(out, uint32_t(bits));
        PutLe32(out, uint32_t(bits >> 32));
        break;
    }
    default: {
        const int64_t value = int64_t(iValue);
        for (uint32_t b = 0; b < RefSampleBytes(iSample); ++b)
            out.push_back(uint8_t(uint64_t(value) >> (8 * b)));
    }
    }
    return out;
}

uint16_t Bits(RefSample iSample)
{
    return uint16_t(8 * RefSampleBytes(iSample));
}

uint16_t Tag(RefSample iSample)
{
    return iSample == RefSample::F32 || iSample == RefSample::F64 ? 3 : 1;
}

// The fmt chunk data the output keeps for a plain song: 16 bytes and cbSize 0.
Bytes PlainFmt(const RefSong& iSong)
{
    Bytes fmt = FmtData(iSong.mChannels, iSong.mRate, Bits(iSong.mSample), Tag(iSong.mSample));
    PutLe16(fmt, 0);
    return fmt;
}

Bytes SongFile(const RefSong& iSong)
{
    std::vector<Bytes> chunks{Chunk("fmt ", iSong.mFmt), Chunk("junk", {1, 2, 3}),
                              Chunk("data", iSong.mPcm)};
    if (iSong.mIsLoop)
        chunks.push_back(Chunk("smpl", SmplData({{iSong.mStart, iSong.mEnd}})));
    return Riff(chunks);
}

class ExportTest : public ::testing::Test {
protected:
    // The song exported from memory and streamed from its file; both must agree.
    Bytes Export(const RefSong& iSong, int32_t iLoopNum, double iFadeTime, const char* iWhat)
    {
        return ExportFile(SongFile(iSong), iSong.mIsLoop, iLoopNum, iFadeTime, iWhat);
    }
    // The same for the file iFile, whose song loops when iIsLoop.
    Bytes ExportFile(const Bytes& iFile, bool iIsLoop, int32_t iLoopNum, double iFadeTime,
                     const char* iWhat)
    {
        const std::string in = mDir.File("in.wav");
        WriteFile(in, iFile);
        TWav whole, streamed;
        whole.Load(in, 0);
        EXPECT_EQ(whole.IsLoop(), iIsLoop) << iWhat;
        TExportFades fades(mUnit);
        WriteWav(whole, mDir.File("whole.wav"), iLoopNum, iFadeTime, SongsAtWork::One, &fades);
        streamed.LoadForExport(in, 0);
        EXPECT_FALSE(streamed.PcmInMemory()) << iWhat;
        WriteWav(streamed, mDir.File("streamed.wav"), iLoopNum, iFadeTime, SongsAtWork::One,
                 &fades);
        const Bytes out = ReadFile(mDir.File("whole.wav"));
        EXPECT_EQ(ReadFile(mDir.File("streamed.wav")), out) << iWhat << ": streamed";
        return out;
    }
    // The fade samples of a one-frame mono loop holding iValue after an
    // intro of one frame, exported with no loops and iFrames fade frames.
    std::vector<Bytes> FadeOf(RefSample iSample, double iValue, uint32_t iFrames);
    TempDir mDir;
    // The vector unit the fades run on.
    FadeUnit mUnit = WidestFadeUnit();
};

std::vector<Bytes> ExportTest::FadeOf(RefSample iSample, double iValue, uint32_t iFrames)
{
    RefSong song;
    song.mSample = iSample;
    song.mRate = 100;
    // Frame 1 is the loop; 8 frames, so that the loop rule keeps it.
    for (int f = 0; f < 8; ++f)
        Append(song.mPcm, Sample(iSample, f == 1 ? iValue : 0));
    song.mFmt = PlainFmt(song);
    song.mIsLoop = true;
    song.mStart = 1;
    song.mEnd = 2;
    const Bytes out = ChunkOf(Export(song, 0, (iFrames + 0.5) / 100.0, "fade"), "data");
    const uint32_t bytes = RefSampleBytes(iSample);
    std::vector<Bytes> faded;
    for (size_t pos = bytes; pos + bytes <= out.size(); pos += bytes)
        faded.emplace_back(out.begin() + long(pos), out.begin() + long(pos + bytes));
    return faded;
}

TEST_F(ExportTest, FadeOfEachSampleType)
{
    struct Case {
        const char* mName;
        RefSample mSample;
        double mValue;
        uint32_t mFadeFrames;
        std::vector<double> mFaded;
    };
    const std::vector<Case> cases = {
        {"24-bit lowest", RefSample::S24, -8388608, 4, {-8388608, -6291456, -4194304, -2097152}},
        {"24-bit highest, cut toward zero",
         RefSample::S24,
         8388607,
         4,
         {8388607, 6291455, 4194303, 2097151}},
        {"24-bit small, extended gain", RefSample::S24, 3, 3, {3, 1, 0}},
        {"24-bit small negative", RefSample::S24, -3, 3, {-3, -1, 0}},
        {"32-bit highest",
         RefSample::S32,
         2147483647,
         4,
         {2147483647, 1610612735, 1073741823, 536870911}},
        {"32-bit lowest",
         RefSample::S32,
         -2147483648.0,
         4,
         {-2147483648.0, -1610612736, -1073741824, -536870912}},
        // A product rounded to a double first would give 1431655764 and 715827882.
        {"32-bit, extended product",
         RefSample::S32,
         2147483646,
         3,
         {2147483646, 1431655763, 715827881}},
        {"float", RefSample::F32, 1.0, 4, {1.0, 0.75, 0.5, 0.25}},
        {"float beyond full scale is not clamped",
         RefSample::F32,
         3.5,
         4,
         {3.5, 2.625, 1.75, 0.875}},
        {"float thirds",
         RefSample::F32,
         1.0,
         3,
         {1.0, double(float(2.0 / 3.0)), double(float(1.0 / 3.0))}},
        {"double thirds", RefSample::F64, -1.0, 3, {-1.0, -2.0 / 3.0, -1.0 / 3.0}},
        {"double beyond full scale",
         RefSample::F64,
         1e300,
         4,
         {1e300, 0.75e300, 0.5e300, 0.25e300}},
    };
    for (const Case& c : cases) {
        const std::vector<Bytes> faded = FadeOf(c.mSample, c.mValue, c.mFadeFrames);
        ASSERT_EQ(faded.size(), c.mFaded.size()) << c.mName;
        for (size_t i = 0; i < faded.size(); ++i)
            EXPECT_EQ(faded[i], Sample(c.mSample, c.mFaded[i])) << c.mName << ", frame " << i;
    }
}

TEST_F(ExportTest, EveryFormatMatchesTheModel)
{
    struct Loop {
        const char* mName;
        bool mIsLoop;
        uint32_t mStart, mEnd;
    };
    const uint32_t frames = 2600;
    const std::vector<Loop> loops = {
        {"no loop", false, 0, 0},
        {"loop", true, 2100, 2450},
        {"loop to the end", true, 2300, frames},
        {"one-frame loop", true, 2500, 2501},
        {"empty loop body", true, 2200, 2200},
        {"loop at the start", true, 0, 1000},
    };
    const RefSample samples[] = {RefSample::U8,  RefSample::S16, RefSample::S24,
                                 RefSample::S32, RefSample::F32, RefSample::F64};
    const std::pair<int32_t, double> settings[] = {{0, 0.0}, {2, 0.37}, {1, 9.9}, {0, 1.5}};
    for (RefSample sample : samples) {
        for (uint16_t channels : {uint16_t(1), uint16_t(2), uint16_t(3)}) {
            for (const Loop& loop : loops) {
                RefSong song;
                song.mSample = sample;
                song.mChannels = channels;
                song.mRate = 1000;
                song.mPcm = Pattern(size_t(frames) * channels * RefSampleBytes(sample),
                                    uint32_t(channels * 7 + int(sample)));
                song.mFmt = PlainFmt(song);
                song.mIsLoop = loop.mIsLoop;
                song.mStart = loop.mStart;
                song.mEnd = loop.mEnd;
                for (const auto& [loopNum, fade] : settings) {
                    const std::string what =
                        std::string(loop.mName) + ", " + std::to_string(Bits(sample)) +
                        " bits tag " + std::to_string(Tag(sample)) + ", " +
                        std::to_string(channels) + " channels, " + std::to_string(loopNum) +
                        " loops, fade " + std::to_string(fade);
                    EXPECT_EQ(Export(song, loopNum, fade, what.c_str()),
                              ReferenceExport(song, loopNum, fade))
                        << what;
                }
            }
        }
    }
}

TEST_F(ExportTest, FadeCloseCallsMatchTheModel)
{
    // A fade of 44100 frames (2^2 3^2 5^2 7^2) makes many products of sample
    // and gain land within a hair of an integer, where only extended
    // precision decides; full-scale samples, silence and runs that end off
    // the vector width are mixed in.
    const uint32_t frames = 6000;
    for (const FadeUnit unit : FadeUnits()) {
        mUnit = unit;
        for (RefSample sample : {RefSample::U8, RefSample::S16, RefSample::S24, RefSample::S32}) {
            for (uint16_t channels : {uint16_t(1), uint16_t(2), uint16_t(3)}) {
                RefSong song;
                song.mSample = sample;
                song.mChannels = channels;
                song.mRate = 44100;
                const uint32_t bytes = RefSampleBytes(sample);
                song.mPcm = Pattern(size_t(frames) * channels * bytes,
                                    uint32_t(channels + 5 * int(sample)));
                // Multiples of 2^k 3^k 5^k 7^k are the samples that hit integers.
                for (size_t i = 0; i < song.mPcm.size() / bytes; i += 3) {
                    const int64_t value = int64_t((i * 2205) % 30000) - 15000;
                    for (uint32_t b = 0; b < bytes; ++b)
                        song.mPcm[i * bytes + b] =
                            uint8_t(uint64_t(value * (bytes > 1 ? 1 : 0)) >> (8 * b));
                }
                for (size_t i = 0; i < 200 * channels * bytes; ++i)
                    song.mPcm[4000 * channels * bytes + i] = i % bytes == bytes - 1 ? 0x80 : 0x00;
                std::fill_n(song.mPcm.begin() + 4500 * channels * bytes, 100 * channels * bytes,
                            sample == RefSample::U8 ? 0x80 : 0x00);
                song.mFmt = PlainFmt(song);
                song.mIsLoop = true;
                song.mStart = 3900; // past the rule that takes an early loop for the whole song
                song.mEnd = 5777;
                const std::string what = std::string(FadeUnitName(unit)) + ", " +
                                         std::to_string(Bits(sample)) + " bits, " +
                                         std::to_string(channels) + " channels";
                EXPECT_EQ(Export(song, 0, 1.0, what.c_str()), ReferenceExport(song, 0, 1.0))
                    << what;
                EXPECT_EQ(Export(song, 1, 0.7, what.c_str()), ReferenceExport(song, 1, 0.7))
                    << what;
            }
        }
    }
}

namespace {

long PeakRssKb()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST_F(ExportTest, FadeOfManyChannels)
{
    // More channels than a piece of the fade holds gains for: each piece is
    // one frame, and the gains written out stay few (a run of 65535
    // channels once asked for half a gigabyte).
    for (uint16_t channels : {uint16_t(1500), uint16_t(65535)}) {
        RefSong song;
        song.mSample = RefSample::U8;
        song.mChannels = channels;
        song.mRate = 100;
        song.mPcm = Pattern(size_t(channels) * 80, channels);
        song.mFmt = PlainFmt(song);
        song.mIsLoop = true;
        song.mStart = 30; // ending before the middle: the loop rule keeps it
        song.mEnd = 38;
        const std::string what = std::to_string(channels) + " channels";
        const long peakBefore = PeakRssKb();
        EXPECT_EQ(Export(song, 1, 0.05, what.c_str()), ReferenceExport(song, 1, 0.05)) << what;
        EXPECT_LT(PeakRssKb() - peakBefore, 64 * 1024) << what << ": peak memory grew (KB)";
    }
}

TEST(FadeGains, VectorGainsAreTheExtendedOnes)
{
    // Every gain, on each vector unit, of fades of many lengths, including powers of two, whose
    // gains of 1/2, 1/4 ... sit on the edge of a binade.
    for (uint32_t fadeFrames :
         {1u, 7u, 64u, 65u, 1024u, 4096u, 44100u, 48000u, 99991u, 141120u, 262144u, 1900800u}) {
        for (const FadeUnit unit : FadeUnits()) {
            const double step = FadeStep(fadeFrames);
            std::vector<double> gains(fadeFrames);
            FadeGainsDown(unit, fadeFrames, step, gains.data(), gains.size());
            size_t wrong = 0;
            for (uint32_t i = 0; i < fadeFrames; ++i)
                wrong += gains[i] != FadeGain(fadeFrames - i, step);
            EXPECT_EQ(wrong, 0u) << FadeUnitName(unit) << ", " << fadeFrames << " frames";
        }
    }
}

TEST(FadeGains, KeptGainsFadeEverySampleAsTheRule)
{
    // With the gains kept in fixed point (on AVX-512), 8- and 16-bit samples
    // take their own run, on the other units the generic one: every sample
    // value at frames all along fades of common lengths, mono and stereo,
    // against the one-sample rule.
    for (uint32_t fadeFrames : {25600u, 44100u, 141120u}) {
        for (const FadeUnit unit : FadeUnits()) {
            const TFadeGains gains(fadeFrames, unit);
            ASSERT_EQ(gains.KeptHigh(fadeFrames) != nullptr, unit == FadeUnit::Avx512);
            for (uint32_t channels : {1u, 2u}) {
                for (SampleType type : {SampleType::Unsigned8, SampleType::Signed16}) {
                    const uint32_t bytes = SampleBytes(type);
                    const size_t count = size_t(fadeFrames) * channels;
                    for (uint32_t pass = 0; pass < 3; ++pass) {
                        std::vector<uint8_t> in(count * bytes), out(in.size());
                        // Multiplying by an odd number walks every sample value.
                        for (size_t i = 0; i < count; ++i) {
                            const uint32_t value = uint32_t(i * (40503 + 2 * pass) + pass);
                            for (uint32_t b = 0; b < bytes; ++b)
                                in[i * bytes + b] = uint8_t(value >> (8 * b));
                        }
                        FadeIntegerFrames(type, in.data(), out.data(), fadeFrames, channels,
                                          fadeFrames, gains);
                        size_t wrong = 0;
                        for (size_t i = 0; i < count; ++i) {
                            const double gain = gains.Of(fadeFrames - uint32_t(i / channels));
                            if (type == SampleType::Unsigned8)
                                wrong += out[i] !=
                                         uint8_t(FadeInteger(in[i] - 128, gain, -128, 127) + 128);
                            else
                                wrong +=
                                    int16_t(Le16(&out[2 * i])) !=
                                    FadeInteger(int16_t(Le16(&in[2 * i])), gain, -32768, 32767);
                        }
                        EXPECT_EQ(wrong, 0u)
                            << FadeUnitName(unit) << ", " << fadeFrames << " frames, " << channels
                            << " channels, " << 8 * bytes << " bits";
                    }
                }
            }
        }
    }
}

TEST_F(ExportTest, LongBodyAndFadeStreamThroughTheBuffers)
{
    // A body and a fade larger than every buffer of the streamed path, and a
    // 16-bit song whose empty loop body sits on the odd byte after the last frame.
    RefSong big;
    big.mSample = RefSample::S16;
    big.mChannels = 2;
    big.mRate = 44100;
    big.mPcm = Pattern(size_t(44100) * 4 * 40, 3);
    big.mFmt = PlainFmt(big);
    big.mIsLoop = true;
    big.mStart = 44100 * 2;
    big.mEnd = 44100 * 38;
    EXPECT_EQ(Export(big, 2, 9.9, "long body"), ReferenceExport(big, 2, 9.9));
    big.mEnd = big.mStart + 20000; // the fade wraps this body many times
    EXPECT_EQ(Export(big, 1, 9.9, "short body, long fade"), ReferenceExport(big, 1, 9.9));
    // A body read into a buffer of the render's own, and nothing written
    // after it that would send it out before that buffer is gone.
    EXPECT_EQ(Export(big, 3, 0.1, "short body, short fade"), ReferenceExport(big, 3, 0.1));

    RefSong odd;
    odd.mSample = RefSample::S16;
    odd.mPcm = Pattern(2 * 3000 + 1, 9);
    odd.mFmt = PlainFmt(odd);
    odd.mIsLoop = true;
    odd.mStart = odd.mEnd = 3000;
    EXPECT_EQ(Export(odd, 3, 0.5, "past the last frame"), ReferenceExport(odd, 3, 0.5));
}

TEST_F(ExportTest, ExtensibleSongsKeepTheirWholeFmtChunk)
{
    struct Case {
        const char* mName;
        uint16_t mBits;
        uint16_t mSubTag;
        RefSample mSample;
    };
    const std::vector<Case> cases = {
        {"24-bit PCM", 24, 1, RefSample::S24}, {"16-bit PCM", 16, 1, RefSample::S16},
        {"32-bit PCM", 32, 1, RefSample::S32}, {"float", 32, 3, RefSample::F32},
        {"double", 64, 3, RefSample::F64},     {"8-bit PCM", 8, 1, RefSample::U8},
    };
    for (const Case& c : cases) {
        RefSong song;
        song.mSample = c.mSample;
        song.mChannels = 2;
        song.mPcm = Pattern(size_t(2600) * 2 * RefSampleBytes(c.mSample), 5);
        song.mFmt = ExtensibleFmtData(2, 1000, c.mBits, c.mSubTag, c.mBits == 24 ? 20 : c.mBits, 3);
        song.mIsLoop = true;
        song.mStart = 2100;
        song.mEnd = 2400;
        const Bytes out = Export(song, 2, 0.7, c.mName);
        EXPECT_EQ(out, ReferenceExport(song, 2, 0.7)) << c.mName;
        ASSERT_GT(out.size(), 60u);
        EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 60), Chunk("fmt ", song.mFmt)) << c.mName;
    }
}

TEST_F(ExportTest, FormatsTheFadeDoesNotKnow)
{
    struct Case {
        const char* mName;
        Bytes mFmt;
        size_t mFmtKept;
        std::string mError; // with a fade
    };
    Bytes tag1With40 = FmtData(1, 1000, 16);
    for (int i = 0; i < 24; ++i)
        tag1With40.push_back(uint8_t(i == 0 ? 22 : i));
    Bytes shortExtensible = FmtData(1, 1000, 24, 0xFFFE);
    const std::vector<Case> cases = {
        {"12-bit", FmtData(1, 1000, 12), 18, "Illegal iBitsPerSample(12)"},
        {"64-bit integer", FmtData(1, 1000, 64), 18, "Illegal iBitsPerSample(64)"},
        {"24-bit float", FmtData(1, 1000, 24, 3), 18, "Illegal iBitsPerSample(24)"},
        {"extensible ADPCM", ExtensibleFmtData(1, 1000, 24, 2, 24, 4), 40,
         "Illegal iBitsPerSample(24)"},
        {"extensible without its extension", shortExtensible, 18, "Illegal iBitsPerSample(24)"},
        {"plain PCM with a long fmt chunk", tag1With40, 18, ""},
    };
    for (const Case& c : cases) {
        const std::string in = mDir.File("odd.wav");
        WriteFile(in, Riff({Chunk("fmt ", c.mFmt), Chunk("data", Pattern(40000)),
                            Chunk("smpl", SmplData({{2100, 2500}}))}));
        TWav wav;
        wav.LoadForExport(in, 0);
        const std::string out = mDir.File("odd-out.wav");
        ::unlink(out.c_str());
        std::string error;
        try {
            WriteWav(wav, out, 1, 0.5);
        } catch (const Exception& e) {
            error = e.Message;
        }
        EXPECT_EQ(error, c.mError) << c.mName;
        EXPECT_EQ(FileExists(out), c.mError.empty()) << c.mName;
        WriteWav(wav, out, 1, 0.0);
        const Bytes written = ReadFile(out);
        ASSERT_GT(written.size(), 20u) << c.mName;
        EXPECT_EQ(written[16], c.mFmtKept) << c.mName;
        // A 16-byte chunk is kept with cbSize 0.
        Bytes kept(c.mFmt.begin(), c.mFmt.begin() + long(std::min(c.mFmtKept, c.mFmt.size())));
        kept.resize(c.mFmtKept, 0);
        EXPECT_EQ(Bytes(written.begin() + 20, written.begin() + 20 + long(c.mFmtKept)), kept)
            << c.mName;
    }
}

TEST_F(ExportTest, SongFileCutOrChangedWhileStreamedGivesNoOutput)
{
    const std::string in = mDir.File("in.wav");
    const std::string out = mDir.File("out.wav");
    // A tiny song is held from the chunk walk. With a fade, a body of up to
    // a copy buffer (1 MiB) is read once for the loops and the fade, and a
    // longer one is written from a mapping of the file; without a fade, a
    // short body goes through a buffer.
    const Bytes tiny = Song(2, 44100, 16, Pattern(4 * 5000), {{1000, 4000}});
    const Bytes shortBody = Song(2, 44100, 16, Pattern(4 * 50000), {{10000, 40000}});
    const Bytes longBody = Song(2, 44100, 16, Pattern(4 * 320000), {{10000, 310000}});
    const std::vector<std::pair<const Bytes*, double>> songs = {
        {&tiny, 1.0}, {&shortBody, 1.0}, {&longBody, 1.0}, {&shortBody, 0.0}};
    Bytes song;
    struct Case {
        const char* mName;
        std::function<void()> mChange;
    };
    const std::vector<Case> cases = {
        {"cut inside the data",
         [&] { ASSERT_EQ(::truncate(in.c_str(), off_t(song.size() / 2)), 0); }},
        {"rewritten with other bytes",
         [&] {
             Bytes other = song;
             other[5000] ^= 1;
             WriteFile(in, other);
             // The same size; the time stamp moves on.
             struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
         }},
    };
    for (const Case& c : cases)
        for (const auto& [body, fadeTime] : songs) {
            song = *body;
            WriteFile(in, song);
            WriteFile(out, {'o', 'l', 'd'});
            TWav wav;
            wav.LoadForExport(in, 0);
            c.mChange();
            std::string error;
            try {
                WriteWav(wav, out, 2, fadeTime);
            } catch (const WavException& e) {
                error = e.Message;
            }
            EXPECT_EQ(error, "mmioRead failed.") << c.mName << ", " << song.size() << " bytes";
            EXPECT_EQ(ReadFile(out), (Bytes{'o', 'l', 'd'})) << c.mName;
            EXPECT_EQ(ListFolder(mDir.Path()), (std::vector<std::string>{"in.wav", "out.wav"}))
                << c.mName;
        }
}

TEST_F(ExportTest, ShortSongWhoseLoopTableReadsOnStreamsItsOwnPcm)
{
    // A short song is exported from the bytes its chunk walk read. Its smpl
    // chunk counts 215 loops, and the walk reads their table on past the
    // RIFF chunk into the file's next 6 KB: the buffer that held the PCM then
    // holds other bytes, which must not be exported.
    Bytes smpl = SmplData({{10, 20}});
    smpl[28] = 215;
    Bytes file = Riff(
        {Chunk("fmt ", FmtData(1, 100, 8)), Chunk("data", Pattern(64, 3)), Chunk("smpl", smpl)});
    Append(file, Pattern(6000, 4));
    ExportFile(file, true, 2, 0.05, "a loop table read on");
}

TEST_F(ExportTest, SongsOfOneFileShareOneOpen)
{
    // Two songs at two offsets of one file.
    Bytes file = Song(1, 1000, 16, Pattern(9000, 1), {{2100, 2300}});
    const int32_t second = int32_t(file.size());
    Append(file, Song(1, 1000, 8, Pattern(5000, 2)));
    const std::string in = mDir.File("two.bin");
    WriteFile(in, file);
    TSongFiles files;
    TWav wav;
    wav.LoadForExport(in, 0, &files);
    const std::shared_ptr<TSongFile> open = files.Get(in);
    EXPECT_EQ(open.use_count(), 3) << "the registry, the song and this test";
    WriteWav(wav, mDir.File("a.wav"), 1, 0.5);
    wav.LoadForExport(in, second, &files);
    EXPECT_EQ(files.Get(in), open);
    WriteWav(wav, mDir.File("b.wav"), 1, 0.5);
    TWav whole;
    whole.Load(in, second);
    WriteWav(whole, mDir.File("b-whole.wav"), 1, 0.5);
    EXPECT_EQ(ReadFile(mDir.File("b.wav")), ReadFile(mDir.File("b-whole.wav")));
}

} // namespace

namespace {

size_t OpenDescriptors()
{
    return ListFolder("/proc/self/fd").size();
}

TEST(SongFiles, ManySongFilesHoldFewDescriptors)
{
    TempDir dir;
    TSongFiles files;
    TWav wav;
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 40; ++i) {
        const std::string path = dir.File("s" + std::to_string(i) + ".wav");
        WriteFile(path, Song(1, 8000, 8, Pattern(3000, uint32_t(i))));
        wav.LoadForExport(path, 0, &files);
        WriteWav(wav, dir.File("out" + std::to_string(i) + ".wav"), 1, 0.5);
    }
    EXPECT_LE(OpenDescriptors(), before + 9) << "the last few files, and the song's";
}

} // namespace
