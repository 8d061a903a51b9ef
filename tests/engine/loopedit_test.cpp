// An edited loop in place of the file's: in the loaded song, the export of a
// list of songs, the exporter's --loop, the copy saved with its loop, the
// moves of the loop bounds and the seam verdict that follows them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <unistd.h>

#include "support/CliRun.h"
#include "support/ExpectThrow.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "analysis/LoopEdit.h"
#include "analysis/Seam.h"
#include "export/SongExport.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

using Loops = std::vector<std::pair<uint32_t, uint32_t>>;

// A song file to edit, and the same song whose smpl chunk holds the edited
// bounds: what an edit must give.
struct EditCase {
    const char* mName;
    uint16_t mChannels;
    uint16_t mBits;
    uint32_t mFrames;
    // Pairs of start and end, the end being one past the last looped frame. An empty list gives a
    // file without a smpl chunk.
    Loops mFileLoops; // of the song as it stands
    LoopRegion mEdit;
};

// The edits cover both sides of the loop rule, which takes a start within the first 2000 frames
// with an end in the second half for the whole song. In a song of 10000 frames {100, 9000} falls
// under it and {4000, 6000} does not. An end may equal the frame count, as 9001 of 9001 does, and
// {8999, 9000} is the shortest body, a single frame.
const std::vector<EditCase> kEditCases = {
    {"16-bit stereo, loop moved", 2, 16, 12000, {{3000, 9000}}, {2500, 9001}},
    {"8-bit mono, no smpl chunk", 1, 8, 9001, {}, {4000, 9001}},
    {"16-bit mono, three records, the first moved",
     1,
     16,
     10000,
     {{2500, 7000}, {10, 20}, {30, 40}},
     {2600, 8000}},
    {"8-bit stereo, the file's loop is the whole song by the loop rule",
     2,
     8,
     10000,
     {{0, 10000}},
     {4000, 6000}},
    {"16-bit stereo, an edit the loop rule takes for the whole song",
     2,
     16,
     10000,
     {{3000, 9000}},
     {100, 9000}},
    {"one-frame body at the end", 1, 16, 9000, {{3000, 9000}}, {8999, 9000}},
};

// Each test gets its own fixture object, so it starts with an empty folder and an output count of
// 0. Within a test, Source and Reference write under fixed names: the next case overwrites the
// files of the one before, so a case has to finish its comparisons before the next is written.
class LoopEditTest : public ::testing::Test {
protected:
    std::string Write(const std::string& iName, const EditCase& iCase, const Loops& iLoops)
    {
        const std::string path = mDir.File(iName);
        // The bits are multiplied in before the division by 8, and the cast makes the product a
        // size_t from the start. 12000 stereo frames of 16 bits give 48000 bytes. The pattern
        // arguments depend on the case alone, so a source and its reference hold equal samples and
        // differ only in their loops.
        const size_t bytes = size_t(iCase.mFrames) * iCase.mChannels * iCase.mBits / 8;
        WriteFile(path, Song(iCase.mChannels, 8000, iCase.mBits, Pattern(bytes, 7), iLoops));
        return path;
    }
    std::string Source(const EditCase& iCase)
    {
        return Write("source.wav", iCase, iCase.mFileLoops);
    }
    // The same PCM with the edit as the smpl chunk's first record.
    std::string Reference(const EditCase& iCase)
    {
        Loops loops = iCase.mFileLoops;
        // A song without loops needs a record for the assignment below to fill. Records after the
        // first stay as they are: the case with three of them becomes {2600, 8000}, {10, 20}, {30,
        // 40}, which shows that an edit stands in for the first one only.
        if (loops.empty())
            loops.push_back({});
        loops[0] = {iCase.mEdit.mStart, iCase.mEdit.mEnd};
        return Write("reference.wav", iCase, loops);
    }
    Bytes Exported(const std::string& iSource, int32_t iLoopNum, double iFade,
                   const std::optional<LoopRegion>& iEdit)
    {
        TWav wav;
        wav.Load(iSource, 0);
        // An empty edit keeps the loop the file holds, so this one helper exports both the edited
        // source and the untouched reference.
        wav.SetLoop(iEdit);
        // The count gives each export a name of its own. Two calls can then stand in one
        // comparison, whose arguments may be evaluated in either order, without one writing over
        // the file of the other.
        const std::string out = mDir.File("out" + std::to_string(mOutputs++));
        WriteWav(wav, out, iLoopNum, iFade);
        return ReadFile(out);
    }

