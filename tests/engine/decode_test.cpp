// Coded songs as the decoders read them, from files made by Debian's own
// encoders and tag tools: format, exact length, loop from the tags, PCM in
// WAV order against Debian's decoders, seeking, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/DecodedPcm.h"
#include "decode/Decoder.h"
#include "decode/OggPages.h"
#include "decode/TagLoop.h"
#include "support/ExpectThrow.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "riff/WavException.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 66150; // 1.5 s

// A tone with some noise in it, each channel twice as loud as the one before.
Bytes SourcePcm(uint32_t iFrames, int iChannels)
{
    uint32_t seed = 7;
    return Pcm16(iFrames, iChannels, [&](uint32_t f, int c) {
        seed = seed * 1103515245u + 12345u;
        // Low tones, which every channel keeps (the LFE one too).
        const double tone = std::sin(2 * M_PI * (50.0 + 7 * c) * f / kRate);
        return int(500.0 * (1 << c) * tone) + int(seed >> 24) - 128;
    });
}

void RunTool(const std::vector<std::string>& iArgs)
{
    ASSERT_EQ(RunProgram(iArgs), 0) << iArgs[0] << " " << iArgs.back();
}

// The data chunk of a WAV file as Debian's decoders write it.
Bytes WavData(const Bytes& iFile)
{
    for (size_t pos = 12; pos + 8 <= iFile.size();) {
        uint32_t size;
        std::memcpy(&size, iFile.data() + pos + 4, 4);
        if (std::memcmp(iFile.data() + pos, "data", 4) == 0)
            return Bytes(iFile.begin() + long(pos + 8),
                         iFile.begin() + long(std::min<size_t>(iFile.size(), pos + 8 + size)));
        pos += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {};
}

Bytes DecodeAll(TDecoder& ioDecoder)
{
    Bytes pcm(size_t(ioDecoder.Info().PcmBytes()));
    const size_t frames = size_t(ioDecoder.Info().mFrames);
    size_t done = 0;
    // Odd piece sizes, so that pieces end inside the decoders' own blocks.
    while (done < frames) {
        const size_t got = ioDecoder.Read(pcm.data() + done * ioDecoder.Info().mFormat.nBlockAlign,
                                          std::min<size_t>(777, frames - done));
        if (got == 0)
            break;
        done += got;
    }
    EXPECT_EQ(done, frames);
    uint8_t extra[16];
    EXPECT_EQ(ioDecoder.Read(extra, 1), 0u) << "past the end";
    return pcm;
}

double Rms(const Bytes& iPcm, int iChannels, int iChannel)
{
    double sum = 0;
    const size_t frames = iPcm.size() / size_t(2 * iChannels);
    for (size_t f = 0; f < frames; ++f) {
        int16_t s;
        std::memcpy(&s, iPcm.data() + 2 * (f * size_t(iChannels) + size_t(iChannel)), 2);
        sum += double(s) * s;
    }
    return std::sqrt(sum / double(frames));
}

class DecodeTest : public ::testing::Test {
protected:
    TempDir mDir;

    std::string Source(int iChannels = 2, uint16_t iBits = 16, uint32_t iFrames = kFrames,
                       const std::string& iName = "source.wav")
    {
        Bytes pcm = SourcePcm(iFrames, iChannels);
        if (iBits == 24) {
            Bytes wide;
            for (size_t i = 0; i < pcm.size(); i += 2) {
                wide.push_back(uint8_t(i * 7)); // low bits of their own
                wide.push_back(pcm[i]);
                wide.push_back(pcm[i + 1]);
            }
            pcm = wide;
        } else if (iBits == 8) {
            Bytes narrow;
            for (size_t i = 0; i < pcm.size(); i += 2)
                narrow.push_back(uint8_t(pcm[i + 1] + 128));
            pcm = narrow;
        }
        const std::string path = mDir.File(iName);
        if (iChannels > 2)
            WriteFile(path, Riff({Chunk("fmt ", ExtensibleFmtData(uint16_t(iChannels), kRate, iBits,
                                                                  1, iBits, 0x3F)),
                                  Chunk("data", pcm)}));
        else
            WriteFile(path, Song(uint16_t(iChannels), kRate, iBits, pcm));
        return path;
    }
};

// LOOPSTART with LOOPLENGTH or LOOPEND, LOOP_START with LOOP_END, in any
// letter case; bad values give no loop and say which tag.
TEST(TagLoopTest, ReadsTheFormsAndNamesBadTags)
{
    struct Case {
        const char* mName;
        TagList mTags;
        std::optional<LoopRegion> mLoop;
        const char* mProblem;
    };
    const uint64_t frames = 1000;
    const std::vector<Case> cases = {
        {"length", {{"LOOPSTART", "100"}, {"LOOPLENGTH", "500"}}, LoopRegion{100, 600}, ""},
        {"end is the last frame", {{"loopstart", "100"}, {"LoopEnd", "599"}}, LoopRegion{100, 600}, ""},
        {"underscore forms", {{"LOOP_START", "0"}, {"loop_end", "999"}}, LoopRegion{0, 1000}, ""},
        {"start alone loops to the end", {{"LOOPSTART", "250"}}, LoopRegion{250, 1000}, ""},
        {"first of a key counts", {{"LOOPSTART", "5"}, {"LOOPSTART", "7"}, {"LOOPLENGTH", "1"}},
         LoopRegion{5, 6}, ""},
        {"spaces around", {{"LOOPSTART", " 10 "}, {"LOOPLENGTH", "20\t"}}, LoopRegion{10, 30}, ""},
        {"no loop tags", {{"TITLE", "x"}}, std::nullopt, ""},
        {"not a number", {{"LOOPSTART", "12x"}, {"LOOPLENGTH", "5"}}, std::nullopt,
         "LOOPSTART(12x) is not a whole number"},
        {"negative", {{"LOOPSTART", "0"}, {"LOOPLENGTH", "-5"}}, std::nullopt,
         "LOOPLENGTH(-5) is not a whole number"},
        {"fraction", {{"LOOP_START", "1.5"}, {"LOOP_END", "9"}}, std::nullopt,
         "LOOP_START(1.5) is not a whole number"},
        {"empty value", {{"LOOPSTART", ""}}, std::nullopt, "LOOPSTART() is not a whole number"},
        {"beyond 64 bits", {{"LOOPSTART", "0"}, {"LOOPLENGTH", "99999999999999999999"}},
         std::nullopt, "LOOPLENGTH(99999999999999999999) lies outside the song (1000 frames)"},
        {"start beyond 64 bits", {{"LOOPSTART", "123456789012345678901234567890"}}, std::nullopt,
         "LOOPSTART(123456789012345678901234567890) lies outside the song (1000 frames)"},
        {"letters after many digits", {{"LOOPSTART", "99999999999999999999x"}}, std::nullopt,
         "LOOPSTART(99999999999999999999x) is not a whole number"},
        {"start past the end", {{"LOOPSTART", "1000"}, {"LOOPLENGTH", "1"}}, std::nullopt,
         "LOOPSTART(1000) lies outside the song (1000 frames)"},
        {"end past the end", {{"LOOPSTART", "10"}, {"LOOPEND", "1000"}}, std::nullopt,
         "LOOPEND(1000) lies outside the song (1000 frames)"},
        {"length past the end", {{"LOOPSTART", "10"}, {"LOOPLENGTH", "18446744073709551615"}},
         std::nullopt, "LOOPLENGTH(18446744073709551615) lies outside the song (1000 frames)"},
        {"empty body", {{"LOOPSTART", "10"}, {"LOOPLENGTH", "0"}}, std::nullopt,
         "LOOPSTART(10) and LOOPLENGTH(0) give an empty loop"},
        {"end before start", {{"LOOPSTART", "10"}, {"LOOPEND", "8"}}, std::nullopt,
         "LOOPSTART(10) and LOOPEND(8) give an empty loop"},
    };
    for (const Case& c : cases) {
        const TagLoop loop = LoopFromTags(c.mTags, frames);
        EXPECT_EQ(loop.mLoop, c.mLoop) << c.mName;
        EXPECT_EQ(loop.mProblem, c.mProblem) << c.mName;
    }
}

// Each kind made by its Debian encoder with loop tags: the length, the
// loop, and the PCM as Debian's own decoder writes it.
TEST_F(DecodeTest, ReadsEachKindLikeDebiansDecoders)
{
    const std::string wav = Source();
    struct Case {
        const char* mName;
        std::vector<std::vector<std::string>> mMake; // OUT and REF stand for the paths
        std::string mOut;
        std::vector<std::string> mReference; // writes REF, a WAV file; empty: the source
        CodedKind mKind;
        uint32_t mRate;
        LoopRegion mLoop;
        int mTolerance; // in 16-bit steps
    };
    const std::vector<Case> cases = {
        {"FLAC", {{"flac", "-s", "-f", wav, "-o", "OUT"},
                  {"metaflac", "--set-tag=LOOPSTART=1000", "--set-tag=LOOPLENGTH=40000", "OUT"}},
         "a.flac", {}, CodedKind::Flac, kRate, {1000, 41000}, 0},
        {"Ogg Vorbis", {{"oggenc", "-Q", "-c", "LoopStart=2000", "-c", "LoopEnd=59999", wav, "-o", "OUT"}},
         "a.ogg", {"oggdec", "-Q", "OUT", "-o", "REF"}, CodedKind::Vorbis, kRate, {2000, 60000}, 0},
        {"MP3 ID3v2.3", {{"lame", "--quiet", "--tv", "TXXX=LOOP_START=300", "--tv",
                          "TXXX=LOOP_END=50299", wav, "OUT"}},
         "a.mp3", {"mpg123", "-q", "-w", "REF", "OUT"}, CodedKind::Mp3, kRate, {300, 50300}, 0},
        {"MP3 ID3v2.4", {{"ffmpeg", "-v", "error", "-y", "-i", wav, "-metadata", "LOOPSTART=123",
                          "-metadata", "LOOPLENGTH=4567", "-id3v2_version", "4", "OUT"}},
         "b.mp3", {"mpg123", "-q", "-w", "REF", "OUT"}, CodedKind::Mp3, kRate, {123, 4690}, 0},
        // MPEG-2 and 2.5 layer III decode otherwise once libmpg123 has scanned the stream.
        {"MP3 MPEG-2", {{"lame", "--quiet", "--resample", "22.05", "--tv", "TXXX=LOOPSTART=300",
                         "--tv", "TXXX=LOOPLENGTH=20000", wav, "OUT"}},
         "c.mp3", {"mpg123", "-q", "-w", "REF", "OUT"}, CodedKind::Mp3, 22050, {300, 20300}, 0},
        {"MP3 MPEG-2.5", {{"lame", "--quiet", "--resample", "11.025", "--tv", "TXXX=LOOPSTART=300",
                           "--tv", "TXXX=LOOPLENGTH=10000", wav, "OUT"}},
         "d.mp3", {"mpg123", "-q", "-w", "REF", "OUT"}, CodedKind::Mp3, 11025, {300, 10300}, 0},
        {"Opus", {{"opusenc", "--quiet", "--comment", "LOOPSTART=4800", "--comment",
                   "LOOPLENGTH=48000", wav, "OUT"}},
         "a.opus", {"opusdec", "--quiet", "--rate", "48000", "--no-dither", "OUT", "REF"},
         CodedKind::Opus, 48000, {4800, 52800}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        const std::string out = mDir.File(c.mOut), ref = mDir.File(c.mOut + ".wav");
        auto fill = [&](std::vector<std::string> args) {
            for (std::string& arg : args)
                arg = arg == "OUT" ? out : arg == "REF" ? ref : arg;
            return args;
        };
        for (const auto& make : c.mMake)
            RunTool(fill(make));
        Bytes expected = ReadFile(wav);
        if (!c.mReference.empty())
            RunTool(fill(c.mReference));
        expected = WavData(c.mReference.empty() ? expected : ReadFile(ref));

        std::unique_ptr<TDecoder> decoder = TDecoder::Open(out, SampleType::Signed16);
        const DecodedInfo& info = decoder->Info();
        EXPECT_EQ(info.mKind, c.mKind);
        EXPECT_EQ(info.mFormat.wFormatTag, 1);
        EXPECT_EQ(info.mFormat.nChannels, 2);
        EXPECT_EQ(info.mFormat.wBitsPerSample, 16);
        EXPECT_EQ(info.mFormat.nSamplesPerSec, c.mRate);
        EXPECT_EQ(info.mLoop, c.mLoop);
        EXPECT_EQ(info.mLoopProblem, "");
        if (c.mRate == kRate) {
            EXPECT_EQ(info.mFrames, kFrames) << "exact length";
        }
        EXPECT_EQ(info.PcmBytes(), expected.size());
        const Bytes pcm = DecodeAll(*decoder);
        ASSERT_EQ(pcm.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            const int a = int16_t(pcm[i] | pcm[i + 1] << 8);
            const int b = int16_t(expected[i] | expected[i + 1] << 8);
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, c.mTolerance);
    }
}

// A seek lands on the very frame: what follows equals the whole decode there.
TEST_F(DecodeTest, SeeksToTheFrame)
{
    const std::string wav = Source();
    const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        {"s.flac", {"flac", "-s", "-f", wav, "-o"}},
        {"s.ogg", {"oggenc", "-Q", wav, "-o"}},
        {"s.opus", {"opusenc", "--quiet", wav}},
        {"s.mp3", {"lame", "--quiet", wav}},
    };
    for (const auto& [name, make] : files) {
        SCOPED_TRACE(name);
        std::vector<std::string> args = make;
        args.push_back(mDir.File(name));
        RunTool(args);
        std::unique_ptr<TDecoder> decoder = TDecoder::Open(mDir.File(name), SampleType::Signed16);
        const Bytes whole = DecodeAll(*decoder);
        const size_t block = decoder->Info().mFormat.nBlockAlign;
        for (uint64_t at : {uint64_t(12345), uint64_t(1), uint64_t(40000), uint64_t(0),
                            decoder->Info().mFrames - 3}) {
            decoder->Seek(at);
            Bytes part(3000 * block);
            const size_t got = decoder->Read(part.data(), 3000);
            EXPECT_EQ(got, std::min<uint64_t>(3000, decoder->Info().mFrames - at)) << at;
            // Opus starts its decoder again before the frame (opusfile's pre-roll).
            const int tolerance = name == "s.opus" && at != 0 ? 40 : 0;
            int worst = 0;
            for (size_t i = 0; i + 1 < got * block; i += 2)
                worst = std::max(worst, std::abs(int16_t(part[i] | part[i + 1] << 8) -
                                                 int16_t(whole[at * block + i] |
                                                         whole[at * block + i + 1] << 8)));
            EXPECT_LE(worst, tolerance) << "at " << at;
        }
    }
}

// The song's PCM source gives what an unbroken decode gives, however it is
// read: in order, the loop's start again (kept), and back and forth as the
// loop finder reads (Opus too, whose seeks are not exact).
TEST_F(DecodeTest, PcmSourceGivesTheUnbrokenDecode)
{
    const std::string wav = Source();
    for (const std::string name : {"p.opus", "p.ogg"}) {
        SCOPED_TRACE(name);
        const std::string out = mDir.File(name);
        if (name == "p.opus")
            RunTool({"opusenc", "--quiet", wav, out});
        else
            RunTool({"oggenc", "-Q", wav, "-o", out});
        const Bytes whole = DecodeAll(*TDecoder::Open(out, SampleType::Signed16));
        const uint64_t start = 20000, keep = 4000;
        TDecodedPcm pcm(TDecoder::Open(out, SampleType::Signed16), start, keep);
        ASSERT_EQ(pcm.Size(), whole.size());
        auto expect = [&](uint64_t iPos, size_t iCount) {
            Bytes part(iCount);
            pcm.Read(iPos, part.data(), iCount);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + long(iPos)))
                << iPos << " " << iCount;
        };
        expect(0, 50000 * 4);
        expect(start * 4, keep * 4 + 3); // kept, then a piece of a frame
        for (int i = 0; i < 30; ++i)
            expect(uint64_t(i * 7919 % 60000) * 4 + uint64_t(i % 3), 1000 + size_t(i) * 13);
    }
}

