// Coded songs through the exporter: listed, exported in each mode and read
// back, with the PCM that Debian's own decoders give; bad tags, damaged and
// misnamed files.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/CliRun.h"
#include "support/Process.h"
#include "support/ReferenceExport.h"
#include "support/TestFiles.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 88200;

Bytes SourcePcm()
{
    uint32_t seed = 3;
    return Pcm16(kFrames, 2, [&](uint32_t f, int c) {
        seed = seed * 1103515245u + 12345u;
        return int(9000 * std::sin(2 * M_PI * (200.0 + 90 * c) * f / kRate)) + int(seed >> 25) - 64;
    });
}

// The data chunk of a WAV file, and its fmt chunk's data.
Bytes Chunk(const Bytes& iFile, const char* iId)
{
    for (size_t pos = 12; pos + 8 <= iFile.size();) {
        uint32_t size;
        std::memcpy(&size, iFile.data() + pos + 4, 4);
        if (std::memcmp(iFile.data() + pos, iId, 4) == 0)
            return Bytes(iFile.begin() + long(pos + 8),
                         iFile.begin() + long(std::min<size_t>(iFile.size(), pos + 8 + size)));
        pos += 8 + size + (size & 1);
    }
    return {};
}

class CliDecodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mWav = mDir.File("source.wav");
        WriteFile(mWav, Song(2, kRate, 16, SourcePcm()));
        mOut = mDir.File("out");
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
    }
    void Tool(const std::vector<std::string>& iArgs)
    {
        ASSERT_EQ(RunProgram(iArgs), 0) << iArgs[0];
    }
    TempDir mDir;
    std::string mWav, mOut;
};