    TempDir mDir;
    int mOutputs = 0;
};

TEST_F(LoopEditTest, AnEditedLoopExportsAsTheFileHoldingItDoes)
{
    for (const EditCase& c : kEditCases) {
        const std::string source = Source(c);
        const std::string reference = Reference(c);
        for (const auto& [loops, fade] :
             std::vector<std::pair<int32_t, double>>{{2, 0.3}, {0, 0.05}}) {
            // The outputs are compared byte for byte, once with two loops and a longer fade and
            // once with a count of 0 and a short fade.
            EXPECT_EQ(Exported(source, loops, fade, c.mEdit),
                      Exported(reference, loops, fade, std::nullopt))
                << c.mName << " loops " << loops;
        }
        TWav edited, file;
        edited.Load(source, 0);
        edited.SetLoop(c.mEdit);
        file.Load(reference, 0);
        EXPECT_EQ(edited.IsLoop(), file.IsLoop()) << c.mName;
        EXPECT_EQ(edited.GetLoopNum(), file.GetLoopNum()) << c.mName;
        // This holds even for the edit that the loop rule takes for the whole song: the song still
        // counts as edited, whatever IsLoop answers.
        EXPECT_TRUE(edited.HasEditedLoop()) << c.mName;

        // Giving the file's loop back exports as the untouched file does.
        edited.SetLoop(std::nullopt);
        // The same object goes back to the file's loop without a new Load, so anything SetLoop
        // derived from the edit has to be undone as well. The export below would differ if a part
        // of it stayed behind.
        EXPECT_FALSE(edited.HasEditedLoop()) << c.mName;
        const std::string out = mDir.File("reverted.wav");
        WriteWav(edited, out, 2, 0.3);
        EXPECT_EQ(ReadFile(out), Exported(source, 2, 0.3, std::nullopt)) << c.mName;
    }
}

TEST_F(LoopEditTest, ARegionOutsideTheSongIsRefusedAndChangesNothing)
{
    const EditCase c = kEditCases[0];
    const std::string source = Source(c);
    TWav wav;
    wav.Load(source, 0);
    // The song has 12000 frames, so an end of 12001 is the first one too far. The other rows are
    // an empty region, a reversed one, and the largest 32-bit end, which would wrap to 0 if a
    // check added one to it.
    const struct {
        LoopRegion mLoop;
        const char* mMessage;
    } refused[] = {
        {{5000, 5000}, "Loop region outside the song(5000:5000)."},
        {{6000, 5000}, "Loop region outside the song(6000:5000)."},
        {{3000, 12001}, "Loop region outside the song(3000:12001)."},
        {{12000, 4294967295u}, "Loop region outside the song(12000:4294967295)."},
    };
    for (const auto& r : refused) {
        EXPECT_THROW_MSG(wav.SetLoop(r.mLoop), WavException, r.mMessage);
        EXPECT_FALSE(wav.HasEditedLoop());
        // The refusal must come before anything is stored: after each throw the bounds are still
        // the 3000 and 9000 of the file, and the next row starts from the same state.
        EXPECT_EQ(wav.GetLoop(0).dwStart, 3000u);
        EXPECT_EQ(wav.GetLoop(0).dwEnd, 9000u);
    }
}