// FLAC keeps its width; lossy songs give 16 bits, or 24 or float when asked.
TEST_F(DecodeTest, GivesTheWidths)
{
    for (uint16_t bits : {uint16_t(8), uint16_t(24)}) {
        const std::string wav = Source(1, bits, 20000, "w" + std::to_string(bits) + ".wav");
        const std::string flac = wav + ".flac";
        RunTool({"flac", "-s", "-f", wav, "-o", flac});
        std::unique_ptr<TDecoder> decoder = TDecoder::Open(flac, SampleType::Float32);
        EXPECT_EQ(decoder->Info().mFormat.wBitsPerSample, bits);
        EXPECT_EQ(decoder->Info().mFormat.nBlockAlign, bits / 8);
        EXPECT_EQ(DecodeAll(*decoder), WavData(ReadFile(wav))) << bits;
    }
    const std::string ogg = mDir.File("w.ogg");
    RunTool({"oggenc", "-Q", Source(), "-o", ogg});
    const Bytes s16 = DecodeAll(*TDecoder::Open(ogg, SampleType::Signed16));
    const auto s24 = TDecoder::Open(ogg, SampleType::Signed24);
    const auto f32 = TDecoder::Open(ogg, SampleType::Float32);
    EXPECT_THROW(TDecoder::Open(ogg, SampleType::Signed32), std::logic_error);
    EXPECT_EQ(s24->Info().mFormat.wBitsPerSample, 24);
    EXPECT_EQ(s24->Info().mFormat.wFormatTag, 1);
    EXPECT_EQ(f32->Info().mFormat.wBitsPerSample, 32);
    EXPECT_EQ(f32->Info().mFormat.wFormatTag, 3);
    const Bytes b24 = DecodeAll(*s24), b32 = DecodeAll(*f32);
    ASSERT_EQ(b24.size(), s16.size() / 2 * 3);
    ASSERT_EQ(b32.size(), s16.size() * 2);
    int worst = 0;
    for (size_t i = 0; i < s16.size() / 2; ++i) {
        const int a = int16_t(s16[2 * i] | s16[2 * i + 1] << 8);
        const int b = int32_t(uint32_t(b24[3 * i] | b24[3 * i + 1] << 8 | b24[3 * i + 2] << 16) << 8) >> 16;
        float f;
        std::memcpy(&f, b32.data() + 4 * i, 4);
        worst = std::max({worst, std::abs(a - b), std::abs(a - int(std::lrint(f * 32768)))});
    }
    EXPECT_LE(worst, 1);
}

