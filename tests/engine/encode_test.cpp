// The encoded outputs, decoded by Debian's own decoders (flac, opusdec,
// oggdec, mpg123) and read back with their tag tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "export/ExportSong.h"
#include "support/CliRun.h"
#include "support/Decoders.h"
#include "support/ExpectThrow.h"
#include "support/OggPages.h"
#include "support/TestFiles.h"
#include "song/TWav.h"

namespace {

// Wraps the text in single quotes so that the shell takes it as one word. A quote inside can't be
// escaped there, so it closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& iText)
{
    std::string out = "'";
    for (char c : iText)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of a shell command; fails the test when it does not exit 0.
std::string Run(const std::string& iCommand)
{
    std::string out;
    // The command goes through the shell, so paths in it must have passed through Quote. Its error
    // output is dropped, and only standard output reaches the caller.
    FILE* pipe = ::popen((iCommand + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        // ADD_FAILURE marks the test as failed but does not leave it, so callers go on with an
        // empty string.
        ADD_FAILURE() << "can't run " << iCommand;
        return out;
    }
    char buffer[4096];
    size_t got;
    // Output is appended by the count read, not as a C string, so zero bytes in it are kept. The
    // loop ends at the first read that gives nothing.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    int status = ::pclose(pipe);
    // pclose returns the wait status, which is 0 only for a normal exit with code 0. A command
    // ended by a signal fails here too.
    EXPECT_EQ(status, 0) << iCommand;
    return out;
}

// Reads four bytes, lowest first: 44 AC 00 00 gives 0xAC44, which is 44100. The caller must make
// sure that iPos + 3 is inside the buffer. Each byte is widened to uint32_t before its shift, as a
// high byte shifted by 24 would not fit a signed int.
uint32_t Le32(const Bytes& iBytes, size_t iPos)
{
    return uint32_t(iBytes[iPos]) | uint32_t(iBytes[iPos + 1]) << 8 |
           uint32_t(iBytes[iPos + 2]) << 16 | uint32_t(iBytes[iPos + 3]) << 24;
}

// The data chunk of a WAV file (decoders write plain RIFF WAVE).
Bytes WavData(const std::string& iPath)
{
    Bytes file = ReadFile(iPath);
    // The first 12 bytes are "RIFF", the size and "WAVE", so the chunks begin at 12. The loop asks
    // for 8 bytes at pos, which is what the id and size read below need.
    for (size_t pos = 12; pos + 8 <= file.size();) {
        uint32_t size = Le32(file, pos + 4);
        if (std::memcmp(file.data() + pos, "data", 4) == 0) {
            // The end is held to the file's size, so a data chunk that claims more bytes than the
            // file has gives the bytes that are there.
            size_t end = std::min<size_t>(file.size(), pos + 8 + size_t(size));
            return Bytes(file.begin() + long(pos + 8), file.begin() + long(end));
        }
        // RIFF chunks start at even offsets, and the pad byte is not counted in the size. A chunk
        // of 5 bytes takes 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk in " << iPath;
    return {};
}


// The LOOPSTART and LOOPLENGTH comments as "LOOPSTART=a LOOPLENGTH=b", in
// the order the file holds them; other comments are left out.
std::string LoopComments(const std::string& iPath)
{
    // The extension picks the tool. Whatever is neither .flac nor .ogg goes to opusinfo, so the
    // path must have a dot and any other kind of file must be Opus.
    const std::string ext = iPath.substr(iPath.rfind('.'));
    std::string text;
    if (ext == ".flac")
        text = Run("metaflac --export-tags-to=- " + Quote(iPath));
    else if (ext == ".ogg")
        text = Run("vorbiscomment -l " + Quote(iPath));
    else
        text = Run("opusinfo " + Quote(iPath));
    std::string out;
    size_t pos = 0;
    // Takes the tool's listing line by line. Each pass moves pos beyond the line just read, so the
    // loop ends even on empty lines.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may have no newline. Then end is the text's size, and pos = end + 1 ends
        // the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Listings may indent the comments, so leading blanks go first and the names can be
        // matched at the start of the line. Lines of blanks alone are passed over.
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        // rfind with position 0 can match only at the start, so a name inside another comment's
        // text does not count. The match is case-sensitive. A comment held twice would appear
        // twice in the result and break the comparison.
        if (line.rfind("LOOPSTART=", 0) == 0 || line.rfind("LOOPLENGTH=", 0) == 0)
            out += (out.empty() ? "" : " ") + line;
    }
    return out;
}

// Shared ground of the tests: songs are built in mDir, the exporter runs with mOut as its output
// folder, and the results there are decoded and compared. The WAV export serves as the reference
// for the other formats. GoogleTest makes a new fixture for each test, so no files pass from one
// test to another, but inside a test the loops over cases reuse the same names and folders.
class EncodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mOut = mDir.File("out");
        // Without the output folder no later check would mean anything, so a failure here is fatal
        // and the test body is not run.
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
    }

    // A song file in the temporary folder.
    std::string AddSong(const std::string& iName, const Bytes& iFile)
    {
        // A name may hold a folder, such as "hostile/song.wav", but the test has to make that
        // folder first. A second song of the same name replaces the first.
        std::string path = mDir.File(iName);
        WriteFile(path, iFile);
        return path;
    }

    // The WAV export's PCM of the song with the same loops and fade.
    Bytes WavExport(const std::string& iSong, const std::string& iLoops, const std::string& iFade)
    {
        // The folder is named by the loops and the fade, which keeps this export away from mOut,
        // whose listing some tests compare. Two songs exported with equal settings share the
        // folder, as the extensible test does with "2" and "0.05", so mkdir may find it there and
        // its result is not looked at.
        std::string folder = mDir.File("wav-" + iLoops + "-" + iFade);
        ::mkdir(folder.c_str(), 0777);
        CliRun run = Cli({"-l", iLoops, "-f", iFade, "-o", folder, iSong});
        EXPECT_EQ(run.status, 0) << run.err;
        // The plain WAV export keeps the song's file name, so the result is found under the part
        // after the last slash.
        std::string name = iSong.substr(iSong.rfind('/') + 1);
        return WavData(folder + "/" + name);
    }

    // iFrameBytes is the frame size of the file given, not of the song it came from. A decoded
    // stereo file of 16-bit samples has 4 bytes per frame even when the song had another depth.
    // Bytes beyond the last whole frame are not counted.
    size_t Frames(const std::string& iWav, uint32_t iFrameBytes)
    {
        return WavData(iWav).size() / iFrameBytes;
    }

    // Holds the songs, the output folder and the reference exports. Tests that export "into the
    // songs' own folder" pass its path as the output.
    TempDir mDir;
    std::string mOut;
};

struct LosslessCase {
    const char* mName;
    uint16_t mChannels;
    uint32_t mRate;
    uint16_t mBits;
    // Loops and fade are kept as text because they go unchanged onto the command line, both for
    // the FLAC run and for the WAV export it is compared with.
    const char* mLoops;
    const char* mFade;
};

TEST_F(EncodeTest, FlacDecodesToTheWavExportBitForBit)
{
    const LosslessCase cases[] = {
        {"16-bit stereo, loops and fade", 2, 44100, 16, "2", "0.3"},
        {"8-bit mono, no loops, fade", 1, 8000, 8, "0", "1.25"},
        {"16-bit 3 channels, odd fade buffer", 3, 22050, 16, "1", "0.2"},
        {"24-bit stereo without fade", 2, 48000, 24, "3", "0"},
        {"32-bit mono without fade", 1, 96000, 32, "1", "0"},
        {"24-bit stereo, loops and fade", 2, 48000, 24, "2", "0.4"},
        {"32-bit mono, fade", 1, 96000, 32, "0", "0.05"},
    };
    for (const LosslessCase& c : cases) {
        SCOPED_TRACE(c.mName);
        // Multiplied before the division, so the result is exact for whole-byte samples: 3
        // channels of 16 bits give 48 / 8 = 6 bytes.
        const uint32_t frameBytes = uint32_t(c.mChannels * c.mBits / 8);
        const uint32_t frames = 9000;
        // Every case writes song.wav anew and replaces song.flac. The loop runs from frame 2500 to
        // 6100 of 9000, so there are frames before it and after it.
        std::string song = AddSong("song.wav", Song(c.mChannels, c.mRate, c.mBits,
                                                    Pattern(frames * frameBytes), {{2500, 6100}}));
        CliRun run = Cli({"--format", "flac", "-l", c.mLoops, "-f", c.mFade, "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
        // Both sides are bare PCM, so differences in the headers of the decoder's WAV and the
        // exporter's don't count, while one changed sample does.
        EXPECT_EQ(WavData(DecodeToWav(mOut + "/song.flac")), WavExport(song, c.mLoops, c.mFade));
        // The default mode writes the repeats into the audio itself, so the file must carry no
        // loop comments.
        EXPECT_EQ(LoopComments(mOut + "/song.flac"), "");
    }
}

TEST_F(EncodeTest, LossyFormatsDecodeToTheExactLength)
{
    const struct {
        uint16_t mChannels;
        uint32_t mRate;
        uint16_t mBits;
        // Frame counts, with the loop running from mStart up to but not including mEnd.
        uint32_t mFrames, mStart, mEnd;
        const char* mFade;
    } songs[] = {
        {2, 44100, 16, 50000, 10007, 30011, "0.5"},
        {1, 48000, 8, 20000, 3001, 9000, "0"},
        {2, 32000, 16, 7001, 2500, 3000, "0.01"},
    };
    for (const auto& s : songs) {
        SCOPED_TRACE(std::to_string(s.mRate) + " Hz, " + std::to_string(s.mChannels) + " ch");
        const uint32_t frameBytes = uint32_t(s.mChannels * s.mBits / 8);
        std::string song =
            AddSong("bgm.wav", Song(s.mChannels, s.mRate, s.mBits, Pattern(s.mFrames * frameBytes),
                                    {{s.mStart, s.mEnd}}));
        // The reference length comes from the WAV export, divided by the song's own frame size.
        // For the 48 kHz song without fade that is 9000 frames up to the loop's end plus 5999 of
        // the second pass, 14999 in all.
        const size_t exact = WavExport(song, "2", s.mFade).size() / frameBytes;
        for (const char* format : {"vorbis", "mp3", "opus"}) {
            SCOPED_TRACE(format);
            // No -l is given here, while the reference was made with "2", so the lengths agree
            // only as long as two loops are the default.
            CliRun run = Cli({"--format", format, "-f", s.mFade, "-o", mOut, song});
            ASSERT_EQ(run.status, 0) << run.err;
            // The format's name serves as the extension, except that vorbis files end in .ogg.
            const std::string ext =
                std::string(format) == "vorbis" ? ".ogg" : "." + std::string(format);
            // Decoding at the song's own rate keeps the Opus count comparable, as Opus works at 48
            // kHz inside.
            std::string decoded = DecodeToWav(mOut + "/bgm" + ext, s.mRate);
            // The decoded samples have 16 bits whatever the song had, hence 2 bytes per channel.
            // The 8-bit mono song has 1 byte per frame on the reference side and 2 here.
            const size_t frames = Frames(decoded, s.mChannels * 2);
            // Opus audio is resampled to 48 kHz and back, and rounding on the way can move the end
            // by a frame or so. The other two must match exactly.
            if (std::string(format) == "opus")
                EXPECT_NEAR(double(frames), double(exact), 2.0);
            else
                EXPECT_EQ(frames, exact);
        }
    }
}

TEST_F(EncodeTest, TagsHoldTheLoopAndTheFileIntroAndOneBody)
{
    // 44.1 kHz: Opus counts in 48 kHz frames, 10007 -> 10892, 20004 -> 21773.
    const uint32_t start = 10007, end = 30011, frames = 40000;
    // The song goes on for 9989 frames after the loop's end, so the checks below also show that
    // this tail is left out.
    std::string song = AddSong("bgm.wav", Song(2, 44100, 16, Pattern(frames * 4), {{start, end}}));
    for (const char* format : {"flac", "vorbis", "opus"}) {
        SCOPED_TRACE(format);
        CliRun run = Cli({"--format", format, "--mode", "tags", "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The second comment is a length, not an end: 30011 - 10007 = 20004.
    const std::string expected = "LOOPSTART=10007 LOOPLENGTH=20004";
    EXPECT_EQ(LoopComments(mOut + "/bgm.flac"), expected);
    EXPECT_EQ(LoopComments(mOut + "/bgm.ogg"), expected);
    // The exact products with 160/147 are 10891.97 and 21773.06, each rounded to the nearest
    // frame. Their sum, 32665, is also what the loop's end 30011 rounds to (32665.03), so start
    // and length together still meet the end.
    EXPECT_EQ(LoopComments(mOut + "/bgm.opus"), "LOOPSTART=10892 LOOPLENGTH=21773");

    const Bytes pcm = WavData(song);
    // One frame is 4 bytes (2 channels of 16 bits), and the end is exclusive, so this is frames 0
    // to 30010.
    const Bytes introAndBody(pcm.begin(), pcm.begin() + end * 4);
    EXPECT_EQ(WavData(DecodeToWav(mOut + "/bgm.flac")), introAndBody);
    EXPECT_EQ(Frames(DecodeToWav(mOut + "/bgm.ogg"), 4), end);
    // Decoded at 48 kHz, the Opus file ends where its loop does.
    EXPECT_NEAR(double(Frames(DecodeToWav(mOut + "/bgm.opus", 48000), 4)), 10892.0 + 21773.0, 2.0);
    EXPECT_NEAR(double(Frames(DecodeToWav(mOut + "/bgm.opus", 44100), 4)), double(end), 2.0);
}

TEST_F(EncodeTest, LoopGivenOnTheCommandLineIsTheOneEncoded)
{
    // The file's own loop and no loop at all both give way to --loop.
    const Bytes pcm = Pattern(20000 * 4);
    // The file's own loop starts at 12000, beyond the end of the one given as 3000:7000. Had it
    // been used, both the comments and the length would differ.
    const std::string looped = AddSong("a.wav", Song(2, 44100, 16, pcm, {{12000, 19000}}));
    const std::string plain = AddSong("b.wav", Song(2, 44100, 16, pcm));
    // One run takes both songs, so the option has to apply to each of them and not only to the
    // first.
    CliRun run = Cli(
        {"--loop", "3000:7000", "--format", "flac", "--mode", "tags", "-o", mOut, looped, plain});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"a.flac", "b.flac"}) {
        SCOPED_TRACE(name);
        // The option's second number is the loop's end, not its length: 7000 - 3000 = 4000.
        EXPECT_EQ(LoopComments(mOut + "/" + name), "LOOPSTART=3000 LOOPLENGTH=4000");
        EXPECT_EQ(WavData(DecodeToWav(mOut + "/" + name)), Bytes(pcm.begin(), pcm.begin() + 7000 * 4));
    }
    // Splitting uses the given loop too: frames 0 to 2999 go to the intro and 3000 to 6999 to the
    // loop file.
    run = Cli({"--loop", "3000:7000", "--format", "vorbis", "--mode", "split", "-o", mOut, looped});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Frames(DecodeToWav(mOut + "/a-intro.ogg"), 4), 3000u);
    EXPECT_EQ(Frames(DecodeToWav(mOut + "/a-loop.ogg"), 4), 4000u);
}

TEST_F(EncodeTest, WavTagsAndSplitsHaveTheStandardLayoutAndReadBack)
{
    // fmt (18 bytes, or the extensible 40), fact (frames) for float and
    // extensible records, the smpl loop with dwEnd its last frame, data.
    const uint32_t start = 2222, end = 5555, frames = 9000;
    // The smpl data expected in a written file. Byte 8 starts the sample period in nanoseconds,
    // rounded down and stored lowest byte first: 1000000000 / 11025 gives 90702. Byte 12 is the
    // low byte of the MIDI unity note, where 60 is middle C.
    auto smplOf = [](uint32_t iRate, uint32_t iStart, uint32_t iLastFrame) {
        Bytes smpl = SmplData({{iStart, iLastFrame}});
        const uint32_t period = uint32_t(1000000000ull / iRate);
        for (int b = 0; b < 4; ++b)
            smpl[size_t(8 + b)] = uint8_t(period >> (8 * b));
        smpl[12] = 60;
        return smpl;
    };
    // A fact chunk holds a single number, the count of frames, so its data is 4 bytes.
    auto factOf = [](uint32_t iFrames) {
        Bytes fact;
        PutLe32(fact, iFrames);
        return Chunk("fact", fact);
    };
    // A shorter format record grows to 18 bytes with zeros, which makes the size field of its
    // extension 0. The max keeps resize from cutting the extensible record of 40 bytes. The
    // argument is a copy, so the case's own record stays as the source file has it.
    auto record = [](Bytes iFmt) {
        iFmt.resize(std::max<size_t>(iFmt.size(), 18), 0);
        return iFmt;
    };
    const struct {
        const char* mName;
        // Used twice: as it stands in the source song, and brought to its written size by record()
        // in the expected file.
        Bytes mFmt;
        uint32_t mFrameBytes;
        bool mFact;
    } cases[] = {
        {"16-bit mono", FmtData(1, 11025, 16), 2, false},
        {"32-bit float stereo", FmtData(2, 11025, 32, 3), 8, true},
        {"64-bit float mono", FmtData(1, 11025, 64, 3), 8, true},
        {"24-bit float is no IEEE float", FmtData(1, 11025, 24, 3), 3, false},
        {"extensible 24-bit", ExtensibleFmtData(2, 11025, 24, 1, 20, 3), 6, true},
        {"8-bit mono, odd sizes", FmtData(1, 11025, 8), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mName);
        const Bytes pcm = Pattern(frames * c.mFrameBytes, 5);
        // The source has its smpl chunk after the data, while layout() puts it before, so the
        // comparison would catch an export that merely copied the chunks in their old order.
        const std::string song =
            AddSong("loop.wav", Riff({Chunk("fmt ", c.mFmt), Chunk("data", pcm),
                                      Chunk("smpl", SmplData({{start, end}}))}));
        // Cuts frames iFrom up to but not including iTo out of the song. Both are frame numbers,
        // turned into bytes with the case's frame size.
        auto part = [&](uint32_t iFrom, uint32_t iTo) {
            return Bytes(pcm.begin() + long(iFrom * c.mFrameBytes),
                         pcm.begin() + long(iTo * c.mFrameBytes));
        };
        // Builds the whole expected file in its chunk order. The fact count is taken from the data
        // given, so it differs by part: 5555 frames for the tags file, 2222 for the intro and 3333
        // for the loop. With 8-bit mono two of these are odd sizes in bytes, which brings in the
        // pad byte.
        auto layout = [&](const Bytes& iData, std::optional<Bytes> iSmpl) {
            std::vector<Bytes> chunks = {Chunk("fmt ", record(c.mFmt))};
            if (c.mFact)
                chunks.push_back(factOf(uint32_t(iData.size() / c.mFrameBytes)));
            if (iSmpl)
                chunks.push_back(Chunk("smpl", *iSmpl));
            chunks.push_back(Chunk("data", iData));
            return Riff(chunks);
        };
        CliRun run = Cli({"--mode", "tags", "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
        // Compares the file byte for byte, headers included. The smpl record names the last frame
        // of the loop, 5554, and not the exclusive end 5555.
        EXPECT_EQ(ReadFile(mOut + "/loop.wav"),
                  layout(part(0, end), smplOf(11025, start, end - 1)));
        // The program's own reader must get the same loop back. This has to come before the plain
        // export below, which writes over the same loop.wav.
        TWav wav;
        wav.Load(mOut + "/loop.wav", 0);
        ASSERT_TRUE(wav.IsLoop());
        EXPECT_EQ(wav.GetLoop(0).dwStart, start);
        // The end is exclusive again after loading: 5555, though the written record holds 5554.
        EXPECT_EQ(wav.GetLoop(0).dwEnd, end);
        EXPECT_EQ(wav.DataBytes(), end * c.mFrameBytes);

        run = Cli({"--mode", "split", "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(mOut + "/loop-intro.wav"), layout(part(0, start), std::nullopt));
        EXPECT_EQ(ReadFile(mOut + "/loop-loop.wav"), layout(part(start, end), std::nullopt));
        // The plain export: no smpl chunk.
        run = Cli({"-l", "2", "-f", "0", "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
        // Two loops without a fade are the intro and body followed by the body once more: 5555 +
        // 3333 = 8888 frames.
        Bytes written = part(0, end);
        Append(written, part(start, end));
        EXPECT_EQ(ReadFile(mOut + "/loop.wav"), layout(written, std::nullopt));
    }
}

// Samples of 4 bits make frames of no whole byte: such a song loops with
// an intro and body of no bytes, and its tags still have their frames.
TEST_F(EncodeTest, TagsOfALoopInFramesOfNoBytes)
{
    // One channel of 4 bits gives 4 / 8 = 0 bytes per frame in whole numbers, so every frame
    // position of the loop falls on byte 0.
    const std::string song = AddSong(
        "nibbles.wav", Riff({Chunk("fmt ", FmtData(1, 8000, 4)), Chunk("data", Pattern(2000)),
                             Chunk("smpl", SmplData({{100, 5000}}))}));
    for (const char* mode : {"tags", "split"}) {
        SCOPED_TRACE(mode);
        CliRun run = Cli({"--mode", mode, "-f", "0", "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
        // The two modes name their results differently, so the tags file is still there after the
        // split run and is read again below.
        const std::string out =
            mOut + (std::string(mode) == "tags" ? "/nibbles.wav" : "/nibbles-loop.wav");
        // WavData also gives nothing when there is no data chunk, but then it fails the test
        // itself. Passing here means that the chunk exists and is empty.
        EXPECT_TRUE(WavData(out).empty());
    }
    // The smpl record's start and last frame, side by side.
    const Bytes written = ReadFile(mOut + "/nibbles.wav");
    // The eight bytes to look for are 64 00 00 00 87 13 00 00, that is 100 and 4999, one less than
    // the loop's end 5000.
    Bytes record;
    PutLe32(record, 100);
    PutLe32(record, 4999);
    EXPECT_NE(std::search(written.begin(), written.end(), record.begin(), record.end()),
              written.end());
}

TEST_F(EncodeTest, SplitPartsJoinToIntroAndBody)
{
    const uint32_t start = 3001, end = 8999;
    std::string song = AddSong("bgm.wav", Song(2, 22050, 16, Pattern(12000 * 4), {{start, end}}));
    const Bytes pcm = WavData(song);
    // At 4 bytes per frame the intro is 3001 frames and the body 5998. The 3001 frames after the
    // loop's end belong to neither part.
    const Bytes intro(pcm.begin(), pcm.begin() + start * 4);
    const Bytes body(pcm.begin() + start * 4, pcm.begin() + end * 4);
    for (const char* format : {"wav", "flac", "vorbis", "opus", "mp3"}) {
        SCOPED_TRACE(format);
        CliRun run = Cli({"--format", format, "--mode", "split", "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(WavData(mOut + "/bgm-intro.wav"), intro);
    EXPECT_EQ(WavData(mOut + "/bgm-loop.wav"), body);
    EXPECT_EQ(WavData(DecodeToWav(mOut + "/bgm-intro.flac")), intro);
    EXPECT_EQ(WavData(DecodeToWav(mOut + "/bgm-loop.flac")), body);
    EXPECT_EQ(Frames(DecodeToWav(mOut + "/bgm-intro.ogg"), 4), start);
    EXPECT_EQ(Frames(DecodeToWav(mOut + "/bgm-loop.mp3"), 4), end - start);
    EXPECT_NEAR(double(Frames(DecodeToWav(mOut + "/bgm-loop.opus", 22050), 4)), end - start, 2.0);
    // Five formats with two parts each make 10 files, and each of the five DecodeToWav calls above
    // leaves one more in the same folder. Another decode before this line changes the count.
    EXPECT_EQ(ListFolder(mOut).size(), 10u + 5u); // the decoded files beside them
}

TEST_F(EncodeTest, LoopFromTheFirstFrameSplitsIntoTheLoopFileAlone)
{
    std::string song = AddSong("bgm.wav", Song(2, 44100, 16, Pattern(12000 * 4), {{0, 5000}}));
    for (const char* format : {"wav", "flac", "vorbis", "opus", "mp3"}) {
        SCOPED_TRACE(format);
        CliRun run = Cli({"--format", format, "--mode", "split", "-o", mOut, song});
        ASSERT_EQ(run.status, 0) << run.err;
        // The notice must stand between the song's saving line and its done line, and the missing
        // intro does not count as a failure.
        EXPECT_NE(run.out.find(" saving bgm.wav...\n  the loop starts at the first frame: no intro "
                               "file, only the loop file written.\n  done.\n"),
                  std::string::npos)
            << run.out;
    }
    // Listed before anything is decoded, since decoding adds files to this folder.
    EXPECT_EQ(ListFolder(mOut),
              (std::vector<std::string>{"bgm-loop.flac", "bgm-loop.mp3", "bgm-loop.ogg",
                                        "bgm-loop.opus", "bgm-loop.wav"}));
    const Bytes pcm = WavData(song);
    EXPECT_EQ(WavData(mOut + "/bgm-loop.wav"), Bytes(pcm.begin(), pcm.begin() + 5000 * 4));
    // The plain WAV part was checked against the song just above, so it can stand in for the
    // expected samples here.
    EXPECT_EQ(WavData(DecodeToWav(mOut + "/bgm-loop.flac")), WavData(mOut + "/bgm-loop.wav"));
    for (const char* ext : {".ogg", ".mp3"})
        EXPECT_EQ(Frames(DecodeToWav(mOut + "/bgm-loop" + ext), 4), 5000u) << ext;
    EXPECT_NEAR(double(Frames(DecodeToWav(mOut + "/bgm-loop.opus", 44100), 4)), 5000.0, 2.0);

    // A loop from frame 0 is still a loop: in tags mode the start is written out as 0 and not left
    // away.
    ASSERT_EQ(Cli({"--format", "flac", "--mode", "tags", "-o", mOut, song}).status, 0);
    EXPECT_EQ(LoopComments(mOut + "/bgm.flac"), "LOOPSTART=0 LOOPLENGTH=5000");
}

// A split writes NAME-intro and NAME-loop: into the songs' own folder that
// replaces no song. A song that does not loop is written whole, over itself.
TEST_F(EncodeTest, SplitIntoTheSongsOwnFolder)
{
    const Bytes looping = Song(2, 44100, 16, Pattern(9000 * 4), {{2500, 6000}});
    const Bytes plain = Song(2, 44100, 16, Pattern(9000 * 4, 5));
    const std::string a = AddSong("a.wav", looping);
    const std::string b = AddSong("b.wav", looping);
    const std::string c = AddSong("c.wav", plain);
    // The second pass runs the songs on three jobs and must end with the same error text and files
    // as the first. It replaces the parts that the first pass left in the folder.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        CliRun run = Cli({"-j", jobs, "--mode", "split", "-o", mDir.Path(), a, b, c});
        // One song that fails makes the whole run end with 1, though the parts of the other two
        // are written.
        EXPECT_EQ(run.status, 1);
        // The third song has no loop, so its output name is its own path, and the export refuses
        // it instead of writing over its source.
        EXPECT_EQ(run.err, "error!\nCan't create wav file(" + c + ").\n");
        EXPECT_EQ(ReadFile(a), looping);
        EXPECT_EQ(ReadFile(c), plain);
        for (const char* name : {"a-intro.wav", "a-loop.wav", "b-intro.wav", "b-loop.wav"})
            EXPECT_TRUE(FileExists(mDir.File(name))) << name;
        const Bytes pcm = WavData(a);
        EXPECT_EQ(WavData(mDir.File("a-loop.wav")),
                  Bytes(pcm.begin() + 2500 * 4, pcm.begin() + 6000 * 4));
    }
}

TEST_F(EncodeTest, SongWithoutLoopIsWrittenWholeInEveryMode)
{
    std::string song = AddSong("plain.wav", Song(2, 44100, 16, Pattern(5000 * 4)));
    for (const char* mode : {"tags", "split"}) {
        SCOPED_TRACE(mode);
        for (const char* format : {"flac", "mp3", "wav"}) {
            CliRun run = Cli({"--format", format, "--mode", mode, "-o", mOut, song});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        // Exactly three names: neither mode may add -intro or -loop to a song without a loop. The
        // second mode writes over the files of the first.
        EXPECT_EQ(ListFolder(mOut),
                  (std::vector<std::string>{"plain.flac", "plain.mp3", "plain.wav"}));
        EXPECT_EQ(LoopComments(mOut + "/plain.flac"), "");
        EXPECT_EQ(WavData(DecodeToWav(mOut + "/plain.flac")), WavData(song));
        EXPECT_EQ(WavData(mOut + "/plain.wav"), WavData(song));
        // Decoding left this file in the output folder. Unless it goes, the next mode's listing
        // has four names.
        std::remove((mOut + "/plain.flac.decoded.wav").c_str());
    }
}

TEST_F(EncodeTest, CombinationsAFormatCannotHoldAreRefusedPerSong)
{
    const struct {
        const char* mFormat;
        const char* mMode;
        Bytes mSong;
        // The reason without its full stop, which the expected message adds.
        const char* mReason;
    } cases[] = {
        {"mp3", "tags", Song(2, 44100, 16, Pattern(9000 * 4), {{2500, 6000}}),
         "MP3 can't keep a loop as tags"},
        {"mp3", "out", Song(3, 44100, 16, Pattern(900 * 6)),
         "MP3 holds at most 2 channels (the song has 3)"},
        {"mp3", "out", Song(2, 96000, 16, Pattern(900 * 4)),
         "MP3 holds only the sample rates 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
         "44100 and 48000 Hz (the song has 96000 Hz)"},
        {"mp3", "split", Riff({Chunk("fmt ", FmtData(1, 44100, 64, 3)), Chunk("data", Bytes(800))}),
         "MP3 takes no 64-bit floating-point samples"},
        {"flac", "out", Riff({Chunk("fmt ", FmtData(2, 44100, 32, 3)), Chunk("data", Bytes(800))}),
         "FLAC holds integer samples only (the song has 32-bit floating-point samples)"},
        {"flac", "tags", Song(9, 44100, 16, Pattern(100 * 18)),
         "FLAC holds at most 8 channels (the song has 9)"},
        {"vorbis", "out", Song(1, 400000, 16, Pattern(2000)),
         "libvorbis can't encode 1 channel at 400000 Hz"},
        {"opus", "out", Song(1, 500, 8, Pattern(2000)),
         "Opus takes sample rates from 1000 to 192000 Hz (the song has 500 Hz)"},
        {"opus", "out", Song(1, 8000, 12, Pattern(2000)),
         "Opus needs PCM samples of 8, 16, 24 or 32 bits or floats of 32 or 64 bits (the song "
         "has 12-bit samples of another kind)"},
    };
    // A song that each of the formats below can hold, so the only failure in a run is that of
    // bad.wav.
    std::string good = AddSong("good.wav", Song(2, 44100, 16, Pattern(3000 * 4)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mReason);
        std::string song = AddSong("bad.wav", c.mSong);
        // The refused song comes first, so the good one is written only if the run goes on after a
        // failure.
        CliRun run = Cli({"--format", c.mFormat, "--mode", c.mMode, "-o", mOut, song, good});
        EXPECT_EQ(run.status, 1);
        // The message uses the format's title and not its command line name. ParseFormat may be
        // dereferenced here because the cases hold only known format names.
        EXPECT_EQ(run.err, "error!\nCan't write bad.wav as " +
                               std::string(FormatTitle(*ParseFormat(c.mFormat))) + ": " +
                               c.mReason + ".\n");
        // Nothing of the refused song; the next one is written.
        std::vector<std::string> files = ListFolder(mOut);
        // Fatal, because the next lines read files[0].
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].rfind("good.", 0), 0u) << files[0];
        // Each case counts the files in the folder, so the good song's output must go before the
        // next one.
        std::remove((mOut + "/" + files[0]).c_str());
    }
}

TEST_F(EncodeTest, FailuresLeaveNoFileAndKeepAnOlderOne)
{
    std::string song = AddSong("bgm.wav", Song(2, 44100, 16, Pattern(9000 * 4), {{2500, 6000}}));
    // A folder in the way of the intro's file.
    ASSERT_EQ(::mkdir((mOut + "/bgm-intro.flac").c_str(), 0777), 0);
    // The loop's file is there from before. As the intro fails, the split must not replace it, not
    // even with a good loop part.
    WriteFile(mOut + "/bgm-loop.flac", {'o', 'l', 'd'});
    CliRun run = Cli({"--format", "flac", "--mode", "split", "-o", mOut, song});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error!\nCan't create flac file(" + mOut + "/bgm-intro.flac).\n");
    // The listing shows the blocking folder and the old file alone, so no partly written file was
    // left under another name.
    EXPECT_EQ(ListFolder(mOut), (std::vector<std::string>{"bgm-intro.flac", "bgm-loop.flac"}));
    EXPECT_EQ(ReadFile(mOut + "/bgm-loop.flac"), (Bytes{'o', 'l', 'd'}));

    // Keeping the loop as tags beside the sources would replace the song itself.
    Bytes before = ReadFile(song);
    // In tags mode a WAV song keeps its name, so with the sources' folder as output the target is
    // the song's own path.
    run = Cli({"--mode", "tags", "-o", mDir.Path(), song});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error!\nCan't create wav file(" + song + ").\n");
    EXPECT_EQ(ReadFile(song), before);
}

TEST_F(EncodeTest, SongFileCutOrChangedWhileStreamedGivesNoFile)
{
    const std::string in = mDir.File("in.wav");
    // The data is 200000 bytes, and the loop ends at frame 40000, which is 160000 bytes into it.
    // Both changes below touch bytes before that point, so they hit audio that an export needs.
    const Bytes song = Song(2, 44100, 16, Pattern(4 * 50000), {{10000, 40000}});
    struct Change {
        const char* mName;
        // Returns nothing because ASSERT macros need a void function. A failed one leaves only the
        // lambda, not the test around it.
        std::function<void()> mApply;
    };
    const std::vector<Change> changes = {
        {"cut inside the data", [&] { ASSERT_EQ(::truncate(in.c_str(), 100000), 0); }},
        {"rewritten with other bytes",
         [&] {
             Bytes other = song;
             // One flipped bit keeps the file's length, so unlike the cut this change leaves every
             // read with its full count of bytes.
             other[150000] ^= 1;
             WriteFile(in, other);
             // The access time becomes now and the modification time one second after the epoch.
             // That way it differs from the one at loading even if the rewrite falls in the same
             // tick of the file system's clock.
             struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
         }},
    };
    struct Choice {
        OutputFormat mFormat;
        OutputMode mMode;
        // The names the choice would write, in the order ListFolder gives them, as the listing is
        // compared with this vector directly.
        std::vector<std::string> mFiles;
    };
    const std::vector<Choice> choices = {
        {OutputFormat::Flac, OutputMode::Out, {"in.flac"}},
        {OutputFormat::Opus, OutputMode::Split, {"in-intro.opus", "in-loop.opus"}},
        {OutputFormat::Vorbis, OutputMode::Tags, {"in.ogg"}},
        {OutputFormat::Mp3, OutputMode::Out, {"in.mp3"}},
        {OutputFormat::Wav, OutputMode::Tags, {"in.wav"}},
    };
    for (const Change& change : changes)
        for (const Choice& choice : choices) {
            const std::string label = std::string(change.mName) + ", " +
                                      FormatName(choice.mFormat) + " " + ModeName(choice.mMode);
            // The change of the pass before damaged the song, so it is written afresh. Old files
            // are then put where the output would go, to show that a failed export keeps them.
            WriteFile(in, song);
            for (const std::string& name : choice.mFiles)
                WriteFile(mOut + "/" + name, {'o', 'l', 'd'});
            TWav wav;
            // The order matters: the song is loaded first and changed afterwards, so the export
            // meets a file that no longer is what was loaded.
            wav.LoadForExport(in, 0);
            change.mApply();
            EXPECT_THROW_MSG(ExportSong(wav, mOut, "in.wav", LoopsAndFade(2, 1.0),
                                        {choice.mFormat, choice.mMode, std::nullopt}),
                             WavException, "mmioRead failed.")
                << label;
            // No more than the old files may be there: a temporary file left behind would show up
            // in the listing.
            EXPECT_EQ(ListFolder(mOut), choice.mFiles) << label;
            for (const std::string& name : choice.mFiles)
                EXPECT_EQ(ReadFile(mOut + "/" + name), (Bytes{'o', 'l', 'd'})) << label;
            // The next choice has other names, and these files would spoil its listing.
            for (const std::string& name : choice.mFiles)
                std::remove((mOut + "/" + name).c_str());
        }
}

TEST_F(EncodeTest, ExtensibleSongsEncodeAsTheirSubFormat)
{
    // 24-bit PCM with 20 valid bits, and 32-bit float, both faded.
    Bytes intSong =
        Riff({Chunk("fmt ", ExtensibleFmtData(2, 48000, 24, 1, 20, 3)),
              Chunk("data", Pattern(9000 * 6)), Chunk("smpl", SmplData({{2500, 6100}}))});
    Bytes floats;
    for (uint32_t i = 0; i < 9000 * 2; ++i) {
        // A sawtooth from -0.5 (i = 0) to 0.495 (i = 199), repeated every 200 samples. It stays
        // well inside full scale, so nothing is clipped.
        const float v = float(i % 200) / 200.0f - 0.5f;
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        PutLe32(floats, bits);
    }
    Bytes floatSong = Riff({Chunk("fmt ", ExtensibleFmtData(2, 44100, 32, 3, 32, 3)),
                            Chunk("data", floats), Chunk("smpl", SmplData({{2500, 6100}}))});
    const std::string intPath = AddSong("int.wav", intSong);
    const std::string floatPath = AddSong("float.wav", floatSong);

    CliRun run = Cli({"--format", "flac", "-l", "2", "-f", "0.05", "-o", mOut, intPath});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WavData(DecodeToWav(mOut + "/int.flac")), WavExport(intPath, "2", "0.05"));

    // The reference has 8 bytes per frame, two 32-bit floats, while the decoded Ogg file below has
    // two 16-bit samples and so 4.
    const size_t exact = WavExport(floatPath, "2", "0.05").size() / 8;
    run = Cli({"--format", "vorbis", "-l", "2", "-f", "0.05", "-o", mOut, floatPath});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Frames(DecodeToWav(mOut + "/float.ogg"), 4), exact);

    // FLAC holds no floats, whatever the format record is made of.
    run = Cli({"--format", "flac", "-o", mOut, floatPath});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Can't write float.wav as FLAC"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(mOut + "/float.flac"));
}

// A float song with samples no encoder can take is written as the same song
// with those samples put right by hand (NaN 0, the rest full scale of their
// sign): the encoders are deterministic, so the files are equal.
TEST_F(EncodeTest, FloatSamplesNoEncoderTakesAreWrittenAsZeroOrFullScale)
{
    using Samples = std::vector<std::pair<uint32_t, double>>;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* mName;
        uint16_t mBits;
        // Pairs of a position and a value. The position counts single samples over both channels,
        // not frames, so 5001 is the second channel of frame 2500.
        Samples mHostile, mSafe;
        const char* mLine;
    };
    Samples big, bigSafe;
    // The signs alternate, so the replacement must follow the sign of each sample: position 20000
    // becomes -1 and 20001 becomes 1.
    for (uint32_t i = 0; i < 1000; ++i) {
        big.push_back({20000 + i, i % 2 ? 1e20 : -1e20});
        bigSafe.push_back({20000 + i, i % 2 ? 1.0 : -1.0});
    }
    const char* one = "  1 sample out of range made safe: NaN as 0, infinite or above 64 in "
                      "magnitude as full scale.";
    // The limit itself is kept: 64 stays as it is in both songs, 65 becomes 1 and -70 becomes -1,
    // so only two samples are counted.
    const std::vector<Case> cases = {
        {"NaN", 32, {{5001, kNaN}}, {{5001, 0}}, one},
        {"infinity", 32, {{5001, kInf}}, {{5001, 1}}, one},
        {"1000 samples of 1e20", 32, big, bigSafe,
         "  1000 samples out of range made safe: NaN as 0, infinite or above 64 in magnitude as "
         "full scale."},
        {"64 kept, 65 and -70 at full scale",
         32,
         {{100, 64}, {101, 65}, {102, -70}},
         {{100, 64}, {101, 1}, {102, -1}},
         "  2 samples out of range made safe: NaN as 0, infinite or above 64 in magnitude as "
         "full scale."},
        {"64-bit: -infinity, beyond float",
         64,
         {{7, -kInf}, {9, 1e300}},
         {{7, -1}, {9, 1}},
         "  2 samples out of range made safe: NaN as 0, infinite or above 64 in magnitude as "
         "full scale."},
    };
    auto song = [](uint16_t iBits, const Samples& iSet) {
        std::vector<double> values(30000 * 2);
        // The seed is the same in each call, so the hostile and the safe song differ only in the
        // samples set below. The generator relies on unsigned arithmetic wrapping at 32 bits.
        uint32_t seed = 12345;
        for (double& value : values) {
            seed = seed * 1103515245u + 12345u;
            // The upper 24 bits divided by 2 to the 24th lie from 0 up to but not including 1, and
            // less 0.5 the noise stays within half of full scale.
            value = double(seed >> 8) / double(1u << 24) - 0.5;
        }
        for (const auto& [at, value] : iSet)
            values[at] = value;
        Bytes pcm;
        for (double value : values) {
            if (iBits == 32) {
                const float f = float(value);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                PutLe32(pcm, bits);
            } else {
                uint64_t bits;
                std::memcpy(&bits, &value, 8);
                // A 64-bit float is stored lowest byte first, so its lower half must be written
                // before its upper half.
                PutLe32(pcm, uint32_t(bits));
                PutLe32(pcm, uint32_t(bits >> 32));
            }
        }
        return Riff({Chunk("fmt ", FmtData(2, 44100, iBits, 3)), Chunk("data", pcm)});
    };
    ::mkdir(mDir.File("hostile").c_str(), 0777);
    ::mkdir(mDir.File("safe").c_str(), 0777);
    const std::string good = AddSong("good.wav", song(32, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // Both songs are called song.wav, in folders of their own, so their outputs share a name
        // as well and differ only by folder.
        const std::string hostile = AddSong("hostile/song.wav", song(c.mBits, c.mHostile));
        const std::string safe = AddSong("safe/song.wav", song(c.mBits, c.mSafe));
        for (const char* format : {"mp3", "opus", "vorbis"}) {
            SCOPED_TRACE(format);
            if (c.mBits == 64 && std::string(format) == "mp3")
                continue; // MP3 takes no 64-bit floats
            const std::string ext =
                std::string(format) == "vorbis" ? ".ogg" : "." + std::string(format);
            // One folder for each format and kind, reused by the later cases, which write over the
            // files in it.
            const std::string outHostile = mDir.File(std::string("out-hostile-") + format);
            const std::string outSafe = mDir.File(std::string("out-safe-") + format);
            ::mkdir(outHostile.c_str(), 0777);
            ::mkdir(outSafe.c_str(), 0777);
            // The song after it is written as ever.
            const CliRun run = Cli({"--format", format, "-o", outHostile, hostile, good});
            ASSERT_EQ(run.status, 0) << run.err;
            // The whole output is compared, so the notice must stand once, under the song it
            // concerns. The good song has no such line, which shows that the count starts anew for
            // each song.
            EXPECT_EQ(run.out, std::string("wav出力中...\nフォルダ:") + outHostile +
                                   "\n saving song.wav...\n" + c.mLine +
                                   "\n  done.\n saving good.wav...\n  done.\nwav出力完了.\n");
            ASSERT_EQ(Cli({"--format", format, "-o", outSafe, safe}).status, 0);
            const Bytes written = ReadFile(outHostile + "/song" + ext);
            const Bytes expected = ReadFile(outSafe + "/song" + ext);
            // MP3 files must be equal byte for byte. Ogg pages carry a random serial number, and
            // the page checksum covers it, so both are taken out before comparing.
            if (std::string(format) == "mp3")
                EXPECT_EQ(written, expected);
            else
                EXPECT_EQ(OggLessSerialAndCrc(written), OggLessSerialAndCrc(expected));
            EXPECT_TRUE(FileExists(outHostile + "/good" + ext));
        }
    }
}

TEST_F(EncodeTest, SongsWrittenSideBySideGiveWhatOneAfterAnotherGives)
{
    std::vector<std::string> songs;
    for (uint32_t i = 0; i < 6; ++i) {
        // Lengths grow from 6000 to 13500 frames, so songs on several jobs take unequal time and
        // may finish out of order.
        const uint32_t frames = 6000 + 1500 * i;
        songs.push_back(
            AddSong("s" + std::to_string(i) + ".wav", Song(2, 44100, 16, Pattern(frames * 4, i + 1),
                                                           {{2500 + 100 * i, frames - 500}})));
    }
    // The same name in two folders: the later song's files stay.
    ::mkdir(mDir.File("other").c_str(), 0777);
    // Gives the same output name as the s2.wav above. Whatever the number of jobs, the files of
    // the later song on the command line must be the ones that stay.
    songs.push_back(mDir.File("other/s2.wav"));
    WriteFile(songs.back(), Song(1, 22050, 16, Pattern(7000 * 2, 99), {{2700, 6000}}));
    // A song that does not loop, split: one whole file.
    songs.push_back(AddSong("plain.wav", Song(2, 44100, 16, Pattern(5000 * 4, 7))));
    // Split parts of a later song replace two songs that share nothing with each other.
    songs.push_back(AddSong("t-intro.wav", Song(2, 44100, 16, Pattern(3000 * 4, 8))));
    songs.push_back(AddSong("t-loop.wav", Song(2, 44100, 16, Pattern(3500 * 4, 9))));
    // Its split parts are t-intro and t-loop, the names that the two songs before it have when
    // written whole.
    songs.push_back(AddSong("t.wav", Song(2, 44100, 16, Pattern(8000 * 4, 10), {{3000, 7000}})));

    for (const char* format : {"flac", "opus", "vorbis", "mp3", "wav"})
        for (const char* mode : {"out", "split", "tags"}) {
            const std::string label = std::string(format) + " " + mode;
            std::vector<std::string> folders;
            std::vector<CliRun> runs;
            // The run with one job comes first and is the reference at index 0. Index 1 is the run
            // with four.
            for (const char* jobs : {"1", "4"}) {
                folders.push_back(mDir.File(label + " j" + jobs));
                ASSERT_EQ(::mkdir(folders.back().c_str(), 0777), 0);
                std::vector<std::string> args = {"-j",     jobs,  "--format", format,
                                                 "--mode", mode,  "-l",       "2",
                                                 "-f",     "0.1", "-o",       folders.back()};
                args.insert(args.end(), songs.begin(), songs.end());
                runs.push_back(Cli(args));
            }
            // The lines as they stand but for the folder.
            auto lines = [&](size_t iRun, const std::string& iText) {
                // The two runs have different folders, and their messages name them. Each pass
                // replaces the first folder path found, and the loop ends because "OUT" does not
                // contain one.
                std::string text = iText;
                for (size_t at; (at = text.find(folders[iRun])) != std::string::npos;)
                    text.replace(at, folders[iRun].size(), "OUT");
                return text;
            };
            EXPECT_EQ(runs[1].status, runs[0].status) << label;
            // The text must match as a whole, so messages have to come out in command line order
            // even when songs finish in another.
            EXPECT_EQ(lines(1, runs[1].out), lines(0, runs[0].out)) << label;
            EXPECT_EQ(lines(1, runs[1].err), lines(0, runs[0].err)) << label;
            // Of 11 songs, two share the name s2, which leaves 10 files. A split gives 12 for s0
            // to s5, one for plain and two for t-intro and t-loop, where the parts of t.wav
            // replace the whole songs: 15. MP3 with tags writes only plain, t-intro and t-loop.
            const std::vector<std::string> names = ListFolder(folders[0]);
            EXPECT_EQ(ListFolder(folders[1]), names) << label;
            // MP3 keeps no loop as tags: only the song that does not loop.
            EXPECT_EQ(names.size(), std::string(mode) == "split" ? 15u
                                    : std::string(format) == "mp3" && std::string(mode) == "tags"
                                        ? 3u
                                        : 10u)
                << label;
            // An Ogg stream's serial number is drawn at random: the pages are compared less it.
            auto content = [&](size_t iRun, const std::string& iName) {
                const Bytes file = ReadFile(folders[iRun] + "/" + iName);
                const bool ogg = std::string(format) == "opus" || std::string(format) == "vorbis";
                return ogg ? OggLessSerialAndCrc(file) : file;
            };
            for (const std::string& name : names)
                EXPECT_EQ(content(1, name), content(0, name)) << label << " " << name;
        }
}

TEST_F(EncodeTest, QualitySetsEachEncoder)
{
    std::string song = AddSong("bgm.wav", Song(2, 44100, 16, Pattern(44100 * 4)));
    // Exports the song with one quality and returns the file's size. Each call replaces the file
    // of the call before, so the size is read at once and the last file written remains for later
    // checks.
    auto size = [&](const char* iFormat, const char* iQuality, const char* iExt) {
        CliRun run = Cli({"--format", iFormat, "--quality", iQuality, "-o", mOut, song});
        EXPECT_EQ(run.status, 0) << run.err;
        return ReadFile(mOut + "/bgm" + iExt).size();
    };
    // One second of noise: a low setting gives a much smaller file.
    EXPECT_LT(size("opus", "32", ".opus") * 3, size("opus", "160", ".opus"));
    EXPECT_LT(size("vorbis", "0", ".ogg") * 2, size("vorbis", "6", ".ogg"));
    // The MP3 scale runs the other way: 9 is the smallest file and 0 the best quality.
    EXPECT_LT(size("mp3", "9", ".mp3") * 2, size("mp3", "0", ".mp3"));
    // FLAC levels differ in effort, never in the samples.
    size("flac", "0", ".flac");
    // The file on disk is the one just written at level 0, and even that one must decode to the
    // song's exact samples.
    EXPECT_EQ(WavData(DecodeToWav(mOut + "/bgm.flac")), WavData(song));
}

TEST_F(EncodeTest, UsageErrorsForTheOutputOptions)
{
    std::string song = AddSong("bgm.wav", Song(1, 8000, 8, Pattern(100)));
    const struct {
        std::vector<std::string> mArgs;
        const char* mError;
    } cases[] = {
        {{"--format", "aac"}, "unknown format 'aac' (wav, flac, opus, vorbis or mp3)"},
        {{"--format=FLAC"}, "unknown format 'FLAC' (wav, flac, opus, vorbis or mp3)"},
        {{"--mode", "loop"}, "unknown mode 'loop' (out, tags or split)"},
        {{"--quality", "high"}, "option '--quality' needs a number"},
        {{"--format", "flac", "--quality", "9"}, "FLAC quality must be a whole number from 0 to 8"},
        {{"--format", "flac", "--quality", "4.5"},
         "FLAC quality must be a whole number from 0 to 8"},
        {{"--quality", "600", "--format", "opus"}, "Opus quality must be from 6 to 512"},
        {{"--format", "vorbis", "--quality", "-2"}, "Ogg Vorbis quality must be from -1 to 10"},
        {{"--format", "mp3", "--quality", "10"}, "MP3 quality must be from 0 to 9.999"},
        {{"--format"}, "option '--format' needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-o", mOut, song};
        // The case's own options go last on the command line. The lone --format needs this, as any
        // word after it would be taken as its value.
        args.insert(args.end(), c.mArgs.begin(), c.mArgs.end());
        CliRun run = Cli(args);
        // Wrong usage ends with 2, apart from the 1 of a run in which a song could not be written.
        EXPECT_EQ(run.status, 2) << c.mError;
        EXPECT_EQ(run.err,
                  "brelvo-export: " + std::string(c.mError) + ". Try 'brelvo-export --help'.\n");
    }
    // The valid song was on each command line, so an empty folder shows that a usage error stops
    // the run before any export.
    EXPECT_TRUE(ListFolder(mOut).empty());
    const std::string help = Cli({"--help"}).out;
    for (const char* option : {"--format FORMAT", "--mode MODE", "--quality Q"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(OutputNames, ExtensionOfTheFormatAndTheSplitParts)
{
    const struct {
        const char* mName;
        OutputFormat mFormat;
        OutputMode mMode;
        // Whether the song loops. It matters for a split, which gives two names with a loop and
        // the one whole name without.
        bool mLoops;
        // The expected names, intro before loop. Only what follows the last dot is replaced, so
        // a.b.WAV gives a.b.mp3, and a dot before a backslash belongs to a folder: dir.v\track
        // only gains an extension.
        std::vector<std::string> mNames;
    } cases[] = {
        {"bgm.wav", OutputFormat::Flac, OutputMode::Out, true, {"bgm.flac"}},
        {"bgm.wav", OutputFormat::Vorbis, OutputMode::Tags, true, {"bgm.ogg"}},
        {"bgm.wav",
         OutputFormat::Opus,
         OutputMode::Split,
         true,
         {"bgm-intro.opus", "bgm-loop.opus"}},
        {"bgm.wav", OutputFormat::Wav, OutputMode::Split, true, {"bgm-intro.wav", "bgm-loop.wav"}},
        {"bgm.wav", OutputFormat::Mp3, OutputMode::Split, false, {"bgm.mp3"}},
        {"a.b.WAV", OutputFormat::Mp3, OutputMode::Out, true, {"a.b.mp3"}},
        {"noext", OutputFormat::Flac, OutputMode::Out, true, {"noext.flac"}},
        {"dir.v\\track", OutputFormat::Flac, OutputMode::Out, true, {"dir.v\\track.flac"}},
        // WAV keeps the name as the plain export always did.
        {"Song.WAV", OutputFormat::Wav, OutputMode::Out, true, {"Song.WAV"}},
        {"noext", OutputFormat::Wav, OutputMode::Tags, true, {"noext"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputNames(c.mName, {c.mFormat, c.mMode, std::nullopt}, c.mLoops), c.mNames)
            << c.mName;
}

} // namespace