TEST_F(LoopEditTest, TheExportOfSongsUsesEachSongsEditedLoop)
{
    const EditCase c = kEditCases[0];
    const std::string source = Source(c);
    const std::string reference = Reference(c);
    TempDir out;
    // All three entries read the same source file and differ in output name and edit. The plain
    // one stands between the edited ones, so an edit that leaked from one song to the next would
    // change its bytes.
    std::vector<SongData> songs = {SongData(source, "edited.wav", 0),
                                   SongData(source, "plain.wav", 0),
                                   SongData(source, "outside.wav", 0)};
    songs[0].mEditedLoop = c.mEdit;
    // An edit the file no longer holds (it was cut since): that song fails alone.
    songs[2].mEditedLoop = LoopRegion{100, 20000};
    std::vector<std::string> failures;
    SongExportCalls calls;
    calls.SetStatus = calls.AddStatus = [](const std::string&) {};
    calls.Failed = [&](const std::exception& iError) {
        failures.push_back(iError.what());
        // This answer lets the export go on after a failed song. The error text is kept to show
        // that exactly one song failed, and with the same message SetLoop gives for a region
        // outside the song.
        return AfterSongFailure::NextSong;
    };
    ExportSongs(songs, {out.Path(), LoopsAndFade(2, 0.2)}, calls);
    EXPECT_EQ(ReadFile(out.File("edited.wav")), Exported(reference, 2, 0.2, std::nullopt));
    EXPECT_EQ(ReadFile(out.File("plain.wav")), Exported(source, 2, 0.2, std::nullopt));
    EXPECT_FALSE(FileExists(out.File("outside.wav")));
    EXPECT_EQ(failures, std::vector<std::string>{"Loop region outside the song(100:20000)."});
}

TEST_F(LoopEditTest, TheExportersLoopOptionGivesWhatTheFileWithThoseBoundsGives)
{
    for (const EditCase& c : kEditCases) {
        const std::string source = Source(c);
        const std::string reference = Reference(c);
        TempDir edited, byFile;
        const std::string loop =
            std::to_string(c.mEdit.mStart) + ":" + std::to_string(c.mEdit.mEnd);
        // The exporter takes the region as start:end in frames, with the end exclusive as in
        // LoopRegion. The output keeps the name of its input, so the two runs write source.wav and
        // reference.wav into separate folders, and their contents are compared across those names.
        const CliRun run =
            Cli({"-l", "3", "-f", "0.4", "-o", edited.Path(), "--loop", loop, source});
        EXPECT_EQ(run.status, 0) << c.mName << run.err;
        ASSERT_EQ(Cli({"-l", "3", "-f", "0.4", "-o", byFile.Path(), reference}).status, 0);
        EXPECT_EQ(ReadFile(edited.File("source.wav")), ReadFile(byFile.File("reference.wav")))
            << c.mName;
        // --list shows the loop the export uses.
        const CliRun listed = Cli({"--list", "--loop=" + loop, source});
        const CliRun fileListed = Cli({"--list", reference});
        // The comparison starts at the second tab of each listing, because the two runs are given
        // files with different names. A listing with fewer than two tabs makes substr throw, so a
        // changed layout cannot pass unnoticed. The option is written with an equals sign here and
        // as two arguments above, which covers both spellings.
        EXPECT_EQ(listed.out.substr(listed.out.find('\t', listed.out.find('\t') + 1)),
                  fileListed.out.substr(fileListed.out.find('\t', fileListed.out.find('\t') + 1)))
            << c.mName;
    }
}

TEST_F(LoopEditTest, AnInvalidLoopOptionIsAUsageErrorAndWritesNothing)
{
    const std::string source = Source(kEditCases[0]); // 12000 frames
    // With 5000 frames this song is too short for 3000:9000 while the 12000 frames of the first
    // one hold it. That row asks for all songs to be checked before the first is written, since
    // the folder must stay empty although source.wav alone would fit.
    const std::string other = Write("short.wav", {"", 1, 8, 5000, {}, {}}, {});
    TempDir out;
    const struct {
        std::vector<std::string> mArgs;
        const char* mError;
    } cases[] = {
        {{"--loop", "9000:3000", source}, "invalid loop '9000:3000'"},
        {{"--loop", "3000:3000", source}, "invalid loop '3000:3000'"},
        {{"--loop", "a:b", source}, "invalid loop 'a:b'"},
        {{"--loop", "3000:", source}, "invalid loop '3000:'"},
        {{"--loop", ":3000", source}, "invalid loop ':3000'"},
        {{"--loop", "-1:3000", source}, "invalid loop '-1:3000'"},
        {{"--loop", "+1:3000", source}, "invalid loop '+1:3000'"},
        {{"--loop", "1:4294967296", source}, "invalid loop '1:4294967296'"},
        {{"--loop", "1 :30", source}, "invalid loop '1 :30'"},
        {{"--loop", "3000", source}, "invalid loop '3000'"},
        {{source, "--loop"}, "option '--loop' needs a value"},
        {{"--loop", "3000:12001", source},
         "loop 3000:12001 does not fit source.wav (12000 frames)"},
        {{"--loop", "3000:9000", source, other},
         "loop 3000:9000 does not fit short.wav (5000 frames)"},
    };
    for (const auto& c : cases) {
        // The output folder goes in front so that the arguments of a case end the command line.
        // The row for a missing value depends on it: anything placed after its --loop would be
        // taken as the value.
        std::vector<std::string> args = {"-o", out.Path()};
        args.insert(args.end(), c.mArgs.begin(), c.mArgs.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 2) << c.mError;
        EXPECT_NE(run.err.find(c.mError), std::string::npos) << run.err;
        // The folder is shared by all rows and never emptied, so a file written by one row would
        // fail the later ones too.
        EXPECT_TRUE(ListFolder(out.Path()).empty()) << c.mError;
    }
    // A region that fits every song is taken, whatever their loops.
    EXPECT_EQ(Cli({"-o", out.Path(), "--loop", "3000:5000", source, other}).status, 0);
}