// Six channels come back in WAV order from Vorbis and Opus (Vorbis order
// inside); each channel keeps its own level.
TEST_F(DecodeTest, MapsChannelsBackToWavOrder)
{
    const std::string wav = Source(6, 16, 44100);
    const Bytes source = WavData(ReadFile(wav));
    for (const std::string name : {"m.ogg", "m.opus", "m.flac"}) {
        SCOPED_TRACE(name);
        const std::string out = mDir.File(name);
        if (name == "m.ogg")
            RunTool({"oggenc", "-Q", wav, "-o", out});
        else if (name == "m.opus")
            RunTool({"opusenc", "--quiet", wav, out});
        else
            RunTool({"flac", "-s", "-f", wav, "-o", out});
        std::unique_ptr<TDecoder> decoder = TDecoder::Open(out, SampleType::Signed16);
        EXPECT_EQ(decoder->Info().mFormat.wFormatTag, 0xFFFE);
        EXPECT_EQ(decoder->Info().mExtension.dwChannelMask, 0x3Fu);
        const Bytes pcm = DecodeAll(*decoder);
        for (int c = 0; c < 6; ++c) {
            const double want = Rms(source, 6, c), got = Rms(pcm, 6, c);
            // Levels a factor of 2 apart; Vorbis codes the LFE channel loosely.
            EXPECT_NEAR(got, want, want * 0.3) << "channel " << c;
        }
    }
}

