/*
 * Tests reading a song from a RIFF WAVE file, the rule that decides whether its loop counts, and
 * writing it back with repeated loop bodies and a fade. Inputs are built in memory as chunks,
 * written to a temporary folder and loaded at an offset; a fixture helper chains load and save and
 * hands back the output bytes. Expected output has one layout: a 46-byte header, intro, loop
 * bodies, fade, and a pad byte if the data size is odd. Later tests feed the same export from PCM
 * assigned directly, and check the texts of many error kinds.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "support/ExpectThrow.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

using Loops = std::vector<std::pair<uint32_t, uint32_t>>;

// Returns the message of the WavException that loading iPath throws, or an empty string when the
// load succeeds. After a failure it also checks that no PCM and no loop remain, so the failing
// cases in the tables below cover that too.
std::string LoadError(const std::string& iPath, int32_t iOffset = 0)
{
    TWav wav;
    const std::string message = ThrownMessage<WavException>([&] { wav.Load(iPath, iOffset); });
    if (!message.empty()) {
        EXPECT_FALSE(wav.PcmInMemory()) << "a failed load leaves the song empty";
        EXPECT_FALSE(wav.IsLoop());
        EXPECT_EQ(wav.GetLoopNum(), 0u);
    }
    return message;
}

Bytes Le16Samples(const std::vector<int16_t>& iSamples)
{
    Bytes out;
    for (int16_t sample : iSamples)
        PutLe16(out, uint16_t(sample));
    return out;
}

// Reads a little-endian 32-bit field. In the exported header, position 4 holds the RIFF size and
// position 42 the data size, right before the samples at 46. Each byte is widened first, as
// shifting a promoted int by 24 could reach its sign bit. iPos + 3 must lie inside iBytes.
uint32_t Le32At(const Bytes& iBytes, size_t iPos)
{
    return uint32_t(iBytes[iPos]) | uint32_t(iBytes[iPos + 1]) << 8 |
           uint32_t(iBytes[iPos + 2]) << 16 | uint32_t(iBytes[iPos + 3]) << 24;
}

class WavTest : public ::testing::Test {
protected:
    std::string Write(const std::string& iName, const Bytes& iBytes)
    {
        std::string path = mDir.File(iName);
        WriteFile(path, iBytes);
        return path;
    }
    // Loads the song file and saves it; returns the output's bytes.
    Bytes Export(const Bytes& iSong, int32_t iLoopNum, double iFadeTime)
    {
        // The names in.wav and out.wav are fixed, so a second call in one test replaces the files
        // of the first.
        TWav wav;
        wav.Load(Write("in.wav", iSong), 0);
        std::string out = mDir.File("out.wav");
        WriteWav(wav, out, iLoopNum, iFadeTime);
        return ReadFile(out);
    }
    TempDir mDir;
};

TEST_F(WavTest, PlainSongLoadsWithoutLoop)
{
    Bytes pcm = Pattern(1001);
    TWav wav;
    wav.Load(Write("plain.wav", Song(1, 8000, 8, pcm)), 0);
    EXPECT_FALSE(wav.IsLoop());
    EXPECT_EQ(wav.DataBytes(), 1001u);
    EXPECT_EQ(Bytes(wav.PcmInMemory(), wav.PcmInMemory() + wav.DataBytes()), pcm);
    EXPECT_EQ(wav.Format().nSamplesPerSec, 8000u);
    EXPECT_EQ(wav.GetLoopNum(), 0u);
    EXPECT_THROW_MSG(wav.GetLoop(0), WavException, "Out of loop range(0).");
    // The index is signed: -1 must be refused and printed as -1, not as a large unsigned number.
    EXPECT_THROW_MSG(wav.GetLoop(-1), WavException, "Out of loop range(-1).");
}

TEST_F(WavTest, LoopingSongGivesItsRecords)
{
    TWav wav;
    // Frames are 4 bytes here, so the first record gives 3000 x 4 = 12000 intro bytes and (9000 -
    // 3000) x 4 = 24000 loop bytes. The second record, 5 to 6, is handed out by GetLoop but does
    // not affect these sizes.
    wav.Load(Write("loop.wav", Song(2, 44100, 16, Pattern(40000), {{3000, 9000}, {5, 6}})), 0);
    ASSERT_TRUE(wav.IsLoop());
    EXPECT_EQ(wav.GetLoopNum(), 2u);
    EXPECT_EQ(wav.GetLoop(0).dwStart, 3000u);
    EXPECT_EQ(wav.GetLoop(0).dwEnd, 9000u);
    EXPECT_EQ(wav.GetLoop(1).dwEnd, 6u);
    EXPECT_THROW_MSG(wav.GetLoop(2), WavException, "Out of loop range(2).");
    EXPECT_EQ(wav.IntroBytes(), 12000u);
    EXPECT_EQ(wav.LoopBytes(), 24000u);
}

TEST_F(WavTest, StreamAtOffsetLoadsAsAlone)
{
    Bytes song = Song(1, 22050, 16, Pattern(5000), {{2100, 2400}});
    // 777 bytes of other data stand before the song and 33 behind it, so chunk positions must
    // count from the given offset, an odd one at that.
    Bytes container = Pattern(777, 9);
    Append(container, song);
    Append(container, Pattern(33, 3));
    TWav alone, inside;
    alone.Load(Write("alone.wav", song), 0);
    inside.Load(Write("container.bin", container), 777);
    EXPECT_EQ(inside.DataBytes(), alone.DataBytes());
    EXPECT_EQ(std::memcmp(inside.PcmInMemory(), alone.PcmInMemory(), alone.DataBytes()), 0);
    EXPECT_EQ(inside.IsLoop(), alone.IsLoop());
    EXPECT_EQ(inside.GetLoop(0).dwStart, 2100u);
}

TEST_F(WavTest, FmtChunkSizes)
{
    // 16 bytes leave cbSize at 0; a longer chunk keeps its first 18 bytes.
    Bytes fmt16 = FmtData(2, 44100, 16);
    Bytes fmt22 = fmt16;
    // 16 + 2 + 4 = 22 bytes of chunk data: cbSize, then four bytes past the first 18 that the
    // reader must skip to find the data chunk.
    PutLe16(fmt22, 0x1234); // cbSize
    Append(fmt22, {1, 2, 3, 4});
    for (const Bytes& fmt : {fmt16, fmt22}) {
        TWav wav;
        wav.Load(Write("fmt.wav", Riff({Chunk("fmt ", fmt), Chunk("data", Pattern(64))})), 0);
        EXPECT_EQ(wav.Format().cbSize, fmt.size() == 16 ? 0 : 0x1234);
        EXPECT_EQ(wav.Format().nChannels, 2);
        EXPECT_EQ(wav.DataBytes(), 64u) << "the rest of a long fmt chunk is stepped over";
    }
}

TEST_F(WavTest, OtherChunksAreSteppedOverWithTheirPadByte)
{
    Bytes pcm = Pattern(300);
    // Odd sizes matter here: chunks of 3, 3 and 1 bytes each need a pad byte, and missing one
    // would put the next header search a byte off.
    Bytes file = Riff({Chunk("JUNK", {1, 2, 3}), Chunk("fmt ", FmtData(1, 8000, 8)),
                       Chunk("odd ", {9, 9, 9}), Chunk("LIST", Pattern(10)), Chunk("data", pcm),
                       Chunk("cue ", {7}), Chunk("smpl", SmplData({{2001, 2100}}))});
    // A leading non-RIFF chunk and a RIFF of another form come before the song.
    Bytes stream = Chunk("abcd", Pattern(5));
    Bytes otherForm;
    // A RIFF chunk of the AVI form must be skipped as a whole, so that the search goes on to the
    // WAVE behind it.
    PutText(otherForm, "AVI ");
    Append(otherForm, Pattern(20));
    Append(stream, Chunk("RIFF", otherForm));
    Append(stream, file);
    TWav wav;
    wav.Load(Write("chunks.wav", stream), 0);
    EXPECT_EQ(wav.DataBytes(), 300u);
    EXPECT_EQ(Bytes(wav.PcmInMemory(), wav.PcmInMemory() + 300), pcm);
    EXPECT_FALSE(wav.IsLoop()) << "loop end 2100 lies outside 300 frames";
    // The record was read, yet it makes no loop: LoopRecordCount tells what the file holds,
    // GetLoopNum what may be used.
    EXPECT_EQ(wav.LoopRecordCount(), 1u);
}

TEST_F(WavTest, ChunkOrder)
{
    Bytes fmt = Chunk("fmt ", FmtData(1, 8000, 8));
    Bytes data = Chunk("data", Pattern(8000));
    Bytes smpl = Chunk("smpl", SmplData({{3000, 3500}}));
    // The search for data starts behind fmt and does not go back, so a data chunk in front of fmt
    // counts as missing.
    EXPECT_EQ(LoadError(Write("a.wav", Riff({data, fmt}))), "Can't find data chunk.");
    TWav wav;
    wav.Load(Write("c.wav", Riff({fmt, data, smpl})), 0);
    EXPECT_TRUE(wav.IsLoop());
    EXPECT_EQ(wav.GetLoop(0).dwEnd, 3500u) << "after the data, dwEnd is the frame after the loop";
    wav.Load(Write("b.wav", Riff({fmt, smpl, data})), 0);
    EXPECT_TRUE(wav.IsLoop());
    EXPECT_EQ(wav.GetLoop(0).dwEnd, 3501u) << "before the data, dwEnd is the loop's last frame";
}

TEST_F(WavTest, SmplBeforeTheDataHoldsTheLoopsLastFrame)
{
    // 8000 frames of 16-bit stereo; the loops as other tools write them.
    const Bytes fmt = Chunk("fmt ", FmtData(2, 8000, 16));
    const Bytes data = Chunk("data", Pattern(4 * 8000));
    auto smpl = [](uint32_t iStart, uint32_t iLastFrame) {
        return Chunk("smpl", SmplData({{iStart, iLastFrame}, {7, 9}}));
    };
    Bytes cutShort = SmplData({{3000, 5000}});
    // SmplData with one record is 36 header bytes and 24 record bytes. At 59 bytes the record
    // lacks its last byte.
    cutShort.resize(36 + 23);
    struct Case {
        const char* mName;
        std::vector<Bytes> mChunks;
        bool mLoops;
        uint32_t mStart, mEnd; // the body, mEnd the frame after it
    };
    // A stored end of 4999 is the last frame and comes out as 5000. Ends past the 8000 frames are
    // cut to 8000, and UINT32_MAX must not wrap to 0 when 1 is added. The loop rule works on the
    // adjusted end: with start 2000, 3999 becomes 4000, exactly half, and is refused, while 3998
    // becomes 3999 and loops. A smpl chunk behind the data takes precedence, and its end 2600 is
    // not adjusted.
    const std::vector<Case> cases = {
        {"between fmt and data",
         {fmt, Chunk("LIST", Pattern(5)), smpl(3000, 4999), data},
         true,
         3000,
         5000},
        {"before fmt", {smpl(3000, 4999), fmt, data}, true, 3000, 5000},
        {"last frame of the data", {fmt, smpl(3000, 7999), data}, true, 3000, 8000},
        {"one past the data is cut at its end", {fmt, smpl(3000, 8000), data}, true, 3000, 8000},
        {"the largest end is cut at the data's end",
         {fmt, smpl(3000, UINT32_MAX), data},
         true,
         3000,
         8000},
        {"loop rule: start 2000, end at exactly half", {fmt, smpl(2000, 3999), data}, false, 0, 0},
        {"loop rule: start 2000, end below half", {fmt, smpl(2000, 3998), data}, true, 2000, 3999},
        {"loop rule: start 0, to the data end", {fmt, smpl(0, 7999), data}, false, 0, 0},
        {"start past the data", {fmt, smpl(8000, 8100), data}, false, 0, 0},
        {"a smpl after the data is read as ever",
         {fmt, smpl(3000, 4999), data, Chunk("smpl", SmplData({{2500, 2600}}))},
         true,
         2500,
         2600},
        {"no loop records", {fmt, Chunk("smpl", SmplData({})), data}, false, 0, 0},
        {"records the chunk does not hold", {fmt, Chunk("smpl", cutShort), data}, false, 0, 0},
        {"a header the chunk does not hold",
         {fmt, Chunk("smpl", Bytes(cutShort.begin(), cutShort.begin() + 30)), data},
         false,
         0,
         0},
    };
    for (const Case& c : cases) {
        TWav wav;
        wav.Load(Write("std.wav", Riff(c.mChunks)), 0);
        EXPECT_EQ(wav.DataBytes(), 4u * 8000) << c.mName;
        EXPECT_EQ(wav.IsLoop(), c.mLoops) << c.mName;
        if (!c.mLoops || !wav.IsLoop())
            continue;
        EXPECT_EQ(wav.GetLoop(0).dwStart, c.mStart) << c.mName;
        EXPECT_EQ(wav.GetLoop(0).dwEnd, c.mEnd) << c.mName;
        EXPECT_EQ(wav.IntroBytes(), 4 * c.mStart) << c.mName;
        EXPECT_EQ(wav.LoopBytes(), 4 * (c.mEnd - c.mStart)) << c.mName;
    }
    // Every record reads the same way.
    TWav wav;
    wav.Load(Write("std.wav", Riff({fmt, smpl(3000, 4999), data})), 0);
    ASSERT_EQ(wav.GetLoopNum(), 2u);
    EXPECT_EQ(wav.GetLoop(1).dwStart, 7u);
    EXPECT_EQ(wav.GetLoop(1).dwEnd, 10u);
    // Inside a larger file (an archive's entry), the same.
    Bytes container = Pattern(300, 4);
    Append(container, Riff({fmt, smpl(3000, 4999), data}));
    wav.Load(Write("container.bin", container), 300);
    ASSERT_TRUE(wav.IsLoop());
    EXPECT_EQ(wav.GetLoop(0).dwEnd, 5000u);
}

TEST_F(WavTest, SearchStopsAtTheRiffEnd)
{
    // The smpl chunk lies beyond the RIFF chunk's declared end.
    Bytes fmt = Chunk("fmt ", FmtData(1, 8000, 8));
    Bytes data = Chunk("data", Pattern(8000));
    Bytes body;
    // The declared RIFF size is 4 + 24 + 8008 = 8036 bytes, for the form name, the fmt chunk and
    // the data chunk. What follows belongs to the file but not to the song.
    PutText(body, "WAVE");
    Append(body, fmt);
    Append(body, data);
    Bytes file = Chunk("RIFF", body);
    Append(file, Chunk("LIST", Pattern(4)));
    Append(file, Chunk("smpl", SmplData({{3000, 3500}})));
    TWav wav;
    wav.Load(Write("bound.wav", file), 0);
    EXPECT_FALSE(wav.IsLoop());
}

TEST_F(WavTest, SearchFromTheRiffEndReadsNoFurtherHeader)
{
    // The previous chunk ends exactly where the RIFF chunk does, so the next
    // search starts at the bound and must not look at what follows: a smpl
    // appended without updating the RIFF size, or the next archive entry.
    const Bytes fmt = Chunk("fmt ", FmtData(1, 8000, 8));
    const Bytes data = Chunk("data", Pattern(8000));
    const Bytes smpl = Chunk("smpl", SmplData({{3000, 3500}}));
    auto riffThenTail = [](const std::vector<Bytes>& iInside, const std::vector<Bytes>& iAfter) {
        Bytes file = Riff(iInside);
        for (const Bytes& chunk : iAfter)
            Append(file, chunk);
        return file;
    };
    struct Case {
        const char* mName;
        Bytes mFile;
        int32_t mOffset;
        std::string mError;
        bool mLoops;
    };
    Bytes archive = Pattern(300);
    // Two entries stand back to back: the first has no loop, the second has one. Loading at 300
    // must not pick up the second entry's smpl chunk.
    const int32_t entry = int32_t(archive.size());
    Append(archive, Riff({fmt, data}));
    Append(archive, Song(1, 8000, 8, Pattern(8000), {{3000, 3500}}));
    const std::vector<Case> cases = {
        {"smpl right after the RIFF end", riffThenTail({fmt, data}, {smpl}), 0, "", false},
        {"data right after the RIFF end", riffThenTail({fmt}, {data, smpl}), 0,
         "Can't find data chunk.", false},
        {"fmt right after an empty RIFF", riffThenTail({}, {fmt, data}), 0, "Can't find fmt chunk.",
         false},
        {"the next looping entry of an archive", archive, entry, "", false},
        {"smpl inside the RIFF chunk still found", riffThenTail({fmt, data, smpl}, {}), 0, "",
         true},
    };
    for (const Case& c : cases) {
        const std::string path = Write("bound.wav", c.mFile);
        EXPECT_EQ(LoadError(path, c.mOffset), c.mError) << c.mName;
        if (!c.mError.empty())
            continue;
        TWav wav;
        wav.Load(path, c.mOffset);
        EXPECT_EQ(wav.IsLoop(), c.mLoops) << c.mName;
        EXPECT_EQ(wav.DataBytes(), 8000u) << c.mName;
    }
}

TEST_F(WavTest, LoopRule)
{
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t frames;
        uint32_t start, end;
        bool loops;
    };
    // These cases pin the rule. A region counts if it starts inside the data, does not end before
    // its start or past the data, and either starts after frame 2000 or ends before half of the
    // data. 2000 to 4000 of 8000 fails both alternatives; 2001 to 4000 and 0 to 3999 each meet
    // one. An empty body, 3000 to 3000, is accepted. The last case ends at frame 0x40000001: times
    // 4 bytes this is 0x100000004, which in 32 bits would look like 4 and pass.
    const Case cases[] = {
        {"start 2000, end at exactly half", 8, 8000, 2000, 4000, false},
        {"start 2001, end at half", 8, 8000, 2001, 4000, true},
        {"start 0, end below half", 8, 8000, 0, 3999, true},
        {"start 0, end at the data end", 8, 8000, 0, 8000, false},
        {"16-bit stereo: end x 4 bytes at half", 16, 8000, 1000, 4000, false},
        {"end past the data", 8, 8000, 2500, 8001, false},
        {"start after end", 8, 8000, 5000, 4000, false},
        {"start at the data end", 8, 8000, 8000, 8000, false},
        {"one-frame loop at the last frame", 8, 8000, 7999, 8000, true},
        {"empty loop body", 8, 8000, 3000, 3000, true},
        {"end x block size wraps 32 bits", 16, 8000, 3000, 0x40000001, false},
    };
    for (const Case& c : cases) {
        uint16_t channels = c.bits == 16 ? 2 : 1;
        uint32_t bytes = c.frames * channels * c.bits / 8;
        TWav wav;
        wav.Load(
            Write("rule.wav", Song(channels, 8000, c.bits, Pattern(bytes), {{c.start, c.end}})), 0);
        EXPECT_EQ(wav.IsLoop(), c.loops) << c.name;
        // A refused region hides its record: the count is 0 although the file holds one.
        EXPECT_EQ(wav.GetLoopNum(), c.loops ? 1u : 0u) << c.name;
    }
}

TEST_F(WavTest, SmplWithoutLoopRecordsDoesNotLoop)
{
    TWav wav;
    wav.Load(Write("s.wav", Song(1, 8000, 8, Pattern(8000), {})), 0);
    EXPECT_FALSE(wav.IsLoop());
    Bytes file = Riff({Chunk("fmt ", FmtData(1, 8000, 8)), Chunk("data", Pattern(100)),
                       Chunk("smpl", SmplData({}))});
    wav.Load(Write("s0.wav", file), 0);
    EXPECT_FALSE(wav.IsLoop());
    EXPECT_EQ(wav.GetLoopNum(), 0u);
}

TEST_F(WavTest, BlockSize)
{
    // The size is channels x bits / 8 with the fraction cut off: 12-bit mono gives 1 byte, six
    // channels of 24 bits give 18. Zero channels give 0, so code that divides by the block size
    // has to allow for that.
    const struct {
        uint16_t channels, bits;
        int32_t block;
    } cases[] = {{1, 8, 1}, {2, 8, 2}, {1, 16, 2}, {2, 16, 4}, {1, 12, 1}, {6, 24, 18}, {0, 16, 0}};
    for (const auto& c : cases) {
        TWav wav;
        wav.Load(Write("b.wav", Song(c.channels, 8000, c.bits, Pattern(36))), 0);
        EXPECT_EQ(wav.BlockSize(), c.block) << c.channels << " x " << c.bits;
    }
}

TEST_F(WavTest, LoadFailures)
{
    Bytes good = Song(1, 8000, 8, Pattern(100), {{2001, 2100}});
    Bytes shortData =
        Riff({Chunk("fmt ", FmtData(1, 8000, 8)), ChunkWithSize("data", 1000, Pattern(10))});
    // Declares 0xFFFFFFF0 bytes and holds none. The load must end in the normal read error,
    // whatever memory the declared size would call for.
    Bytes hugeData =
        Riff({Chunk("fmt ", FmtData(1, 8000, 8)), ChunkWithSize("data", 0xFFFFFFF0, {})});
    // The smpl chunks lie inside the RIFF chunk, whose size counts the bytes
    // that are there; the file then ends early.
    Bytes cutSmpl = Riff({Chunk("fmt ", FmtData(1, 8000, 8)), Chunk("data", Pattern(100)),
                          ChunkWithSize("smpl", 60, Bytes(20, 0))});
    // A whole 36-byte header whose loop count, stored little-endian at bytes 28 to 31, reads
    // 0x7FFFFFFF. The chunk declares room for one record, and the file ends right behind the
    // header.
    Bytes smplHeader(36, 0);
    smplHeader[28] = 0xFF, smplHeader[29] = 0xFF, smplHeader[30] = 0xFF, smplHeader[31] = 0x7F;
    Bytes manyLoops = Riff({Chunk("fmt ", FmtData(1, 8000, 8)), Chunk("data", Pattern(100)),
                            ChunkWithSize("smpl", 36 + 24, smplHeader)});
    Bytes cutFmt =
        ChunkWithSize("RIFF", 100, {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0});
    Bytes noFmt = Riff({Chunk("data", Pattern(10))});
    Bytes notWave = Chunk("RIFF", {'A', 'V', 'I', ' ', 1, 2});
    Bytes shortHeader = {'R', 'I', 'F', 'F', 1};

    // The Write calls run while the table is built, before the first load, which is why the files
    // need different names. An offset of -1 is reported as 4294967295, its unsigned 32-bit value.
    // An offset behind the end is no seek error: it leads to the message for a missing wave chunk.
    const struct {
        const char* name;
        std::string path;
        int32_t offset;
        std::string message;
    } cases[] = {
        {"missing file", mDir.File("none.wav"), 0,
         "Can't open wav file(" + mDir.File("none.wav") + ")."},
        {"folder", mDir.Path(), 0, "Can't open wav file(" + mDir.Path() + ")."},
        {"negative offset", Write("g.wav", good), -1, "Failed to seek(4294967295)"},
        {"offset past the end", Write("g2.wav", good), 100000, "Can't find wave chunk."},
        {"not a RIFF WAVE", Write("avi.wav", notWave), 0, "Can't find wave chunk."},
        {"header cut short", Write("h.wav", shortHeader), 0, "Can't find wave chunk."},
        {"empty file", Write("e.wav", {}), 0, "Can't find wave chunk."},
        {"no fmt chunk", Write("nf.wav", noFmt), 0, "Can't find fmt chunk."},
        {"fmt cut short", Write("cf.wav", cutFmt), 0, "mmioRead failed."},
        {"data beyond the file", Write("sd.wav", shortData), 0, "mmioRead failed."},
        {"data of 4 GB declared", Write("hd.wav", hugeData), 0, "mmioRead failed."},
        {"file ends inside the smpl header", Write("cs.wav", cutSmpl), 0, "mmioRead failed."},
        {"loop records beyond the file", Write("ml.wav", manyLoops), 0, "mmioRead failed."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadError(c.path, c.offset), c.message) << c.name;
}

TEST_F(WavTest, FailedLoadEmptiesAPreviousSong)
{
    TWav wav;
    wav.Load(Write("ok.wav", Song(1, 8000, 8, Pattern(8000), {{3000, 3500}})), 0);
    ASSERT_TRUE(wav.IsLoop());
    // The object keeps nothing of the song it held before, although this load fails already at
    // opening the file.
    EXPECT_THROW(wav.Load(mDir.File("missing.wav"), 0), WavException);
    EXPECT_FALSE(wav.PcmInMemory());
    EXPECT_FALSE(wav.IsLoop());
    WriteWav(wav, mDir.File("nothing.wav"), 2, 1.0);
    EXPECT_FALSE(FileExists(mDir.File("nothing.wav"))) << "an empty song writes no file";
}

// ---- export ----

TEST_F(WavTest, FadeFramesUseExtendedPrecision)
{
    // 8-bit mono at 100 frames/s: D = intro + fade frames when no loop repeats.
    const struct {
        // Frames are rate x fade with the fraction cut off, computed finer than double. The double
        // nearest 0.3 lies slightly below it, so x 100 stays under 30 and gives 29; plain double
        // arithmetic would round the product to 30. The double for 3.2 lies slightly above, which
        // gives 320. The loop count is 0, so the data is 2500 intro bytes plus the fade.
        double fade;
        uint32_t frames;
    } cases[] = {{1.5, 150}, {3.2, 320}, {0.3, 29}, {0.7, 69}, {0.0, 0}, {9.9, 990}};
    Bytes song = Song(1, 100, 8, Pattern(10000), {{2500, 2600}});
    for (const auto& c : cases) {
        Bytes out = Export(song, 0, c.fade);
        EXPECT_EQ(Le32At(out, 42), 2500 + c.frames) << c.fade;
    }
}

TEST_F(WavTest, WorkedSizes)
{
    Bytes song8 = Song(1, 100, 8, Pattern(120), {{10, 50}});
    // Intro 10, two bodies of 40 and 150 fade frames make 240 bytes. The RIFF size adds 38 for the
    // header bytes behind it, giving 278, and the file has 46 + 240 = 286.
    Bytes out = Export(song8, 2, 1.5);
    EXPECT_EQ(Le32At(out, 42), 240u);
    EXPECT_EQ(Le32At(out, 4), 278u);
    EXPECT_EQ(out.size(), 286u);

    Bytes song16 = Song(2, 100, 16, Pattern(480), {{10, 50}});
    out = Export(song16, 2, 1.5);
    EXPECT_EQ(Le32At(out, 42), 960u);
    EXPECT_EQ(out.size(), 46u + 960u);
}

TEST_F(WavTest, OutputLayout)
{
    Bytes pcm = Pattern(4 * 5000);
    Bytes song = Song(2, 1000, 16, pcm, {{2100, 3100}});
    Bytes out = Export(song, 3, 0.25);
    const uint32_t intro = 2100 * 4, body = 1000 * 4, fade = 250 * 4;
    // 8400 + 3 x 4000 + 1000 = 21400 bytes. The 250 fade frames come from 0.25 s at 1000 frames
    // per second.
    const uint32_t d = intro + 3 * body + fade;
    Bytes header;
    PutText(header, "RIFF");
    PutLe32(header, 38 + d);
    PutText(header, "WAVEfmt ");
    // The output's fmt chunk has 18 bytes, the 16 of FmtData and a cbSize of 0, so the samples
    // start at 46 and not at 44.
    PutLe32(header, 18);
    Append(header, FmtData(2, 1000, 16));
    PutLe16(header, 0);
    PutText(header, "data");
    PutLe32(header, d);
    ASSERT_EQ(out.size(), 46u + d);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 46), header);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + intro, out.begin() + 46));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(std::equal(pcm.begin() + intro, pcm.begin() + intro + body,
                               out.begin() + 46 + intro + i * body))
            << "loop body " << i;
    // The first fade frame has gain 1 and starts at the loop start.
    EXPECT_TRUE(std::equal(pcm.begin() + intro, pcm.begin() + intro + 4,
                           out.begin() + 46 + intro + 3 * body));
}

TEST_F(WavTest, NonLoopingSongIsWrittenOnce)
{
    // A region from 0 to the data end fails the loop rule, so the 9 repeats and the 9.9 s fade
    // have no effect. For 1001 bytes the data size stays 1001, while the RIFF size counts the pad
    // byte, 38 + 1001 + 1 = 1040, and the file has 1048 bytes.
    for (uint32_t size : {1001u, 1000u}) {
        Bytes pcm = Pattern(size);
        Bytes out = Export(Song(1, 8000, 8, pcm, {{0, size}}), 9, 9.9);
        ASSERT_EQ(out.size(), 46 + size + size % 2);
        EXPECT_EQ(Le32At(out, 42), size);
        EXPECT_EQ(Le32At(out, 4), 38 + size + size % 2);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), out.begin() + 46));
        if (size % 2) {
            EXPECT_EQ(out.back(), 0) << "pad byte";
        }
    }
}

TEST_F(WavTest, OddSizedLoopingOutputGetsAPadByte)
{
    Bytes out = Export(Song(1, 100, 8, Pattern(5000), {{2001, 2002}}), 0, 0.01);
    // D = 2001 + 1 fade frame = 2002: even. One loop more makes it odd.
    EXPECT_EQ(out.size(), 46u + 2002u);
    out = Export(Song(1, 100, 8, Pattern(5000), {{2001, 2002}}), 1, 0.01);
    EXPECT_EQ(Le32At(out, 42), 2003u);
    // The 2003 data bytes are followed by a pad byte, which shows in the RIFF size but not in the
    // data size.
    EXPECT_EQ(Le32At(out, 4), 38u + 2004u);
    ASSERT_EQ(out.size(), 46u + 2004u);
    EXPECT_EQ(out.back(), 0);
}

TEST_F(WavTest, FadeSampleValues)
{
    struct Case {
        const char* name;
        uint16_t channels, bits;
        uint32_t rate;
        Bytes loopFrames; // the loop body, placed after 2001 intro frames of silence
        double fade;
        // For F = 3 the exact products 3 x 2/3 and 3 x 1/3 are expected as 1 and 0, not 2 and 1:
        // the scaled value lands just under the whole number before it is cut. A change in how the
        // gain is computed can show here.
        Bytes expectedFade;
    };
    auto le16 = [](std::vector<int16_t> iValues) { return Le16Samples(iValues); };
    // F is rate x fade, and fade frame i has the gain (F - i) / F, so the first frame is unchanged
    // and the last has 1/F. Results are cut towards zero: -1001 x 3/4 = -750.75 gives -750. 8-bit
    // samples are scaled around 128: 255 is 127 above it, 127 x 3/4 = 95.25, so 128 + 95 = 223.
    // The body repeats for as long as the fade lasts, so F = 6 scales 1000, -1000, 1000 and so on.
    const Case cases[] = {
        {"F=4, 16-bit", 1, 16, 4, le16({-1001}), 1.0, le16({-1001, -750, -500, -250})},
        {"F=4, 8-bit stereo", 2, 8, 4, {0, 255}, 1.0, {0, 255, 32, 223, 64, 191, 96, 159}},
        {"F=3, 16-bit stereo", 2, 16, 3, le16({3, -3}), 1.0, le16({3, -3, 1, -1, 0, 0})},
        {"fade wraps a two-frame body", 1, 16, 6, le16({1000, -1000}), 1.0,
         le16({1000, -833, 666, -500, 333, -166})},
        {"extremes clamp-free", 1, 16, 2, le16({-32768, 32767}), 1.0, le16({-32768, 16383})},
    };
    for (const Case& c : cases) {
        uint32_t block = uint32_t(c.channels) * c.bits / 8;
        // 2001 silent frames put the loop start past 2000, so the rule accepts the region however
        // short the body is. Silence is 128 for unsigned 8-bit samples and 0 for 16-bit ones.
        Bytes pcm(size_t(2001) * block, c.bits == 8 ? 128 : 0);
        Append(pcm, c.loopFrames);
        Append(pcm, Bytes(size_t(3000) * block, c.bits == 8 ? 128 : 0));
        uint32_t loopEnd = 2001 + uint32_t(c.loopFrames.size() / block);
        Bytes out = Export(Song(c.channels, c.rate, c.bits, pcm, {{2001, loopEnd}}), 0, c.fade);
        ASSERT_EQ(out.size(),
                  46 + 2001 * block + c.expectedFade.size() + (c.expectedFade.size() & 1))
            << c.name;
        Bytes fade(out.begin() + 46 + 2001 * block,
                   out.begin() + 46 + 2001 * block + std::ptrdiff_t(c.expectedFade.size()));
        EXPECT_EQ(fade, c.expectedFade) << c.name;
    }
}

TEST_F(WavTest, FadeBufferBoundaries)
{
    // 8-bit mono: one byte per fade frame. A constant loop body shows every
    // byte of the fade, so a lost or doubled buffer would show.
    for (uint32_t frames : {16384u, 16385u, 3u * 16384u + 7u}) {
        Bytes pcm(2001, 128);
        Append(pcm, Bytes(3000, 228)); // +100
        // The rate equals the wanted number of fade frames because the fade lasts one second. The
        // body of 3000 frames is shorter than the fade and is read again from its start several
        // times.
        Bytes out = Export(Song(1, frames, 8, pcm, {{2001, 5001}}), 0, 1.0);
        ASSERT_EQ(Le32At(out, 42), 2001 + frames);
        ASSERT_EQ(out.size(), 46 + 2001 + frames + (frames + 2001) % 2);
        const uint8_t* fade = out.data() + 46 + 2001;
        EXPECT_EQ(fade[0], 228) << frames;
        EXPECT_EQ(fade[frames - 1], 128) << "the last frame has gain 1/F: 100/F cuts to 0";
        bool falling = true;
        for (uint32_t i = 1; i < frames; ++i)
            falling = falling && fade[i] <= fade[i - 1];
        EXPECT_TRUE(falling) << frames;
        // Halfway through the fade the gain is 1/2 or barely more, and 100 x gain cuts to 50 for
        // odd counts as well: 16385 frames give 8193/16385.
        EXPECT_EQ(fade[frames / 2], 128 + 50) << frames;
    }
}

TEST_F(WavTest, LoopNumAndFadeEdges)
{
    Bytes pcm = Pattern(3000 * 2);
    Bytes song = Song(1, 1000, 16, pcm, {{2100, 2500}});
    // loopNum 0: intro then fade from the loop start.
    Bytes out = Export(song, 0, 0.001);
    ASSERT_EQ(Le32At(out, 42), 4200u + 2u);
    EXPECT_EQ(out[46 + 4200], pcm[4200]);
    EXPECT_EQ(out[46 + 4201], pcm[4201]);
    // fade 0: intro and bodies only; a negative loop count repeats nothing.
    EXPECT_EQ(Le32At(Export(song, 4, 0.0), 42), 4200u + 4 * 800u);
    EXPECT_EQ(Le32At(Export(song, -3, 0.0), 42), 4200u);
}

TEST_F(WavTest, SampleWidthTheFadeDoesNotKnow)
{
    Bytes song12 = Song(1, 1000, 12, Pattern(5000), {{2100, 2500}});
    std::string out = mDir.File("out.wav");
    TWav wav;
    wav.Load(Write("s12.wav", song12), 0);
    WriteFile(out, {'o', 'l', 'd'});
    // A plain Exception, not a WavException.
    EXPECT_THROW_MSG(WriteWav(wav, out, 2, 1.0), Exception, "Illegal iBitsPerSample(12)");
    EXPECT_EQ(ReadFile(out), (Bytes{'o', 'l', 'd'})) << "a failed export leaves the old file";
    EXPECT_EQ(ListFolder(mDir.Path()), (std::vector<std::string>{"out.wav", "s12.wav"}));
    // Without a fade no sample is scaled, so the 12-bit song can be copied: a block is 1 byte,
    // which gives 46 + 2100 + 2 x 400 = 2946.
    WriteWav(wav, out, 2, 0.0);
    EXPECT_EQ(ReadFile(out).size(), 46u + 2100 + 2 * 400);
}

TEST_F(WavTest, SaveFailures)
{
    TWav wav;
    std::string source = Write("src.wav", Song(2, 44100, 16, Pattern(4 * 9000), {{3000, 6000}}));
    wav.Load(source, 0);
    Bytes before = ReadFile(source);
    std::string link = mDir.File("link.wav");
    // A second name for the same file on disk: comparing path strings would not reveal that
    // writing here means writing over the source.
    ASSERT_EQ(::link(source.c_str(), link.c_str()), 0);

    const struct {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"missing folder", mDir.File("no/x.wav"),
         "Can't create wav file(" + mDir.File("no/x.wav") + ")."},
        {"a folder", mDir.Path(), "Can't create wav file(" + mDir.Path() + ")."},
        {"the source itself", source, "Can't create wav file(" + source + ")."},
        {"a hard link to the source", link, "Can't create wav file(" + link + ")."},
        // Never written into: only a regular file is replaced.
        {"a device", "/dev/full", "Can't create wav file(/dev/full)."},
    };
    for (const auto& c : cases) {
        EXPECT_THROW_MSG(WriteWav(wav, c.path, 2, 3.2), WavException, c.message) << c.name;
    }
    EXPECT_EQ(ReadFile(source), before);
    EXPECT_EQ(ListFolder(mDir.Path()), (std::vector<std::string>{"link.wav", "src.wav"}))
        << "no temporary file is left behind";
}

TEST_F(WavTest, OutputTooLarge)
{
    // F = rate x fade far beyond 4 GB of frames.
    Bytes song = Song(2, 0xFFFFFFFF, 16, Pattern(4 * 9000), {{3000, 6000}});
    TWav wav;
    wav.Load(Write("big.wav", song), 0);
    // 4294967295 x 0.9 is about 3.87 billion frames, which still fits 32 bits. At 4 bytes per
    // frame it is about 15.5 billion bytes, more than the 32-bit size fields can hold, so a check
    // on the frame count alone would miss it.
    EXPECT_THROW_MSG(WriteWav(wav, mDir.File("out.wav"), 2, 0.9), WavException, "Output too large.");
    EXPECT_FALSE(FileExists(mDir.File("out.wav")));
}

TEST_F(WavTest, SaveReplacesAnotherFileAndLeavesTheSongUnchanged)
{
    TWav wav;
    wav.Load(Write("in.wav", Song(1, 1000, 16, Pattern(2 * 6000), {{2100, 2500}})), 0);
    std::string out = mDir.File("out.wav");
    WriteFile(out, Pattern(100000));
    WriteWav(wav, out, 1, 0.5);
    Bytes first = ReadFile(out);
    EXPECT_EQ(first.size(), 46u + 4200 + 800 + 1000);
    // The second save reads the song again: a fade applied in place would make its output differ.
    WriteWav(wav, out, 1, 0.5);
    EXPECT_EQ(ReadFile(out), first);
}

} // namespace

namespace {

// PCM made on request, as a decoder would give it: byte i of the song is
// iBytes[i], handed out in whatever ranges the reader asks for.
class TMadePcm : public TPcmSource {
public:
    // The base is initialised first and takes the size while iBytes is still full; the move into
    // mBytes comes after.
    explicit TMadePcm(Bytes iBytes) : TPcmSource(iBytes.size()), mBytes(std::move(iBytes)) {}
    mutable size_t mReads = 0;

private:
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const override
    {
        ++mReads;
        std::memcpy(oBuffer, mBytes.data() + iPos, iCount);
        return true;
    }
    Bytes mBytes;
};

// A song from another source, assigned with its format and loop, is written
// as the same song read from a RIFF file: the source is all the export reads.
TEST_F(WavTest, ASongFromAnySourceIsWrittenAsItsFileWouldBe)
{
    // 9000 frames of 4 bytes. The loop, 2500 to 7000, gives 10000 intro bytes and 18000 loop
    // bytes, and this file's export is the reference for the cases below.
    const Bytes pcm = Pattern(4 * 9000, 3);
    const Bytes fmt = FmtData(2, 44100, 16);
    const std::string path = Write("file.wav", Riff({Chunk("fmt ", fmt), Chunk("data", pcm),
                                                     Chunk("smpl", SmplData({{2500, 7000}}))}));
    TWav file;
    file.Load(path, 0);
    const std::string expectedPath = mDir.File("expected.wav");
    WriteWav(file, expectedPath, 2, 0.05);
    const Bytes expected = ReadFile(expectedPath);

    struct Case {
        const char* mName;
        std::function<std::shared_ptr<const TPcmSource>()> mSource;
        bool mInMemory;
    };
    const std::vector<Case> cases = {
        {"bytes in memory",
         [&] {
             std::unique_ptr<uint8_t[]> bytes(new uint8_t[pcm.size()]);
             std::memcpy(bytes.get(), pcm.data(), pcm.size());
             // The raw pointer is taken before the move, because bytes no longer holds it
             // afterwards and the order in which arguments are evaluated is not fixed.
             const uint8_t* data = bytes.get();
             return TMemoryPcm::Owning(std::move(bytes), data, pcm.size());
         },
         true},
        {"bytes made on request", [&] { return std::make_shared<TMadePcm>(pcm); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        TWav song;
        const std::shared_ptr<const TPcmSource> source = c.mSource();
        // The path passed last names the song's source file, which WriteWav then refuses as an
        // output even though the PCM comes from another object.
        song.Assign(file.Format(), nullptr, source, LoopRegion{2500, 7000}, path);
        EXPECT_TRUE(song.HasSong());
        EXPECT_TRUE(song.IsLoop());
        EXPECT_EQ(song.Frames(), 9000u);
        EXPECT_EQ(song.IntroBytes(), 4u * 2500);
        EXPECT_EQ(song.LoopBytes(), 4u * 4500);
        // PcmInMemory is null for a source that makes its bytes on request, so it cannot tell
        // whether there is a song; HasSong is true for both sources.
        EXPECT_EQ(song.PcmInMemory() != nullptr, c.mInMemory);
        const std::string out = mDir.File("assigned.wav");
        WriteWav(song, out, 2, 0.05);
        EXPECT_EQ(ReadFile(out), expected);
        if (!c.mInMemory) {
            EXPECT_GT(static_cast<const TMadePcm&>(*source).mReads, 0u);
        }
        // Its file is its source: never written over.
        EXPECT_THROW_MSG(WriteWav(song, path, 1, 0), WavException,
                         "Can't create wav file(" + path + ").");
    }

    // The loop rule holds as for a smpl chunk; no loop leaves the song whole.
    TWav whole;
    // 100 to 8000 starts before 2000 and ends behind half of the 9000 frames, so it is refused and
    // the intro spans all 36000 bytes.
    whole.Assign(file.Format(), nullptr, std::make_shared<TMadePcm>(pcm), LoopRegion{100, 8000},
                 "");
    EXPECT_FALSE(whole.IsLoop());
    EXPECT_EQ(whole.IntroBytes(), pcm.size());
    whole.Assign(file.Format(), nullptr, std::make_shared<TMadePcm>(pcm), std::nullopt, "");
    EXPECT_FALSE(whole.IsLoop());
    EXPECT_EQ(whole.GetLoopNum(), 0u);
}

} // namespace

namespace {

// Each kind of failure says the system's own text, its arguments in place.
TEST(Errors, EachKindSaysItsText)
{
    struct Case {
        ErrorKind mKind;
        // Arguments are ready-made strings in the order the kind expects, and that order differs
        // between kinds: CantEncode takes the format, the reason and the path, CantDecode the
        // format, the path and the reason.
        std::vector<std::string> mArguments;
        std::string mText;
    };
    // The comparison is exact, and similar kinds differ in detail: the text of CantOpenFile ends
    // with a full stop, that of CantOpenArchive does not. The non-ASCII texts are compared as
    // bytes, so the encoding of this source file counts too.
    const std::vector<Case> cases = {
        {ErrorKind::CantOpenWav, {"a.wav"}, "Can't open wav file(a.wav)."},
        {ErrorKind::FailedToSeek, {"4294967295"}, "Failed to seek(4294967295)"},
        {ErrorKind::NoWaveChunk, {}, "Can't find wave chunk."},
        {ErrorKind::NoFmtChunk, {}, "Can't find fmt chunk."},
        {ErrorKind::NoDataChunk, {}, "Can't find data chunk."},
        {ErrorKind::ReadFailed, {}, "mmioRead failed."},
        {ErrorKind::WriteFailed, {}, "mmioWrite failed."},
        {ErrorKind::CantCreateFile, {"flac", "/o/a.flac"}, "Can't create flac file(/o/a.flac)."},
        {ErrorKind::CantCreateWaveChunk, {}, "Can't create wave chunk."},
        {ErrorKind::CantCreateFmtChunk, {}, "Can't create fmt chunk."},
        {ErrorKind::CantCreateFactChunk, {}, "Can't create fact chunk."},
        {ErrorKind::CantCreateDataChunk, {}, "Can't create data chunk."},
        {ErrorKind::CantCreateSmplChunk, {}, "Can't create smpl chunk."},
        {ErrorKind::OutputTooLarge, {}, "Output too large."},
        {ErrorKind::OutOfLoopRange, {"3"}, "Out of loop range(3)."},
        {ErrorKind::LoopOutside, {"5:9"}, "Loop region outside the song(5:9)."},
        {ErrorKind::NoSongLoaded, {}, "No song loaded."},
        {ErrorKind::SongTooLarge, {"x.ogg"}, "Song too large(x.ogg)."},
        {ErrorKind::DeviceOpenFailed, {"16"}, "Failed to open outHandle. result(16)"},
        {ErrorKind::PrepareFailed, {"22"}, "Failed to waveOutPrepareHeader. result(22)"},
        {ErrorKind::BufferWriteFailed, {"5"}, "Failed to waveWrite. result(5)"},
        {ErrorKind::EncodeRefused,
         {"bgm.wav", "MP3", "MP3 holds at most 2 channels (the song has 6)"},
         "Can't write bgm.wav as MP3: MP3 holds at most 2 channels (the song has 6)."},
        {ErrorKind::CantEncode, {"opus", "internal error", "/o/a.opus"},
         "Can't encode opus file: internal error(/o/a.opus)."},
        {ErrorKind::CantOpenFile, {"a.ogg"}, "Can't open file(a.ogg)."},
        {ErrorKind::NotCoded, {"a.mp3"},
         "Can't decode file(a.mp3): not a FLAC, Ogg Vorbis, Opus or MP3 stream."},
        {ErrorKind::CantDecode, {"Ogg Vorbis", "a.ogg", "damaged headers"},
         "Can't decode Ogg Vorbis file(a.ogg): damaged headers."},
        {ErrorKind::DecodedTooLarge, {"FLAC", "a.flac"},
         "Can't decode FLAC file(a.flac): its PCM is larger than 4 GiB."},
        {ErrorKind::CantCreateDecodedScratch, {"a.opus"},
         "Can't create a scratch file for the decoded song(a.opus)."},
        {ErrorKind::CantWriteDecodedScratch, {"a.opus"},
         "Can't write the decoded song(a.opus) to a scratch file."},
        {ErrorKind::CantCreateScratch, {}, "Can't create a scratch file for a rendered song."},
        {ErrorKind::CantWriteScratch, {}, "Can't write the rendered song to a scratch file."},
        {ErrorKind::RenderedLength, {"a.nsf#2"},
         "Can't render song(a.nsf#2): it gave another length than its tags."},
        {ErrorKind::CantReadSynthFile, {"playlist", "a.m3u"}, "Can't open playlist file(a.m3u)."},
        {ErrorKind::CantOpenSynthFile, {"module", "a.it", "larger than 256 MiB"},
         "Can't open module file(a.it): larger than 256 MiB."},
        {ErrorKind::CantReadPlaylist, {"a.nsf", "Corrupt file"},
         "Can't read the playlist of game music file(a.nsf): Corrupt file."},
        {ErrorKind::NoSuchSong, {"a.mod", "3", "2", "songs"},
         "Can't render song(a.mod#3): the file has 2 songs."},
        {ErrorKind::RateOutOfRange, {"a.mod", "4000", "8000", "192000"},
         "Can't render song(a.mod): a rate of 4000 Hz is not in 8000 to 192000."},
        {ErrorKind::SynthTooLong, {"a.vgm", "60 minutes"},
         "Can't render song(a.vgm): longer than 60 minutes."},
        {ErrorKind::CantRender, {"a.gbs#4", "libgme gave fewer frames"},
         "Can't render song(a.gbs#4): libgme gave fewer frames."},
        {ErrorKind::PipeFailed, {}, "pipe failed"},
        {ErrorKind::ForkFailed, {}, "fork failed"},
        {ErrorKind::CantOpenArchive, {"a.ovk"}, "Can't open file(a.ovk)"},
        {ErrorKind::CantReadHeaderSize, {}, "Can't read headersize."},
        {ErrorKind::CantReadHeader, {}, "Can't read header."},
        {ErrorKind::ArchiveNotOpened, {}, "File is not opened."},
        {ErrorKind::CantSeekEntry, {"7"}, "Can't seek file(7)"},
        {ErrorKind::CantReadPageHeader, {}, "Can't read pageHeader."},
        {ErrorKind::CantReadLoopList, {"loops.txt"}, "Can't read the loop list loops.txt."},
        {ErrorKind::LoopListRow, {"3", "no file"}, "line 3: no file"},
        {ErrorKind::LoopListFileRow, {"loops.txt", "3", "no file"}, "loops.txt: line 3: no file"},
        {ErrorKind::CantWriteFile, {"/c/a.ini"}, "/c/a.ini に書き込めません"},
        {ErrorKind::CantWriteLineBreak, {"/c/a.ini"},
         "/c/a.ini に書き込めません (改行を含む値は保存できません)"},
        {ErrorKind::NoTextConverter, {}, "Can't open the CP932 text converter."},
        {ErrorKind::IllegalBits, {"12"}, "Illegal iBitsPerSample(12)"},
        {ErrorKind::NoSeamSearch, {"100", "200"},
         "no seam search: nothing to compare around the loop 100:200"},
        {ErrorKind::WorkerUnserved, {}, "The main thread no longer serves the worker."},
    };
    for (const Case& c : cases) {
        const Exception e(c.mKind, c.mArguments);
        EXPECT_EQ(e.Message, c.mText);
        EXPECT_EQ(e.Kind(), c.mKind) << c.mText;
        // Kind and arguments stay readable after the text is made, so a caller can act on them
        // without taking the message apart.
        EXPECT_EQ(e.Arguments(), c.mArguments) << c.mText;
    }
}

} // namespace