TEST_F(LoopEditTest, TheSavedCopyLoadsWithTheLoopAndTheSamePcm)
{
    const std::string archive = mDir.File("pack.ovk");
    // 9000 stereo frames of 4 bytes each. The song is the second entry of the archive, so its data
    // does not begin at offset 0, and reading from the wrong place would give the short 8-bit song
    // or the archive's own header.
    const Bytes inside = Song(2, 8000, 16, Pattern(4 * 9000, 3), {{100, 200}});
    const std::vector<OvkEntry> entries = {{"first.wav", Song(1, 8000, 8, Pattern(50))},
                                           {"inside.wav", inside}};
    WriteFile(archive, OvkArchive(entries));
    for (const EditCase& c : kEditCases) {
        const std::string source = Source(c);
        TWav wav;
        wav.Load(source, 0);
        // The copy takes its region from the argument of WriteLoopCopy. The loop is also set on
        // the song so that the loaded copy can be compared with an edited song, both in IsLoop and
        // in the export further down.
        wav.SetLoop(c.mEdit);
        const std::string copy = mDir.File("copy.wav");
        WriteLoopCopy(wav, copy, c.mEdit);
        TWav back;
        back.Load(copy, 0);
        EXPECT_EQ(Bytes(back.PcmInMemory(), back.PcmInMemory() + back.DataBytes()),
                  Bytes(wav.PcmInMemory(), wav.PcmInMemory() + wav.DataBytes()))
            << c.mName;
        EXPECT_EQ(std::memcmp(&back.Format(), &wav.Format(), sizeof wav.Format()), 0) << c.mName;
        // One forward loop record holding the edit as this program reads it.
        EXPECT_EQ(back.LoopRecordCount(), 1u) << c.mName;
        EXPECT_EQ(back.LoopRecord(0).dwStart, c.mEdit.mStart) << c.mName;
        // In memory the end is one past the last looped frame, while the chunk in the file stores
        // the last frame itself. Writing subtracts one and loading adds it again; if only one side
        // did so, each saved copy would move the end by a frame.
        EXPECT_EQ(back.LoopRecord(0).dwEnd, c.mEdit.mEnd) << c.mName;
        EXPECT_EQ(back.LoopRecord(0).dwType, 0u) << c.mName;
        EXPECT_EQ(back.IsLoop(), wav.IsLoop()) << c.mName;
        const std::string a = mDir.File("a.wav"), b = mDir.File("b.wav");
        WriteWav(back, a, 2, 0.2);
        WriteWav(wav, b, 2, 0.2);
        EXPECT_EQ(ReadFile(a), ReadFile(b)) << c.mName;
    }

    // The copy's layout: fmt as the song's own file holds it, fact for an
    // extensible song (24-bit in 32-bit containers here), then the smpl chunk
    // with dwEnd the loop's last frame, then the data.
    auto smplOf = [](uint32_t iStart, uint32_t iLastFrame, uint32_t iPeriod) {
        Bytes smpl = SmplData({{iStart, iLastFrame}});
        // The sample period in nanoseconds and the unity note of the copy.
        for (int b = 0; b < 4; ++b)
            smpl[size_t(8 + b)] = uint8_t(iPeriod >> (8 * b));
        smpl[12] = 60;
        return smpl;
    };
    // The fact chunk holds the frame count as four bytes. The extensible and the float layout
    // expect it in the copy, the plain PCM layout does not. All three use two channels of 32 bits,
    // so 8 bytes a frame and 9000 frames fit each of them.
    Bytes frames;
    PutLe32(frames, 9000);
    const struct {
        const char* mName;
        Bytes mFmt;
        std::vector<Bytes> mBeforeSmpl;
        uint32_t mPeriod;
    } layouts[] = {
        {"extensible", ExtensibleFmtData(2, 48000, 32, 1, 24, 3), {Chunk("fact", frames)}, 20833},
        {"float", FmtData(2, 8000, 32, 3), {Chunk("fact", frames)}, 125000},
        {"PCM", FmtData(2, 8000, 32), {}, 125000},
    };
    for (const auto& layout : layouts) {
        const std::string wide = mDir.File("wide.wav");
        WriteFile(wide, Riff({Chunk("fmt ", layout.mFmt), Chunk("data", Pattern(8 * 9000, 5))}));
        TWav song;
        song.Load(wide, 0);
        WriteLoopCopy(song, mDir.File("wide-copy.wav"), {3000, 8000});
        // The 18-byte record: a 16-byte chunk's cbSize reads as 0.
        Bytes fmt = layout.mFmt;
        // The larger of the two sizes pads a 16-byte record with two zero bytes but leaves the
        // longer extensible one whole; a plain resize to 18 would cut that one off.
        fmt.resize(std::max<size_t>(fmt.size(), 18), 0);
        std::vector<Bytes> chunks = {Chunk("fmt ", fmt)};
        chunks.insert(chunks.end(), layout.mBeforeSmpl.begin(), layout.mBeforeSmpl.end());
        chunks.push_back(Chunk("smpl", smplOf(3000, 7999, layout.mPeriod)));
        chunks.push_back(Chunk("data", Pattern(8 * 9000, 5)));
        EXPECT_EQ(ReadFile(mDir.File("wide-copy.wav")), Riff(chunks)) << layout.mName;
    }

    // A song inside an archive: the copy is a WAV file of its own.
    TWav entry;
    // The second argument of Load is where the song's data begins in the file: 0 for a WAV file,
    // the offset of the entry for an archive.
    entry.Load(archive, int32_t(OvkDataOffset(entries, 1)));
    WriteLoopCopy(entry, mDir.File("entry.wav"), {2500, 8000});
    TWav back;
    back.Load(mDir.File("entry.wav"), 0);
    // Only the 36000 bytes of this entry may reach the copy, not those of its neighbour. It loads
    // from offset 0 like other WAV files.
    EXPECT_EQ(back.DataBytes(), 4u * 9000u);
    EXPECT_EQ(back.GetLoop(0).dwEnd, 8000u);
}