// A FLAC file keeping a WAV file's smpl chunk: before the data dwEnd is the
// loop's last frame, after it the frame after the loop. TagList come first.
TEST_F(DecodeTest, ReadsAKeptSmplChunk)
{
    const Bytes pcm = SourcePcm(30000, 2);
    const Bytes fmt = Chunk("fmt ", FmtData(2, kRate, 16));
    const Bytes smpl = Chunk("smpl", SmplData({{1000, 20000}}));
    const Bytes data = Chunk("data", pcm);
    struct Case {
        const char* mName;
        Bytes mFile;
        std::vector<std::string> mTags;
        std::optional<LoopRegion> mLoop;
    };
    const std::vector<Case> cases = {
        {"before the data", Riff({fmt, smpl, data}), {}, LoopRegion{1000, 20001}},
        {"after the data", Riff({fmt, data, smpl}), {}, LoopRegion{1000, 20000}},
        {"tags win", Riff({fmt, smpl, data}), {"--set-tag=LOOPSTART=5", "--set-tag=LOOPLENGTH=10"},
         LoopRegion{5, 15}},
        {"none", Riff({fmt, data}), {}, std::nullopt},
        {"an end past the data ends with it",
         Riff({fmt, Chunk("smpl", SmplData({{1000, 0xFFFFFFFF}})), data}), {},
         LoopRegion{1000, 30000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        const std::string wav = mDir.File("k.wav"), flac = mDir.File("k.flac");
        WriteFile(wav, c.mFile);
        RunTool({"flac", "-s", "-f", "--keep-foreign-metadata", wav, "-o", flac});
        if (!c.mTags.empty()) {
            std::vector<std::string> args = {"metaflac"};
            args.insert(args.end(), c.mTags.begin(), c.mTags.end());
            args.push_back(flac);
            RunTool(args);
        }
        std::unique_ptr<TDecoder> decoder = TDecoder::Open(flac, SampleType::Signed16);
        EXPECT_EQ(decoder->Info().mLoop, c.mLoop);
        EXPECT_EQ(decoder->Info().mLoopProblem, "");
        EXPECT_EQ(DecodeAll(*decoder), pcm);
    }

    // A stream that says it holds more than 32-bit frame numbers reach: the
    // loop to its end is none (STREAMINFO's 36-bit count of samples patched).
    const std::string flac = mDir.File("k.flac");
    Bytes file = ReadFile(flac);
    uint64_t field = 0;
    for (int i = 0; i < 8; ++i)
        field = field << 8 | file[18 + size_t(i)];
    field = (field & ~((uint64_t(1) << 36) - 1)) | uint64_t(1) << 33;
    for (int i = 7; i >= 0; --i, field >>= 8)
        file[18 + size_t(i)] = uint8_t(field);
    WriteFile(flac, file);
    std::unique_ptr<TDecoder> decoder = TDecoder::Open(flac, SampleType::Signed16);
    EXPECT_EQ(decoder->Info().mFrames, uint64_t(1) << 33);
    EXPECT_EQ(decoder->Info().mLoop, std::nullopt);
    EXPECT_EQ(decoder->Info().mLoopProblem, "the kept smpl loop(1000, 4294967295) does not lie "
                                            "inside the song (8589934592 frames)");
}

// Bad loop tags leave a playable song without a loop and say why.
TEST_F(DecodeTest, BadTagsGiveNoLoopAndSayWhy)
{
    const std::string out = mDir.File("bad.ogg");
    RunTool({"oggenc", "-Q", "-c", "LOOPSTART=100", "-c", "LOOPLENGTH=999999", Source(), "-o", out});
    std::unique_ptr<TDecoder> decoder = TDecoder::Open(out, SampleType::Signed16);
    EXPECT_EQ(decoder->Info().mLoop, std::nullopt);
    EXPECT_EQ(decoder->Info().mLoopProblem, "LOOPLENGTH(999999) lies outside the song (66150 frames)");
    EXPECT_EQ(DecodeAll(*decoder).size(), size_t(kFrames) * 4);
}

// Cut, damaged and misnamed files: each fails alone, naming the file and
// the reason, also where the library would decode on.
// Opening from the headers gives what the full open gives, field for field,
// and the library opened at the first read decodes the same PCM: for the
// files of Debian's encoders and tag tools that open from their headers,
// and for those left to the library (an Opus of six channels, chained
// streams, a Vorbis stream starting at a later granule, a FLAC file that
// does not say its length, Ogg FLAC, an MP3 without a Xing header).
TEST_F(DecodeTest, HeadersGiveWhatTheFullOpenGives)
{
    const std::string wav = Source(), six = Source(6, 16, kFrames, "six.wav");
    const std::string mono = Source(1, 16, kFrames, "mono.wav");
    const std::string wide = Source(2, 24, kFrames / 3, "wide.wav");
    // Headers and one audio page that ends the stream.
    const std::string tiny = Source(2, 16, 700, "tiny.wav");
    auto make = [&](const std::string& iName, std::vector<std::string> iArgs) {
        const std::string out = mDir.File(iName);
        for (std::string& arg : iArgs)
            if (arg == "OUT")
                arg = out;
        RunTool(iArgs);
        return out;
    };
    // Each audio page's granule moved by iShift (from the page after
    // iHeaderPages on), as a stream cut out of a longer one has them.
    auto shifted = [&](const std::string& iFrom, const std::string& iName, size_t iHeaderPages,
                       int64_t iShift) {
        Bytes file = ReadFile(iFrom);
        for (size_t pos = 0, page = 0; pos + 27 <= file.size(); ++page) {
            uint8_t* head = file.data() + pos;
            size_t bytes = 27 + head[26];
            for (size_t i = 0; i < head[26]; ++i)
                bytes += head[27 + i];
            uint64_t granule = 0;
            std::memcpy(&granule, head + 6, 8);
            if (page >= iHeaderPages && granule != ~uint64_t(0)) {
                granule = uint64_t(std::max<int64_t>(0, int64_t(granule) + iShift));
                std::memcpy(head + 6, &granule, 8);
                std::memset(head + 22, 0, 4);
                const uint32_t crc = OggCrc(head, bytes);
                std::memcpy(head + 22, &crc, 4);
            }
            pos += bytes;
        }
        WriteFile(mDir.File(iName), file);
        return mDir.File(iName);
    };
    const std::string opus = make("h.opus", {"opusenc", "--quiet", "--comment", "LOOPSTART=4800",
                                             "--comment", "LOOPLENGTH=48000", wav, "OUT"});
    Bytes chained = ReadFile(opus);
    Append(chained, ReadFile(make("hs.opus", {"opusenc", "--quiet",
                                              Source(2, 16, kFrames / 3, "short.wav"), "OUT"})));
    WriteFile(mDir.File("chain.opus"), chained);
    const std::string ogg = make("h.ogg", {"oggenc", "-Q", "-c", "LOOPSTART=10", "-c",
                                           "LOOPLENGTH=30000", wav, "-o", "OUT"});
    const std::string flac = make("h.flac", {"flac", "-s", "-f", wav, "-o", "OUT"});
    // STREAMINFO's count of samples set to 0: not known.
    Bytes unknown = ReadFile(flac);
    unknown[21] &= 0xF0;
    std::memset(unknown.data() + 22, 0, 4);
    WriteFile(mDir.File("unknown.flac"), unknown);
    const std::string smpl = mDir.File("smpl.wav");
    WriteFile(smpl, Riff({Chunk("fmt ", FmtData(2, kRate, 16)), Chunk("data", SourcePcm(9000, 2)),
                          Chunk("smpl", SmplData({{100, 8000}}))}));
    const std::string tagged = make("hm.flac", {"flac", "-s", "-f", wav, "-o", "OUT"});
    RunTool({"metaflac", "--set-tag=LOOP_START=7", "--set-tag=LOOP_END=7000", tagged});
    // LAME's padding set to 100, within libmpg123's own delay: it then cuts
    // nothing more at the end.
    const std::string mp3 = make("h.mp3", {"lame", "--quiet", "--tv", "TXXX=LOOPSTART=100",
                                           "--tv", "TXXX=LOOPEND=50000", wav, "OUT"});
    Bytes padded = ReadFile(mp3);
    const auto info = std::search(padded.begin(), padded.end(), "Info", "Info" + 4);
    ASSERT_NE(info, padded.end());
    const size_t lame = size_t(info - padded.begin()) + 8 + 4 + 4 + 100 + 4; // all four fields
    ASSERT_EQ(padded[lame - 100 - 4 - 4 - 4 - 1], 0x0F);
    padded[lame + 22] = uint8_t((padded[lame + 22] & 0xF0) | (100 >> 8));
    padded[lame + 23] = 100 & 0xFF;
    WriteFile(mDir.File("hp.mp3"), padded);
    struct Case {
        std::string mFile;
        bool mFromHeaders; // else the library opens it at once
    };
    const std::vector<Case> cases = {
        {opus, true},
        {make("hf.opus", {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libopus", "-metadata",
                          "LOOPSTART=100", "-metadata", "LOOPEND=9000", "OUT"}),
         true},
        {make("hm.opus", {"opusenc", "--quiet", mono, "OUT"}), true},
        {make("h6.opus", {"opusenc", "--quiet", six, "OUT"}), false},
        // opusfile takes a later first granule as the stream's first frame.
        {shifted(opus, "late.opus", 2, 960), false},
        {mDir.File("chain.opus"), false},
        {ogg, true},
        {make("hq.ogg", {"oggenc", "-Q", "-q", "-1", mono, "-o", "OUT"}), true},
        {make("h6.ogg", {"oggenc", "-Q", six, "-o", "OUT"}), true},
        {make("ht.ogg", {"oggenc", "-Q", tiny, "-o", "OUT"}), true},
        {make("hf.ogg", {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "vorbis", "-strict",
                         "-2", "OUT"}),
         true},
        // The first page's granule below what its packets count: no offset.
        {shifted(ogg, "early.ogg", 2, -300), true},
        // Above it: the offset depends on the modes, which read two ways here.
        {shifted(ogg, "late.ogg", 2, 5000), false},
        {flac, true},
        {tagged, true},
        {make("h24.flac", {"flac", "-s", "-f", wide, "-o", "OUT"}), true},
        {make("hk.flac", {"flac", "-s", "-f", "--keep-foreign-metadata", smpl, "-o", "OUT"}), true},
        {mDir.File("unknown.flac"), false},
        {make("h.oga", {"flac", "-s", "-f", "--ogg", wav, "-o", "OUT"}), false},
        {mp3, true},
        {mDir.File("hp.mp3"), true},
        {make("hv.mp3", {"lame", "--quiet", "-V", "2", mono, "OUT"}), true},
        {make("hl.mp3", {"lame", "--quiet", "--resample", "8", tiny, "OUT"}), true},
        {make("hn.mp3", {"lame", "--quiet", "-t", wav, "OUT"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mFile);
        const auto light = TDecoder::Open(c.mFile, SampleType::Signed16, OpenDepth::Headers);
        const auto full = TDecoder::Open(c.mFile, SampleType::Signed16, OpenDepth::Full);
        EXPECT_EQ(light->LibraryOpen(), !c.mFromHeaders);
        ASSERT_TRUE(full->LibraryOpen());
        const DecodedInfo& a = light->Info();
        const DecodedInfo& b = full->Info();
        EXPECT_EQ(a.mKind, b.mKind);
        EXPECT_EQ(std::memcmp(&a.mFormat, &b.mFormat, sizeof a.mFormat), 0);
        EXPECT_EQ(std::memcmp(&a.mExtension, &b.mExtension, sizeof a.mExtension), 0);
        EXPECT_EQ(a.mFrames, b.mFrames);
        EXPECT_EQ(a.mLoop, b.mLoop);
        EXPECT_EQ(a.mLoopProblem, b.mLoopProblem);
        // The library opening at the first read agrees, and decodes it all.
        EXPECT_EQ(DecodeAll(*light), DecodeAll(*full));
    }
}

// A cut file fails at its first read, not only where it ends: an export
// reads no further than it needs. A FLAC file whose header does not say its
// length (flac writing to a pipe) is counted and decodes whole.
TEST_F(DecodeTest, CutFilesFailAtTheFirstRead)
{
    const std::string wav = Source();
    const std::string flac = mDir.File("c.flac"), mp3 = mDir.File("c.mp3");
    RunTool({"flac", "-s", "-f", wav, "-o", flac});
    RunTool({"lame", "--quiet", wav, mp3});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {flac, "Can't decode FLAC file(PATH): the stream is cut or damaged (it ends before the 66150 frames "
               "its header counts)."},
        {mp3, "Can't decode MP3 file(PATH): the stream is cut or damaged (53 of the 59 MPEG frames its "
              "header counts)."},
    };
    for (const auto& [source, message] : cases) {
        SCOPED_TRACE(source);
        Bytes file = ReadFile(source);
        file.resize(file.size() * 9 / 10);
        const std::string path = mDir.File("cut");
        WriteFile(path, file);
        std::unique_ptr<TDecoder> decoder = TDecoder::Open(path, SampleType::Signed16);
        uint8_t pcm[400];
        const std::string expected =
            message.substr(0, message.find("PATH")) + path + message.substr(message.find("PATH") + 4);
        EXPECT_THROW_MSG(decoder->Read(pcm, 100), WavException, expected);
    }

    Bytes file = ReadFile(flac);
    // STREAMINFO's total samples: the low 4 bits of byte 13 and bytes 14 to 17.
    file[8 + 13] &= 0xF0;
    std::memset(file.data() + 8 + 14, 0, 4);
    const std::string unsized = mDir.File("unsized.flac");
    WriteFile(unsized, file);
    std::unique_ptr<TDecoder> decoder = TDecoder::Open(unsized, SampleType::Signed16);
    EXPECT_EQ(decoder->Info().mFrames, kFrames);
    EXPECT_TRUE(DecodeAll(*decoder) == WavData(ReadFile(wav)));
}

// The Ogg CRC of any length and start value (eight bytes a step, then one
// at a time) is the one a bit at a time gives.
TEST(OggCrcTest, IsTheBitwiseOne)
{
    auto bitwise = [](const uint8_t* iData, size_t iCount, uint32_t iCrc) {
        for (size_t i = 0; i < iCount; ++i) {
            iCrc ^= uint32_t(iData[i]) << 24;
            for (int bit = 0; bit < 8; ++bit)
                iCrc = (iCrc & 0x80000000u) ? (iCrc << 1) ^ 0x04C11DB7u : iCrc << 1;
        }
        return iCrc;
    };
    Bytes data(70000);
    uint32_t seed = 3;
    for (uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = uint8_t(seed >> 24);
    }
    for (size_t count : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(63), size_t(64),
                         size_t(65), size_t(127), size_t(1000), size_t(4097), data.size()})
        for (uint32_t start : {0u, 0xDEADBEEFu}) {
            SCOPED_TRACE(count);
            EXPECT_EQ(OggCrc(data.data() + 1, count - (count == data.size()), start),
                      bitwise(data.data() + 1, count - (count == data.size()), start));
        }
}

TEST_F(DecodeTest, RefusesCutAndDamagedStreams)
{
    const std::string wav = Source();
    const std::string ogg = mDir.File("d.ogg"), opus = mDir.File("d.opus"),
                      flac = mDir.File("d.flac"), mp3 = mDir.File("d.mp3"),
                      oggFlac = mDir.File("d.oga");
    RunTool({"oggenc", "-Q", wav, "-o", ogg});
    RunTool({"flac", "-s", "-f", "--ogg", wav, "-o", oggFlac});
    RunTool({"opusenc", "--quiet", wav, opus});
    RunTool({"flac", "-s", "-f", wav, "-o", flac});
    RunTool({"lame", "--quiet", wav, mp3});
    // The offset of the last "OggS" in the file: the last page's start.
    auto lastPage = [](const Bytes& iFile) {
        for (size_t pos = iFile.size() - 4; pos-- > 0;)
            if (std::memcmp(iFile.data() + pos, "OggS", 4) == 0)
                return pos;
        return size_t(0);
    };
    // Where the file's page iIndex starts, and its size.
    auto page = [](const Bytes& iFile, size_t iIndex) {
        size_t pos = 0, bytes = 0;
        for (size_t index = 0; index <= iIndex; ++index) {
            pos += bytes;
            bytes = 27 + iFile[pos + 26];
            for (size_t i = 0; i < iFile[pos + 26]; ++i)
                bytes += iFile[pos + 27 + i];
        }
        return std::pair{pos, bytes};
    };
    // A byte of the body of page iIndex flipped, so that its CRC fails.
    auto damagePage = [&](Bytes& b, size_t iIndex) {
        const size_t pos = page(b, iIndex).first;
        b[pos + 27 + b[pos + 26] + 10] ^= 0x40;
    };
    struct Case {
        const char* mName;
        std::string mSource;
        std::function<void(Bytes&)> mDamage;
        std::string mMessage; // the reason, after "Can't decode KIND file(PATH): "
        const char* mKind;
    };
    const std::vector<Case> cases = {
        {"Vorbis cut mid-page", ogg, [](Bytes& b) { b.resize(b.size() * 6 / 10); },
         "the stream is cut (bytes after its last whole page)", "Ogg Vorbis"},
        {"Vorbis cut at a page", ogg, [&](Bytes& b) { b.resize(lastPage(b)); },
         "the stream is cut (its last page does not end it)", "Ogg Vorbis"},
        {"Vorbis page damaged", ogg, [](Bytes& b) { b[b.size() / 2] ^= 0x55; },
         "the stream has a gap (a page is missing or damaged)", "Ogg Vorbis"},
        {"Opus cut mid-page", opus, [](Bytes& b) { b.resize(b.size() / 2); },
         "the stream is cut (bytes after its last whole page)", "Opus"},
        {"Opus cut at a page", opus, [&](Bytes& b) { b.resize(lastPage(b)); },
         "the stream is cut (its last page does not end it)", "Opus"},
        // opusfile takes the stream to start at the next whole page.
        {"Opus first audio page damaged", opus, [&](Bytes& b) { damagePage(b, 2); },
         "the stream has a gap (a page is missing or damaged)", "Opus"},
        // libFLAC's Ogg layer decodes on over the hole.
        {"Ogg FLAC page damaged", oggFlac, [&](Bytes& b) { damagePage(b, 5); },
         "the stream has a gap (a page is missing or damaged)", "Ogg FLAC"},
        {"Vorbis page missing", ogg, [&](Bytes& b) {
             const auto [pos, bytes] = page(b, 2);
             b.erase(b.begin() + ptrdiff_t(pos), b.begin() + ptrdiff_t(pos + bytes));
         },
         "the stream has a gap (a page is missing or damaged)", "Ogg Vorbis"},
        // libvorbisfile decodes the first and drops the second.
        {"Vorbis chained to itself", ogg, [](Bytes& b) { Append(b, Bytes(b)); },
         "its chained streams share a serial number", "Ogg Vorbis"},
        {"FLAC cut", flac, [](Bytes& b) { b.resize(b.size() / 2); }, "the stream is cut", "FLAC"},
        {"FLAC damaged", flac, [](Bytes& b) { b[b.size() / 2] ^= 0x55; }, "damaged stream", "FLAC"},
        {"MP3 cut", mp3, [](Bytes& b) { b.resize(b.size() / 2); }, "the stream is cut", "MP3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        Bytes file = ReadFile(c.mSource);
        c.mDamage(file);
        const std::string path = mDir.File("damaged");
        WriteFile(path, file);
        const Thrown thrown = CatchThrown<WavException>([&] {
            std::unique_ptr<TDecoder> decoder = TDecoder::Open(path, SampleType::Signed16);
            DecodeAll(*decoder);
        });
        EXPECT_EQ(thrown.mKind, Thrown::kExpected) << thrown.mMessage;
        const std::string head = std::string("Can't decode ") + c.mKind + " file(" + path + "): ";
        EXPECT_EQ(thrown.mMessage.substr(0, head.size() + c.mMessage.size()), head + c.mMessage);
    }

    // Read by what it is, whatever the name says; refused by name when it is
    // none of the kinds.
    const std::string lying = mDir.File("ogg.mp3");
    WriteFile(lying, ReadFile(ogg));
    EXPECT_EQ(TDecoder::Open(lying, SampleType::Signed16)->Info().mKind, CodedKind::Vorbis);
    // A FLAC stream after an ID3v2 tag larger than the head first read.
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0x60, 0, 0}; // 1.5 MiB of padding
    tagged.resize(10 + (0x60 << 14));
    Append(tagged, ReadFile(flac));
    const std::string id3 = mDir.File("id3.flac");
    WriteFile(id3, tagged);
    EXPECT_EQ(TDecoder::Open(id3, SampleType::Signed16)->Info().mKind, CodedKind::Flac);
    const std::string text = mDir.File("text.ogg");
    WriteFile(text, Bytes(5000, 'x'));
    EXPECT_THROW_MSG(TDecoder::Open(text, SampleType::Signed16), WavException,
                     "Can't decode file(" + text +
                         "): not a FLAC, Ogg Vorbis, Opus or MP3 stream.");
    EXPECT_THROW_MSG(TDecoder::Open(mDir.File("none.flac"), SampleType::Signed16), WavException,
                     "Can't open file(" + mDir.File("none.flac") + ").");
}

} // namespace