// Each kind with its loop tags, exported looped and faded: the bytes the
// export rule gives for the PCM that Debian's decoder writes.
TEST_F(CliDecodeTest, ExportsEachKindFromTheDecodedPcm)
{
    struct Case {
        const char* mName;
        std::string mFile;
        std::vector<std::string> mMake;      // SRC and OUT stand for the paths
        std::vector<std::string> mReference; // writes REF from OUT; empty: the source's PCM
        uint32_t mRate, mStart, mEnd;
        int mTolerance; // in 16-bit steps; 0: byte for byte
    };
    const std::vector<Case> cases = {
        {"FLAC", "song.flac",
         {"flac", "-s", "-f", "SRC", "-o", "OUT", "-T", "LOOPSTART=500", "-T", "LOOPLENGTH=30000"},
         {}, kRate, 500, 30500, 0},
        {"Ogg Vorbis", "song.ogg", {"oggenc", "-Q", "-c", "LOOPSTART=10000", "-c", "LOOPEND=70000", "SRC", "-o", "OUT"},
         {"oggdec", "-Q", "OUT", "-o", "REF"}, kRate, 10000, 70001, 0},
        {"MP3", "song.mp3", {"lame", "--quiet", "--tv", "TXXX=LOOP_START=2000", "--tv", "TXXX=LOOP_END=49999", "SRC", "OUT"},
         {"mpg123", "-q", "-w", "REF", "OUT"}, kRate, 2000, 50000, 0},
        {"Opus", "song.opus", {"opusenc", "--quiet", "--comment", "LOOPSTART=4800", "--comment", "LOOPLENGTH=48000", "SRC", "OUT"},
         {"opusdec", "--quiet", "--rate", "48000", "--no-dither", "OUT", "REF"}, 48000, 4800, 52800, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        const std::string file = mDir.File(c.mFile), ref = mDir.File("ref.wav");
        auto fill = [&](std::vector<std::string> iArgs) {
            for (std::string& arg : iArgs)
                arg = arg == "SRC" ? mWav : arg == "OUT" ? file : arg == "REF" ? ref : arg;
            return iArgs;
        };
        Tool(fill(c.mMake));
        Bytes pcm = SourcePcm();
        if (!c.mReference.empty()) {
            Tool(fill(c.mReference));
            pcm = Chunk(ReadFile(ref), "data");
        }
        const CliRun list = Cli({"--list", file});
        EXPECT_EQ(list.out, "song.wav\t" + file + "\t0\t" + std::to_string(pcm.size()) + "\t1\t" +
                                std::to_string(c.mStart) + "\t" + std::to_string(c.mEnd) + "\n");
        const CliRun run = Cli({"-o", mOut, file});
        ASSERT_EQ(run.status, 0) << run.err;
        RefSong song;
        song.mFmt = FmtData(2, c.mRate, 16);
        song.mFmt.resize(18); // with cbSize, as outputs carry it
        song.mPcm = pcm;
        song.mChannels = 2;
        song.mRate = c.mRate;
        song.mIsLoop = true;
        song.mStart = c.mStart;
        song.mEnd = c.mEnd;
        const Bytes expected = ReferenceExport(song, 2, 3.2);
        const Bytes out = ReadFile(mOut + "/song.wav");
        if (c.mTolerance == 0) {
            EXPECT_EQ(out, expected);
            continue;
        }
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_EQ(Chunk(out, "fmt "), Chunk(expected, "fmt "));
        const Bytes a = Chunk(out, "data"), b = Chunk(expected, "data");
        int worst = 0;
        for (size_t i = 0; i + 1 < a.size(); i += 2)
            worst = std::max(worst, std::abs(int16_t(a[i] | a[i + 1] << 8) - int16_t(b[i] | b[i + 1] << 8)));
        EXPECT_LE(worst, c.mTolerance);
    }
}

// What this program writes in tags mode reads back with the same loop
// (Opus: in 48 kHz frames); FLAC and WAV with the same PCM, so their plain
// exports equal the source's byte for byte.
TEST_F(CliDecodeTest, TagsOutputsReadBackWithTheirLoop)
{
    const std::string looping = mDir.File("loop.wav");
    WriteFile(looping, Song(2, kRate, 16, SourcePcm(), {{22050, 66150}}));
    const std::string plain = mDir.File("plain");
    ASSERT_EQ(::mkdir(plain.c_str(), 0777), 0);
    ASSERT_EQ(Cli({"-o", plain, looping}).status, 0);
    struct Case {
        const char* mFormat;
        const char* mFile;
        uint32_t mStart, mEnd;
        bool mSamePcm;
    };
    for (const Case& c : {Case{"flac", "loop.flac", 22050, 66150, true},
                          Case{"wav", "loop.wav", 22050, 66150, true},
                          Case{"vorbis", "loop.ogg", 22050, 66150, false},
                          Case{"opus", "loop.opus", 24000, 72000, false}}) {
        SCOPED_TRACE(c.mFormat);
        const std::string tags = mDir.File(std::string("tags-") + c.mFormat);
        ASSERT_EQ(::mkdir(tags.c_str(), 0777), 0);
        const CliRun made = Cli({"--format", c.mFormat, "--mode", "tags", "-o", tags, looping});
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string file = tags + "/" + c.mFile;
        const CliRun list = Cli({"--list", file});
        ASSERT_EQ(list.status, 0) << list.out;
        std::istringstream row(list.out);
        std::string name, path, offset, bytes, loops, start, end;
        std::getline(row, name, '\t');
        std::getline(row, path, '\t');
        row >> offset >> bytes >> loops >> start >> end;
        EXPECT_EQ(loops, "1");
        EXPECT_EQ(start, std::to_string(c.mStart));
        EXPECT_EQ(end, std::to_string(c.mEnd));
        if (!c.mSamePcm)
            continue;
        const std::string again = mDir.File(std::string("again-") + c.mFormat);
        ASSERT_EQ(::mkdir(again.c_str(), 0777), 0);
        ASSERT_EQ(Cli({"-o", again, file}).status, 0);
        EXPECT_EQ(ReadFile(again + "/loop.wav"), ReadFile(plain + "/loop.wav"));
    }
}

// An Opus song written to another format reads a body too long to hold
// (over 10 s) again from the loop's start, where opusfile's seek is not
// exact: the output holds the PCM of one unbroken decode, as the WAV output
// does. A damaged page after the loop fails the song with no output left.
TEST_F(CliDecodeTest, OpusReadAgainGivesTheUnbrokenDecode)
{
    // 30 s, so that opusfile's look at the stream's end stays far from the damage.
    const std::string source = mDir.File("long.wav");
    Bytes thirty;
    for (int i = 0; i < 15; ++i)
        Append(thirty, SourcePcm());
    WriteFile(source, Song(2, kRate, 16, thirty));
    const std::string song = mDir.File("tune.opus");
    Tool({"opusenc", "--quiet", "--comment", "LOOPSTART=4800", "--comment", "LOOPLENGTH=600000",
          source, song});
    const std::string wav = mDir.File("wav"), flac = mDir.File("flac");
    ASSERT_EQ(::mkdir(wav.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(flac.c_str(), 0777), 0);
    CliRun run = Cli({"-o", wav, song});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Cli({"--format", "flac", "-o", flac, song});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string decoded = mDir.File("decoded.wav");
    Tool({"flac", "-s", "-d", "-f", flac + "/tune.flac", "-o", decoded});
    const Bytes pcm = Chunk(ReadFile(wav + "/tune.wav"), "data");
    ASSERT_EQ(pcm.size(), size_t(4800 + 2 * 600000 + 153600) * 4);
    EXPECT_TRUE(Chunk(ReadFile(decoded), "data") == pcm) << "the FLAC output's PCM differs";

    // A byte of a page well after the loop's end (frame 604800 of 1440000):
    // the page check finds it before any output, whatever the output reads.
    Bytes bytes = ReadFile(song);
    bytes[bytes.size() * 7 / 10] ^= 0x40;
    const std::string damaged = mDir.File("damaged.opus");
    WriteFile(damaged, bytes);
    for (const char* format : {"wav", "flac"}) {
        run = Cli({"--format", format, "-o", std::string(format) == "wav" ? wav : flac, damaged});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error!\nCan't decode Opus file(" + damaged +
                               "): the stream has a gap (a page is missing or damaged).\n");
    }
    EXPECT_EQ(ListFolder(wav), std::vector<std::string>{"tune.wav"});
    EXPECT_EQ(ListFolder(flac), std::vector<std::string>{"tune.flac"});

    // The disk fills while the PCM goes to the scratch file (5.76 MB): the
    // song fails by name, its last output kept.
    const Bytes before = ReadFile(flac + "/tune.flac");
    const rlim_t limit = before.size() + (1 << 20);
    ASSERT_LT(limit, 1440000u * 4);
    struct rlimit kept {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
    struct rlimit small = kept;
    small.rlim_cur = limit;
    void (*signalWas)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    run = Cli({"--format", "flac", "-o", flac, song});
    ::setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, signalWas);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error!\nCan't write the decoded song(" + song + ") to a scratch file.\n");
    EXPECT_EQ(ListFolder(flac), std::vector<std::string>{"tune.flac"});
    EXPECT_TRUE(ReadFile(flac + "/tune.flac") == before);
}

// A coded song goes out in every format and mode; what tags mode writes
// keeps its loop, and a split gives the intro and the body.
TEST_F(CliDecodeTest, ExportsInEveryFormatAndMode)
{
    const std::string song = mDir.File("tune.ogg");
    Tool({"oggenc", "-Q", "-c", "LOOPSTART=4410", "-c", "LOOPLENGTH=44100", mWav, "-o", song});
    struct Case {
        const char* mFormat;
        const char* mMode;
        std::vector<std::string> mFiles;
    };
    const std::vector<Case> cases = {
        {"wav", "out", {"tune.wav"}},       {"flac", "out", {"tune.flac"}},
        {"opus", "out", {"tune.opus"}},     {"vorbis", "out", {"tune.ogg"}},
        {"mp3", "out", {"tune.mp3"}},       {"wav", "tags", {"tune.wav"}},
        {"flac", "tags", {"tune.flac"}},    {"opus", "tags", {"tune.opus"}},
        {"vorbis", "tags", {"tune.ogg"}},   {"wav", "split", {"tune-intro.wav", "tune-loop.wav"}},
        {"flac", "split", {"tune-intro.flac", "tune-loop.flac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mFormat) + " " + c.mMode);
        const std::string folder = mDir.File(std::string(c.mFormat) + "-" + c.mMode);
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        const CliRun run = Cli({"--format", c.mFormat, "--mode", c.mMode, "-o", folder, song});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ListFolder(folder), c.mFiles);
        const std::string first = folder + "/" + c.mFiles.front();
        const CliRun list = Cli({"--list", first});
        ASSERT_EQ(list.status, 0) << list.out;
        std::istringstream row(list.out);
        std::string name, path, offset, bytes, loops, start, end;
        std::getline(row, name, '\t');
        std::getline(row, path, '\t');
        row >> offset >> bytes >> loops >> start >> end;
        const std::string mode = c.mMode;
        if (mode == "tags") {
            const bool opus = std::string(c.mFormat) == "opus";
            EXPECT_EQ(loops + " " + start + " " + end, opus ? "1 4800 52800" : "1 4410 48510");
        } else if (mode == "split" || std::string(c.mFormat) == "wav") {
            // The intro's frames, or intro, two bodies and the 3.2 s fade.
            EXPECT_EQ(bytes, std::to_string(4 * (mode == "split" ? 4410 : 4410 + 2 * 44100 + 141120)));
        }
    }
}

// Bad loop tags: the song exports whole, a line names the tag, exit 0.
// A damaged song fails alone; a file is read by what it holds.
TEST_F(CliDecodeTest, BadTagsDamagedAndMisnamedFiles)
{
    const std::string bad = mDir.File("bad.ogg");
    Tool({"oggenc", "-Q", "-c", "LOOPSTART=x1", "-c", "LOOPLENGTH=100", mWav, "-o", bad});
    CliRun run = Cli({"-o", mOut, bad});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(" saving bad.wav...\n no loop: LOOPSTART(x1) is not a whole number.\n  done.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Chunk(ReadFile(mOut + "/bad.wav"), "data").size(), size_t(kFrames) * 4);
    run = Cli({"--list", bad});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "bad.wav\t" + bad + "\t0\t352800\t0\t0\t0\n");
    EXPECT_EQ(run.err, "bad.wav: no loop: LOOPSTART(x1) is not a whole number.\n");

    // An Ogg file named .mp3, cut short and whole; a WAV file named .flac.
    const std::string whole = mDir.File("whole.mp3"), cut = mDir.File("cut.opus"),
                      wav = mDir.File("riff.flac");
    Tool({"oggenc", "-Q", mWav, "-o", whole});
    Tool({"opusenc", "--quiet", mWav, cut});
    Bytes bytes = ReadFile(cut);
    bytes.resize(bytes.size() - 100);
    WriteFile(cut, bytes);
    WriteFile(wav, ReadFile(mWav));
    run = Cli({"-o", mOut, cut, whole, wav});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error!\nCan't decode Opus file(" + cut +
                           "): the stream is cut (bytes after its last whole page).\n");
    EXPECT_NE(run.out.find(" saving whole.wav...\n  done.\n saving riff.wav...\n  done.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Chunk(ReadFile(mOut + "/riff.wav"), "data"), SourcePcm());
    EXPECT_FALSE(FileExists(mOut + "/cut.wav"));

    // Wider lossy PCM when asked.
    run = Cli({"--decode-bits", "24", "-o", mOut, whole});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes fmt24 = FmtData(2, kRate, 24);
    fmt24.resize(18);
    EXPECT_EQ(Chunk(ReadFile(mOut + "/whole.wav"), "fmt "), fmt24);
    EXPECT_EQ(Cli({"--decode-bits", "20", whole}).status, 2);
}

// A song that fails in the middle of the seam search (at its first read) gives
// its row, and the search lets go of what it holds.
TEST_F(CliDecodeTest, RefineLoopOfACutFileGivesItsRow)
{
    const std::string cut = mDir.File("cut.flac");
    Tool({"flac", "-s", "-f", mWav, "-o", cut});
    Bytes bytes = ReadFile(cut);
    bytes.resize(bytes.size() - 300);
    WriteFile(cut, bytes);
    const CliRun run = Cli({"--refine-loop", "--loop", "20000:60000", cut});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "cut.wav\t" + cut + "\t0\tCan't decode FLAC file(" + cut +
                           "): the stream is cut or damaged (it ends before the 88200 frames its header "
                           "counts).\n");
}

} // namespace