TEST_F(LoopEditTest, TheSavedCopyNeverReplacesTheSourceOrLeavesAPart)
{
    const std::string source = Source(kEditCases[0]);
    const Bytes before = ReadFile(source);
    const std::string link = mDir.File("link.wav");
    // A hard link is a second name for the same file. Comparing paths would not recognize it, and
    // opening it for writing would cut off the very samples that are to be copied, so the refusal
    // has to go by the file's identity.
    ASSERT_EQ(::link(source.c_str(), link.c_str()), 0);
    TWav wav;
    wav.Load(source, 0);
    EXPECT_THROW_MSG(WriteLoopCopy(wav, source, {100, 9000}), WavException,
                     "Can't create wav file(" + source + ").");
    EXPECT_THROW_MSG(WriteLoopCopy(wav, link, {100, 9000}), WavException,
                     "Can't create wav file(" + link + ").");
    EXPECT_EQ(ReadFile(source), before);

    // A region outside the song, or a folder that is not there: nothing is written.
    const std::string target = mDir.File("kept.wav");
    // Three bytes that are no WAV file stand in the target's place. The region has to be checked
    // before the target is opened, or an invalid edit would cost the user the file that was there.
    WriteFile(target, {1, 2, 3});
    EXPECT_THROW_MSG(WriteLoopCopy(wav, target, {100, 12001}), WavException,
                     "Loop region outside the song(100:12001).");
    EXPECT_EQ(ReadFile(target), (Bytes{1, 2, 3}));
    const std::string missing = mDir.File("no/such.wav");
    EXPECT_THROW_MSG(WriteLoopCopy(wav, missing, {100, 9000}), WavException,
                     "Can't create wav file(" + missing + ").");
    // The full listing also catches a temporary or half-written file under another name. The
    // expected names are in alphabetical order.
    EXPECT_EQ(ListFolder(mDir.Path()),
              (std::vector<std::string>{"kept.wav", "link.wav", "source.wav"}));
}

