// Modules and game music through the exporter: their songs, loops, and
// exports in every format and mode against the libraries' own renders.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <gme/gme.h>
#include <libopenmpt/libopenmpt.h>

#include "common/LittleEndian.h"
#include "support/CliRun.h"
#include "support/GameMusicFiles.h"
#include "support/Process.h"
#include "support/ReferenceExport.h"
#include "support/TestFiles.h"

namespace {

// A module's first pass as libopenmpt renders it to its song end, 16 bits
// without dither (or floats), and the start of its loop by the repeat
// counts: two passes last the first and the body once more.
struct OpenmptSong {
    // Interleaved stereo in the host's byte order: 4 bytes a frame at 16 bits, 8 as floats. The
    // tests compare it directly with WAV data, so they count on a little-endian machine.
    Bytes mPcm;
    uint32_t mFrames = 0;
    uint32_t mLoopStart = 0;
};

// Reads blocks until libopenmpt returns no frames, and gives the total count. With a null oPcm it
// only counts, which is enough for the second, longer render.
uint32_t OpenmptRender(const Bytes& iModule, int32_t iRepeats, int32_t iRate, bool iFloat,
                       Bytes* oPcm)
{
    openmpt_module* module = openmpt_module_create_from_memory2(
        iModule.data(), iModule.size(), openmpt_log_func_silent, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr);
    EXPECT_NE(module, nullptr);
    if (!module)
        return 0;
    // The read loop ends on a read of 0 frames, so the song must stop dead at its end. A fade-out
    // there would add frames and spoil the loop arithmetic.
    openmpt_module_ctl_set_text(module, "play.at_end", "stop");
    // Dither would add noise to the 16-bit samples, and the exports are compared byte for byte.
    openmpt_module_ctl_set_integer(module, "dither", 0);
    // The count is of repeats after the first pass: 0 plays the song once, 1 plays it and then its
    // loop body once more.
    openmpt_module_set_repeat_count(module, iRepeats);
    uint32_t frames = 0;
    std::vector<float> floats(2 * 1024);
    std::vector<int16_t> shorts(2 * 1024);
    for (;;) {
        const size_t got =
            iFloat ? openmpt_module_read_interleaved_float_stereo(module, iRate, 1024, floats.data())
                   : openmpt_module_read_interleaved_stereo(module, iRate, 1024, shorts.data());
        if (got == 0)
            break;
        frames += uint32_t(got);
        if (oPcm) {
            const auto* bytes = iFloat ? reinterpret_cast<const uint8_t*>(floats.data())
                                       : reinterpret_cast<const uint8_t*>(shorts.data());
            oPcm->insert(oPcm->end(), bytes, bytes + got * (iFloat ? 8 : 4));
        }
    }
    openmpt_module_destroy(module);
    return frames;
}

OpenmptSong Openmpt(const Bytes& iModule, int32_t iRate = 44100, bool iFloat = false)
{
    OpenmptSong song;
    song.mFrames = OpenmptRender(iModule, 0, iRate, iFloat, &song.mPcm);
    const uint32_t twice = OpenmptRender(iModule, 1, iRate, iFloat, nullptr);
    // Two passes last mFrames + (mFrames - start), so the start is 2 * mFrames - twice. For the
    // fixture's module: 2 * 338688 - 564480 = 112896.
    song.mLoopStart = 2 * song.mFrames - twice;
    return song;
}

// The first iFrames frames of track 0 as libgme renders them at 44100 Hz.
Bytes GmeRender(const Bytes& iFile, uint32_t iFrames)
{
    Music_Emu* emu = nullptr;
    EXPECT_EQ(gme_open_data(iFile.data(), long(iFile.size()), &emu, 44100), nullptr);
    // The emulator must not end or fade the track by a length from the file, since the caller
    // decides how many frames it wants.
    gme_set_autoload_playback_limit(emu, 0);
    // Otherwise libgme may skip silence at the start or end the track on a silent stretch, and the
    // frames would no longer line up with the export.
    gme_ignore_silence(emu, 1);
    EXPECT_EQ(gme_start_track(emu, 0), nullptr);
    std::vector<short> samples(2 * size_t(iFrames));
    // gme_play counts single samples, not frames, hence twice iFrames for stereo.
    EXPECT_EQ(gme_play(emu, int(samples.size()), samples.data()), nullptr);
    gme_delete(emu);
    Bytes pcm;
    for (short sample : samples)
        PutLe16(pcm, uint16_t(sample));
    return pcm;
}

// A chunk's data in a RIFF file; empty when it has none.
Bytes ChunkData(const Bytes& iFile, const std::string& iId)
{
    // The first chunk follows the 12 bytes of "RIFF", size and form type. The condition leaves
    // room for a whole 8-byte chunk header before its id and size are read.
    for (size_t at = 12; at + 8 <= iFile.size();) {
        const uint32_t size = Le32(&iFile[at + 4]);
        if (std::memcmp(&iFile[at], iId.data(), 4) == 0)
            return Bytes(iFile.begin() + std::ptrdiff_t(at + 8),
                         iFile.begin() + std::ptrdiff_t(std::min<size_t>(iFile.size(), at + 8 + size)));
        // RIFF pads a chunk of odd size with one byte its size doesn't count: a 777-byte chunk
        // moves on by 8 + 777 + 1.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Both bounds are byte offsets, iTo excluded, so callers multiply frames by 4 for 16-bit stereo.
// Neither bound is checked against the size.
Bytes Slice(const Bytes& iBytes, size_t iFrom, size_t iTo)
{
    return Bytes(iBytes.begin() + std::ptrdiff_t(iFrom), iBytes.begin() + std::ptrdiff_t(iTo));
}

ModulePattern Pattern(uint16_t iPeriod, uint8_t iSpeed = 0, uint8_t iJumpTo = 0xFF)
{
    ModulePattern pattern;
    pattern.mPeriod = iPeriod;
    pattern.mSpeed = iSpeed;
    // Effect 0xB is the position jump: after the last row play goes on at order iJumpTo, which is
    // what makes a loop. 0xFF stands for no jump, so order 255 can't be a target.
    if (iJumpTo != 0xFF)
        pattern.mLastRowEffect = {{0xB, iJumpTo}};
    return pattern;
}

class CliSynthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three patterns of 64 rows at 2 ticks of 882 frames, 112896 frames each. The last jumps
        // back to order 1, so the song ends at 338688 and loops from 112896.
        mModule = MakeMod({0, 1, 2}, {Pattern(428, 2), Pattern(381), Pattern(339, 0, 1)});
        mModulePath = mDir.File("Tune.MOD");
        WriteFile(mModulePath, mModule);
        mOut = mDir.File("out");
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
    }
    TempDir mDir;
    Bytes mModule;
    std::string mModulePath, mOut;
};

TEST_F(CliSynthTest, ListShowsEachSongWithItsLoop)
{
    const std::string subsongs = mDir.File("two.xm");
    // Two closed loops make two subsongs: b jumps back to order 0, so play from the start never
    // reaches c, and d repeats itself from order 3. The first loops from 0, the second from 28224,
    // after c.
    ModulePattern a = Pattern(428), b = Pattern(381, 0, 0), c = Pattern(339), d = Pattern(300, 0, 3);
    for (ModulePattern* p : {&a, &b, &c, &d})
        p->mRows = 16;
    WriteFile(subsongs, MakeXm({0, 1, 2, 3}, {a, b, c, d}, 0));
    const std::string vgm = mDir.File("chip.vgz");
    WriteFile(vgm, Gzip(MakeVgm(3, 5, 1000)));
    const std::string nsf = mDir.File("game.nsf");
    WriteFile(nsf, MakeNsf(3));
    // The first row lasts 10 s and loops from 2 s to its end: frames 88200 to 441000. The second
    // names track 3 but is listed as #2 at offset 1, because songs are numbered by playlist row.
    const std::string playlist = "game.nsf::NSF,1,First,0:10,0:02-,\n"
                                 "game.nsf::NSF,3,Third,0:05,,\n";
    WriteFile(mDir.File("GAME.M3U"), Bytes(playlist.begin(), playlist.end()));
    const std::string broken = mDir.File("broken.it");
    WriteFile(broken, Bytes(200, 0x41));
    CliRun run = Cli({"--list", mModulePath, subsongs, vgm, nsf, broken});
    // One unreadable file fails the run, yet the rows of the others are still expected below.
    EXPECT_EQ(run.status, 1);
    // 16-row patterns at speed 2, 882 frames a tick: 28224 frames each. A
    // module's song goes on after its loop for the loop's length (under 10 s).
    EXPECT_EQ(run.out, "Tune.mod\t" + mModulePath + "\t0\t2257920\t1\t112896\t338688\n" +
                           "two.xm#1\t" + subsongs + "\t0\t451584\t1\t0\t56448\n" +
                           "two.xm#2\t" + subsongs + "\t1\t338688\t1\t28224\t56448\n" +
                           "chip.vgz\t" + vgm + "\t0\t32000\t1\t3000\t8000\n" +
                           "game.nsf#1\t" + nsf + "\t0\t1764000\t1\t88200\t441000" +
                           "\tloop rounded from ms\n" +
                           "game.nsf#2\t" + nsf + "\t1\t882000\t0\t0\t0\n" +
                           "broken.it\t" + broken + "\t0\tCan't open module file(" + broken +
                           "): " + run.out.substr(run.out.rfind("): ") + 3));
    EXPECT_TRUE(ListFolder(mOut).empty());
    EXPECT_EQ(run.out.back(), '\n');
}

TEST_F(CliSynthTest, ExportsInEveryModeAgainstLibopenmptsRender)
{
    const OpenmptSong song = Openmpt(mModule);
    ASSERT_EQ(song.mLoopStart, 112896u);
    RefSong ref;
    ref.mFmt = FmtData(2, 44100, 16);
    // Two zero bytes give the size of an empty format extension, which the exporter's WAV header
    // carries too.
    PutLe16(ref.mFmt, 0);
    ref.mPcm = song.mPcm;
    ref.mChannels = 2;
    ref.mRate = 44100;
    ref.mIsLoop = true;
    ref.mStart = song.mLoopStart;
    ref.mEnd = song.mFrames;
    for (int32_t loops : {0, 2}) {
        SCOPED_TRACE(loops);
        CliRun out = Cli({"-o", mOut, "-l", std::to_string(loops), "-f", "3.2", mModulePath});
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(ReadFile(mOut + "/Tune.wav"), ReferenceExport(ref, loops, 3.2));
    }
    // The loop kept as a smpl chunk (its last frame), or split in two.
    ASSERT_EQ(Cli({"-o", mOut, "--mode", "tags", mModulePath}).status, 0);
    // Each WAV export overwrites the same Tune.wav, so the file has to be read before the next
    // run.
    const Bytes tags = ReadFile(mOut + "/Tune.wav");
    EXPECT_EQ(ChunkData(tags, "data"), song.mPcm);
    const Bytes smpl = ChunkData(tags, "smpl");
    // A 36-byte smpl header and one 24-byte loop record. In the record the start lies at byte 8
    // and the end at byte 12; the end is the last frame played, hence mFrames - 1.
    ASSERT_EQ(smpl.size(), 60u);
    EXPECT_EQ(Le32(&smpl[36 + 8]), song.mLoopStart);
    EXPECT_EQ(Le32(&smpl[36 + 12]), song.mFrames - 1);
    ASSERT_EQ(Cli({"-o", mOut, "--mode", "split", mModulePath}).status, 0);
    EXPECT_EQ(ChunkData(ReadFile(mOut + "/Tune-intro.wav"), "data"),
              Slice(song.mPcm, 0, 4 * song.mLoopStart));
    EXPECT_EQ(ChunkData(ReadFile(mOut + "/Tune-loop.wav"), "data"),
              Slice(song.mPcm, 4 * song.mLoopStart, song.mPcm.size()));
    // FLAC is lossless: flac decodes the plain export's samples.
    ASSERT_EQ(Cli({"-o", mOut, "--format", "flac", mModulePath}).status, 0);
    ASSERT_EQ(RunProgram({"flac", "-d", "-s", "-f", "-o", mOut + "/decoded.wav", mOut + "/Tune.flac"}), 0);
    // No -l or -f was given, so the reference uses the defaults of 2 loops and a 3.2 s fade.
    EXPECT_EQ(ChunkData(ReadFile(mOut + "/decoded.wav"), "data"),
              ChunkData(ReferenceExport(ref, 2, 3.2), "data"));
    // Lossy output can't be compared by bytes, so only success and the file names are checked;
    // vorbis is written as .ogg.
    for (const char* format : {"opus", "vorbis", "mp3"}) {
        SCOPED_TRACE(format);
        CliRun run = Cli({"-o", mOut, "--format", format, mModulePath});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_TRUE(FileExists(mOut + "/Tune.opus") && FileExists(mOut + "/Tune.ogg") &&
                FileExists(mOut + "/Tune.mp3"));
}

TEST_F(CliSynthTest, RateWidthAndJobsChangeOnlyWhatTheySay)
{
    const OpenmptSong song = Openmpt(mModule, 48000, true);
    // One loop and no fade make the export exactly the intro and one body, which is the first
    // pass, so the library's render serves as the reference unchanged.
    CliRun run = Cli({"-o", mOut, "-l", "1", "-f", "0", "--rate", "48000", "--decode-bits", "32f",
                      mModulePath});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes file = ReadFile(mOut + "/Tune.wav");
    const Bytes fmt = ChunkData(file, "fmt ");
    ASSERT_GE(fmt.size(), 16u);
    // Format tag 3 is IEEE float; the rate lies at byte 4 of the chunk and the bits per sample at
    // byte 14.
    EXPECT_EQ(Le16(&fmt[0]), 3);
    EXPECT_EQ(Le32(&fmt[4]), 48000u);
    EXPECT_EQ(Le16(&fmt[14]), 32);
    EXPECT_EQ(ChunkData(file, "data"), song.mPcm);

    // Songs side by side give the bytes one after another gives.
    const std::string two = mDir.File("two.mod");
    // Orders 0 and 1 loop on 1, orders 2 and 3 on 3, so this file holds two songs and three inputs
    // give four outputs.
    WriteFile(two, MakeMod({0, 1, 2, 3}, {Pattern(428, 2), Pattern(381, 0, 1), Pattern(339, 3),
                                           Pattern(300, 0, 3)}));
    const std::string vgm = mDir.File("chip.vgm");
    WriteFile(vgm, MakeVgm(3, 5, 1000));
    const std::string one = mDir.File("one"), four = mDir.File("four");
    ASSERT_EQ(::mkdir(one.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(four.c_str(), 0777), 0);
    ASSERT_EQ(Cli({"-o", one, "-j", "1", mModulePath, two, vgm}).status, 0);
    ASSERT_EQ(Cli({"-o", four, "-j", "4", mModulePath, two, vgm}).status, 0);
    EXPECT_EQ(ListFolder(one), (std::vector<std::string>{"Tune.wav", "chip.wav", "two#1.wav",
                                                          "two#2.wav"}));
    for (const std::string& name : ListFolder(one))
        EXPECT_EQ(ReadFile(one + "/" + name), ReadFile(four + "/" + name)) << name;
    // The VGM's loop as its header counts it, libgme's samples.
    const Bytes chip = ReadFile(one + "/chip.wav");
    const Bytes pcm = GmeRender(MakeVgm(3, 5, 1000), 8000);
    EXPECT_EQ(Slice(ChunkData(chip, "data"), 0, pcm.size()), pcm);
    // 3000 frames of intro, two bodies of 5000 and the 3.2 s fade of 141120: 154120 frames of 4
    // bytes.
    EXPECT_EQ(ChunkData(chip, "data").size(), 4u * (3000 + 2 * 5000 + 44100 * 16 / 5));
}

// The loop finder on a module's song finds a loop body as long as the one
// its restart gives: what follows the loop's end is the loop again.
TEST_F(CliSynthTest, FinderFindsALoopAsLongAsTheModules)
{
    std::vector<ModulePattern> patterns(5);
    for (size_t p = 0; p < patterns.size(); ++p) {
        // Periods 500, 463, 426, 389 and 352: no pattern sounds like another, so a shorter stretch
        // of the song can't pass for the loop.
        patterns[p].mPeriod = uint16_t(500 - 37 * p);
        patterns[p].mVoices = 3;
        patterns[p].mNoteEvery = 4;
    }
    patterns[0].mSpeed = 3;
    patterns[4].mLastRowEffect = {{0xB, 1}};
    const std::string path = mDir.File("find.mod");
    WriteFile(path, MakeMod({0, 1, 2, 3, 4}, patterns));
    // Patterns of 64 rows at 3 ticks: 169344 frames; the loop the last four,
    // followed by its first 10 s (441000 frames).
    const CliRun list = Cli({"--list", path});
    // The body of 677376 frames is longer than 10 s, so the listed size counts only 441000 frames
    // after the loop's end.
    ASSERT_EQ(list.out, "find.mod\t" + path + "\t0\t" + std::to_string(4 * (846720 + 441000)) +
                            "\t1\t169344\t846720\n");
    const CliRun run = Cli({"--find-loop", path});
    ASSERT_EQ(run.status, 0) << run.out;
    std::istringstream first(run.out.substr(0, run.out.find('\n')));
    std::string name, file, offset;
    uint32_t start = 0, end = 0;
    first >> name >> file >> offset >> start >> end;
    // Only the length is compared: moving both ends by the same number of frames inside the
    // repeated part gives an equally good loop.
    EXPECT_EQ(end - start, 846720u - 169344u) << run.out;
}

TEST_F(CliSynthTest, BadOptionsAreUsageErrors)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--rate", "4000", "a.mod"}, {"--rate", "44.1k", "a.mod"},
          {"--rate", "0004000", "a.mod"}, {"--rate", "192001", "a.mod"},
          {"--rate", "+48000", "a.mod"}, {"--decode-bits", "8", "a.mod"},
          {"--default-length", "0", "a.nsf"}}) {
        CliRun run = Cli(args);
        // Status 2 also shows that options are checked before files are opened, as a missing song
        // gives 1.
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[1];
        // rfind from position 0 is a prefix test, so the rest of each message, which differs by
        // option, is left open.
        EXPECT_EQ(run.err.rfind("brelvo-export: option '" + args[0] + "' needs ", 0), 0u) << run.err;
    }
    // Leading zeros mean nothing, as for -j: the module renders at 48 kHz.
    ASSERT_EQ(Cli({"-o", mOut, "-f", "0", "--rate", "00048000", mModulePath}).status, 0);
    EXPECT_EQ(Le32(&ChunkData(ReadFile(mOut + "/Tune.wav"), "fmt ")[4]), 48000u);
}

} // namespace