// A mono song whose level crosses zero at known frames, and a second channel
// that crosses elsewhere (the first channel alone counts).
Bytes CrossingPcm()
{
    // The first channel is 300 up to frame 4999, 0 from 5000 to 5002, -200 up to 11999 and 50 from
    // there on, so its only crossings are 5000 and 12000. The second changes sign every 7 frames;
    // if it counted, the searches would stop long before those frames.
    return Pcm16(20000, 2, [](uint32_t f, int c) {
        if (c == 1)
            return (f / 7) % 2 ? 100 : -100;
        if (f < 5000)
            return 300;
        if (f < 5003)
            return 0; // reaches zero at 5000 and stays there
        if (f < 12000)
            return -200; // leaving zero is no crossing
        return 50;       // passes zero at 12000
    });
}

TEST(LoopEditorTest, StepsAndRefusals)
{
    TempDir dir;
    const std::string path = dir.File("song.wav");
    WriteFile(path, Song(2, 8000, 16, CrossingPcm(), {{4000, 14000}}));
    TWav wav;
    wav.Load(path, 0);
    TLoopEditor editor;
    editor.Load(wav);
    ASSERT_TRUE(editor.HasLoop());
    EXPECT_EQ(editor.Loop(), (LoopRegion{4000, 14000}));
    // A search leaves out the frame it starts from: forward from 5000 it finds 12000, not 5000
    // again. Repeated steps would otherwise stay on the first crossing they reach. With no
    // crossing left in that direction the result is empty.
    EXPECT_EQ(editor.NextZeroCrossing(4000, true), 5000u);
    EXPECT_EQ(editor.NextZeroCrossing(5000, true), 12000u);
    EXPECT_EQ(editor.NextZeroCrossing(12000, false), 5000u);
    EXPECT_EQ(editor.NextZeroCrossing(5000, false), std::nullopt);
    EXPECT_EQ(editor.NextZeroCrossing(12000, true), std::nullopt);

    struct Move {
        const char* mName;
        LoopLine mLine;
        LoopStep mStep;
        bool mForward;
        bool mTaken;
        LoopRegion mAfter;
    };
    // The rows form one sequence in which each move starts from the loop the row before left, so
    // their order matters. At 8000 Hz a step of 10 ms is 80 frames, from 14000 to 14080. The
    // refused row finds the crossing at 12000, where the start already stands, and an empty loop
    // is not allowed.
    const std::vector<Move> moves = {
        {"start +1 frame", LoopLine::Start, LoopStep::Frame, true, true, {4001, 14000}},
        {"start -1 frame", LoopLine::Start, LoopStep::Frame, false, true, {4000, 14000}},
        {"end +10 ms", LoopLine::End, LoopStep::TenMillis, true, true, {4000, 14080}},
        {"end -10 ms", LoopLine::End, LoopStep::TenMillis, false, true, {4000, 14000}},
        {"start to the next crossing",
         LoopLine::Start,
         LoopStep::ZeroCrossing,
         true,
         true,
         {5000, 14000}},
        {"start to the next crossing again",
         LoopLine::Start,
         LoopStep::ZeroCrossing,
         true,
         true,
         {12000, 14000}},
        {"end back to a crossing, onto the start: refused",
         LoopLine::End,
         LoopStep::ZeroCrossing,
         false,
         false,
         {12000, 14000}},
        {"start back to a crossing",
         LoopLine::Start,
         LoopStep::ZeroCrossing,
         false,
         true,
         {5000, 14000}},
        {"no crossing before 5000",
         LoopLine::Start,
         LoopStep::ZeroCrossing,
         false,
         false,
         {5000, 14000}},
        {"end +10 ms again", LoopLine::End, LoopStep::TenMillis, true, true, {5000, 14080}},
    };
    for (const Move& m : moves) {
        EXPECT_EQ(editor.Step(m.mLine, m.mStep, m.mForward), m.mTaken) << m.mName;
        EXPECT_EQ(editor.Loop(), m.mAfter) << m.mName;
    }
    // Moves that would leave no valid loop are refused and change nothing.
    const struct {
        LoopLine mLine;
        uint64_t mFrame;
        LoopRegionCheck mWhy;
    } refused[] = {
        {LoopLine::Start, 14080, LoopRegionCheck::Empty},
        {LoopLine::Start, 15000, LoopRegionCheck::Empty},
        {LoopLine::End, 5000, LoopRegionCheck::Empty},
        {LoopLine::End, 20001, LoopRegionCheck::PastEnd},
        {LoopLine::End, uint64_t(1) << 33, LoopRegionCheck::PastEnd},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(editor.MoveLine(r.mLine, r.mFrame)) << r.mFrame;
        EXPECT_EQ(editor.Loop(), (LoopRegion{5000, 14080})) << r.mFrame;
    }
    EXPECT_EQ(editor.Check({5000, 5000}), LoopRegionCheck::Empty);
    EXPECT_EQ(editor.Check({1, 20001}), LoopRegionCheck::PastEnd);
    // The loop rule: a start in the first 2000 frames and an end in the second half.
    EXPECT_EQ(editor.Check({2000, 10000}), LoopRegionCheck::WholeSong);
    // Both limits belong to the rule: in 20000 frames, start 2000 with end 10000 is refused, while
    // moving either bound by one frame, to 2001 or to 9999, makes the loop valid.
    EXPECT_FALSE(editor.SetLoop({2000, 10000}));
    EXPECT_TRUE(editor.SetLoop({2001, 10000}));
    EXPECT_TRUE(editor.SetLoop({2000, 9999}));
    // The loop is {2000, 9999} at this point, so an end at 20000 would bring it under the rule.
    // From a start of 3000 the same move is taken two lines on, which also shows that the end may
    // equal the frame count.
    EXPECT_FALSE(editor.MoveLine(LoopLine::End, 20000)) << "the whole song by the loop rule";
    EXPECT_TRUE(editor.SetLoop({3000, 9999}));
    EXPECT_TRUE(editor.MoveLine(LoopLine::End, 20000));
    EXPECT_FALSE(editor.Step(LoopLine::End, LoopStep::Frame, true)) << "past the last frame";
}

TEST(LoopEditorTest, ASongWithoutReadableSamplesMovesByFramesOnly)
{
    TempDir dir;
    const std::string path = dir.File("song.wav");
    // Samples of 12 bits are not read by the editor. Moving by frames needs only the bounds and
    // still works, while a step to a crossing is refused and the seam gets no verdict instead of a
    // wrong one.
    WriteFile(path, Song(1, 8000, 12, Pattern(9000), {{3000, 6000}}));
    TWav wav;
    wav.Load(path, 0);
    TLoopEditor editor;
    editor.Load(wav);
    EXPECT_TRUE(editor.Step(LoopLine::End, LoopStep::Frame, true));
    EXPECT_FALSE(editor.Step(LoopLine::End, LoopStep::ZeroCrossing, true));
    EXPECT_EQ(editor.Loop(), (LoopRegion{3000, 6001}));
    EXPECT_FALSE(editor.Seam().mHasVerdict);
}

TEST(LoopEditorTest, TheVerdictFollowsEveryMove)
{
    // A sine of 80 frames whose file loop ends 20 frames early: a click,
    // until the end is moved onto a whole period.
    TempDir dir;
    const std::string path = dir.File("song.wav");
    WriteFile(path, Song(1, 8000, 16,
                         Sine80Pcm(16000),
                         {{4000, 4000 + 80 * 100 - 20}}));
    TWav wav;
    wav.Load(path, 0);
    TLoopEditor editor;
    editor.Load(wav);
    EXPECT_FALSE(editor.Seam().mSmooth);
    // The end goes from 11980 to 12000, which makes the body 8000 frames or 100 whole periods. The
    // later step of 80 frames at the start leaves 99 periods, and the text must then match a check
    // made from scratch with the new bounds.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(editor.Step(LoopLine::End, LoopStep::Frame, true));
    EXPECT_EQ(SeamText(editor.Seam()), "seam: smooth");
    EXPECT_EQ(editor.Loop().mEnd, 12000u);
    EXPECT_TRUE(editor.Step(LoopLine::Start, LoopStep::TenMillis, true));
    EXPECT_EQ(SeamText(editor.Seam()),
              SeamText(CheckSeam(wav.PcmInMemory(), wav.DataBytes(), wav.Format(), wav.BlockSize(), true,
                                 4080, 12000)));
}

TEST(SeamTrackerTest, EveryMoveGivesWhatAFullCheckGives)
{
    struct Case {
        const char* mName;
        uint16_t mChannels;
        uint16_t mBits;
    };
    const std::vector<Case> cases = {
        {"16-bit mono", 1, 16}, {"8-bit stereo", 2, 8}, {"16-bit, three channels", 3, 16}};
    for (const Case& c : cases) {
        constexpr uint32_t kFrames = 30000;
        const Bytes pcm = Pattern(size_t(kFrames) * c.mChannels * c.mBits / 8, 11);
        // The tag 1 means PCM. The average byte rate and the block alignment stay 0; the frame
        // size is handed over separately as block, which is 2, 2 and 6 bytes for the three cases.
        WAVEFORMATEX format{1, c.mChannels, 8000, 0, 0, c.mBits, 0};
        const int32_t block = c.mChannels * c.mBits / 8;
        // Chunks counted beforehand: none for a song this short, and many.
        TSeamTracker plain(pcm.data(), pcm.size(), format, block);
        // 997 does not divide 30000: thirty full chunks are followed by a rest of 90 frames, so
        // the walk can also reach a chunk that is not full.
        TSeamTracker chunked(pcm.data(), pcm.size(), format, block, 997);
        // The fixed seed repeats the same walk for each format and on each run, so a failure can
        // be reproduced from the bounds in its message.
        std::mt19937 random(5);
        uint32_t start = 1000, end = 20000;
        for (int move = 0; move < 300; ++move) {
            // Mostly small steps of either bound, now and then a jump anywhere.
            const int kind = int(random() % 10);
            // Steps of up to 100 frames, or of up to 9000 (across chunks).
            const int64_t reach = random() % 3 == 0 ? 9000 : 100;
            // The draw lies between -reach and +reach. The sum is taken in signed 64 bits and
            // clamped before it becomes unsigned again: from bound 50 a step of -100 gives 0,
            // where 32-bit unsigned arithmetic would wrap to a huge frame.
            const auto step = [&](uint32_t iBound) {
                return uint32_t(std::clamp<int64_t>(
                    int64_t(iBound) + int64_t(random() % uint64_t(2 * reach + 1)) - reach, 0,
                    kFrames));
            };
            // Four in ten moves shift the start, four the end, and one each sends the start or the
            // end anywhere. Nothing keeps the start below the end, so empty and reversed regions
            // occur as well, and the tracker has to answer them as the full check does.
            if (kind < 4)
                start = step(start);
            else if (kind < 8)
                end = step(end);
            else if (kind == 8)
                start = uint32_t(random() % kFrames);
            else
                end = uint32_t(random() % (kFrames + 1));
            const SeamCheck full =
                CheckSeam(pcm.data(), pcm.size(), format, block, true, start, end);
            for (TSeamTracker* tracker : {&plain, &chunked}) {
                // Both trackers live through all 300 moves and carry their state from one to the
                // next, while the full check starts anew each time. An error in taking over the
                // previous state would therefore show up in later moves, not only in the one that
                // made it.
                const SeamCheck moved = tracker->Move(start, end);
                const bool isChunked = tracker == &chunked;
                // A difference here ends the test, as the values below are only worth comparing
                // when both sides agree on having a verdict. Those are compared exactly, without a
                // tolerance, so the tracker may not drift away from the full check.
                ASSERT_EQ(moved.mHasVerdict, full.mHasVerdict)
                    << c.mName << " " << start << ":" << end << " chunked " << isChunked;
                EXPECT_EQ(moved.mJump, full.mJump) << c.mName << " " << start << ":" << end;
                EXPECT_EQ(moved.mP99, full.mP99)
                    << c.mName << " " << start << ":" << end << " chunked " << isChunked;
                EXPECT_EQ(moved.mInset, full.mInset) << c.mName << " " << start << ":" << end;
            }
        }
    }
}

} // namespace
