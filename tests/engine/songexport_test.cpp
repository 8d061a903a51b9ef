/*
 * Checks ExportSongs by its visible effects: the calls it makes, in order, the files it leaves in
 * the folder and the way it ends. Small WAV files are written to a temporary folder, a Recorder
 * turns the reporting calls into lines of text, and the tests compare the whole list, so a
 * missing, extra or misplaced call fails. The recorder also steers the export, since its answers
 * decide when to stop and what follows a failed song. The last test stands apart and checks how a
 * path is sorted into a kind of song file and named.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

#include "common/SongFiles.h"
#include "export/ExportSong.h"
#include "support/ExpectThrow.h"
#include "support/TestFiles.h"
#include "export/SongExport.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

using Lines = std::vector<std::string>;

// Records every call of an export, each line tagged with its operation.
struct Recorder {
    Lines mLines;
    std::optional<AfterSongFailure> mAfterFailure; // empty: no Failed call
    int mStopBefore = -1;                          // the song before which Terminated says yes
    // Counts the Terminated calls. It stands for a song number only while the export asks once
    // before each song.
    int mAsked = 0;
    bool mWritten = false; // record the Written calls

    // The calls point to this recorder, so it must outlive them and stay where it is. mWritten and
    // mAfterFailure decide here which calls exist, so set them first.
    SongExportCalls Calls()
    {
        SongExportCalls calls;
        calls.SetStatus = [this](const std::string& iText) { mLines.push_back("set " + iText); };
        calls.AddStatus = [this](const std::string& iText) { mLines.push_back("add " + iText); };
        // Compares before it counts: with mStopBefore 1 the first question (0) gets no and the
        // second (1) gets yes. The default -1 matches no count, so the export runs on.
        calls.Terminated = [this] { return mAsked++ == mStopBefore; };
        calls.Progress = [this](int32_t iDone, int32_t iTotal) {
            mLines.push_back("progress " + std::to_string(iDone) + "/" + std::to_string(iTotal));
        };
        if (mWritten)
            calls.Written = [this](const std::vector<std::string>& iPaths) {
                std::string line = "written";
                for (const std::string& path : iPaths)
                    line += " " + path;
                mLines.push_back(line);
            };
        // Without an answer to give, Failed stays unset. That is a case of its own, in which the
        // failure leaves ExportSongs as an exception.
        if (mAfterFailure)
            calls.Failed = [this](const std::exception& iError) {
                mLines.push_back(std::string("failed ") + iError.what());
                return *mAfterFailure;
            };
        return calls;
    }
};

class SongExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 12000 bytes of 16-bit mono are 6000 frames, 6 s at 1000 Hz, with the loop from 2.5 s to
        // 5 s.
        WriteFile(mDir.File("one.wav"), Song(1, 1000, 16, Pattern(2 * 6000), {{2500, 5000}}));
        // 1000 bytes of 8-bit stereo are 500 frames. Without a loop, this song takes the other
        // path through the export.
        WriteFile(mDir.File("two.wav"), Song(2, 1000, 8, Pattern(2 * 500)));
        // A looped song whose width the fade cannot write: a plain Exception from Save.
        WriteFile(mDir.File("wide.wav"), Song(1, 1000, 12, Pattern(6000), {{2500, 2900}}));
        mOut = mDir.File("out");
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // without its folder.
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
        mSettings = {mOut, LoopsAndFade(2, 0.5)};
    }

    // The song is named after its file, and the export names its output after the song.
    SongData At(const std::string& iName) const { return SongData(mDir.File(iName), iName, 0); }

    TempDir mDir;
    std::string mOut;
    SongExportSettings mSettings;
};

TEST_F(SongExportTest, WritesEachSongWithItsLinesAndTheSameBytesAsTheEngine)
{
    Recorder recorder;
    const std::vector<SongData> songs = {At("one.wav"), At("two.wav")};
    EXPECT_EQ(ExportSongs(songs, mSettings, recorder.Calls()), SongExportEnd::Completed);
    EXPECT_EQ(recorder.mLines,
              (Lines{"set wav出力中...\r\nフォルダ:" + mOut, "add  saving one.wav...",
                     "progress 1/2", "add   done.", "add  saving two.wav...", "progress 2/2",
                     "add   done.", "add wav出力完了."}));
    // The reference is loaded and written directly with the same 2 and 0.5, so the export must not
    // change the audio in any way of its own.
    TWav wav;
    wav.Load(mDir.File("one.wav"), 0);
    WriteWav(wav, mDir.File("direct.wav"), 2, 0.5);
    EXPECT_EQ(ReadFile(mOut + "/one.wav"), ReadFile(mDir.File("direct.wav")));
    EXPECT_EQ(ListFolder(mOut), (Lines{"one.wav", "two.wav"}));
}

// The failing song is the second of three, so each case shows what was finished before the failure
// and whether anything follows it.
TEST_F(SongExportTest, AFailureGoesOnAsTheRunnerSays)
{
    const std::string missing = mDir.File("gone.wav");
    // The song's name comes before its load, so a failed load follows it.
    const std::string saving = "add  saving gone.wav...";
    const std::string cannotOpen = "failed Can't open wav file(" + missing + ").";
    const Lines head = {"set wav出力中...\r\nフォルダ:" + mOut, "add  saving one.wav...",
                        "progress 1/3", "add   done."};
    struct Case {
        const char* mName;
        std::string mFailing; // the second of three songs
        std::optional<AfterSongFailure> mAfter;
        Lines mTail;
        Lines mWritten;
        std::optional<SongExportEnd> mEnd; // empty: the failure passes out
    };
    // Progress gives the place in the list, not the number of songs written: after a failed second
    // song it goes from 1/3 straight to 3/3. NextSong still ends as Completed. EndExport writes
    // the same closing line but returns Ended.
    const std::vector<Case> cases = {
        {"next song after a load failure",
         "gone.wav",
         AfterSongFailure::NextSong,
         {saving, cannotOpen, "add  saving two.wav...", "progress 3/3", "add   done.", "add wav出力完了."},
         {"one.wav", "two.wav"},
         SongExportEnd::Completed},
        {"end after a load failure",
         "gone.wav",
         AfterSongFailure::EndExport,
         {saving, cannotOpen, "add wav出力完了."},
         {"one.wav"},
         SongExportEnd::Ended},
        {"pass out a load failure",
         "gone.wav",
         AfterSongFailure::PassOut,
         {saving, cannotOpen},
         {"one.wav"},
         std::nullopt},
        {"no Failed: the load failure passes out",
         "gone.wav",
         std::nullopt,
         {saving},
         {"one.wav"},
         std::nullopt},
        {"next song after a save failure, which leaves no file",
         "wide.wav",
         AfterSongFailure::NextSong,
         {"add  saving wide.wav...", "failed Illegal iBitsPerSample(12)", "add  saving two.wav...",
          "progress 3/3", "add   done.", "add wav出力完了."},
         {"one.wav", "two.wav"},
         SongExportEnd::Completed},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that a file from an earlier case can't stand in for a
        // missing one.
        TempDir out;
        Recorder recorder;
        recorder.mAfterFailure = c.mAfter;
        SongData failing = At(c.mFailing);
        const std::vector<SongData> songs = {At("one.wav"), failing, At("two.wav")};
        SongExportSettings settings = mSettings;
        settings.mFolder = out.Path();
        std::optional<SongExportEnd> end;
        // When ExportSongs throws, the assignment never happens and end stays empty, which is what
        // an empty mEnd expects. An empty text is taken to mean that nothing was thrown.
        const std::string passedOutMessage = ThrownMessage<WavException>(
            [&] { end = ExportSongs(songs, settings, recorder.Calls()); });
        const bool passedOut = !passedOutMessage.empty();
        if (passedOut) {
            // Both cases that pass a failure out fail on loading gone.wav, so one message serves
            // them.
            EXPECT_EQ(std::string("Can't open wav file(") + missing + ").", passedOutMessage)
                << c.mName;
        }
        EXPECT_EQ(end, c.mEnd) << c.mName;
        EXPECT_EQ(passedOut, !c.mEnd) << c.mName;
        // head names the fixture's folder, but this case exported to its own, so the first line is
        // replaced.
        Lines expected = head;
        expected[0] = "set wav出力中...\r\nフォルダ:" + out.Path();
        expected.insert(expected.end(), c.mTail.begin(), c.mTail.end());
        EXPECT_EQ(recorder.mLines, expected) << c.mName;
        EXPECT_EQ(ListFolder(out.Path()), c.mWritten) << c.mName;
    }
}

TEST_F(SongExportTest, TheLinesNameTheFormatAndEverySongTellsTheFilesItWrote)
{
    const std::vector<SongData> songs = {At("one.wav"), At("two.wav")};
    OutputChoice choice;
    choice.mFormat = OutputFormat::Flac;
    choice.mMode = OutputMode::Split;
    // Two jobs must give the same lines in the same order as one, so work done side by side must
    // not show in the calls.
    for (unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        TempDir out;
        SongExportSettings settings{out.Path(), LoopsAndFade(2, 0.5), choice};
        settings.mFormatWord = FormatWord(choice.mFormat);
        settings.mJobs = jobs;
        Recorder recorder;
        recorder.mWritten = true;
        // Progress counts songs, not files: it ends at 2/2 although three files are written.
        EXPECT_EQ(ExportSongs(songs, settings, recorder.Calls()), SongExportEnd::Completed);
        // The song that loops is split in two; the other one is written whole.
        EXPECT_EQ(recorder.mLines,
                  (Lines{"set FLAC出力中...\r\nフォルダ:" + out.Path(), "add  saving one.wav...",
                         "progress 1/2", "add   done.",
                         "written " + out.File("one-intro.flac") + " " + out.File("one-loop.flac"),
                         "add  saving two.wav...", "progress 2/2", "add   done.",
                         "written " + out.File("two.flac"), "add FLAC出力完了."}));
        EXPECT_EQ(ListFolder(out.Path()), (Lines{"one-intro.flac", "one-loop.flac", "two.flac"}));
    }
}

TEST_F(SongExportTest, AStopIsSeenBeforeTheNextSong)
{
    Recorder recorder;
    // The second question gets yes, so one.wav is complete and two.wav is never begun or named.
    recorder.mStopBefore = 1;
    const std::vector<SongData> songs = {At("one.wav"), At("two.wav")};
    EXPECT_EQ(ExportSongs(songs, mSettings, recorder.Calls()), SongExportEnd::Stopped);
    EXPECT_EQ(recorder.mLines,
              (Lines{"set wav出力中...\r\nフォルダ:" + mOut, "add  saving one.wav...",
                     "progress 1/2", "add   done.", "add wav出力中断."}));
    EXPECT_EQ(ListFolder(mOut), (Lines{"one.wav"}));
}

// Only the end of the last path part counts, in upper or lower case: song.wav.bak and
// /music.wav/inside are no songs. A backslash separates folders as a slash does.
TEST(SongFilesTest, TheExtensionTellsWhatAFileHolds)
{
    struct Case {
        const char* mPath;
        SongFileKind mKind;
        const char* mSongName; // for a WAV file
    };
    const std::vector<Case> cases = {
        {"/music/Title.wav", SongFileKind::Wave, "Title.wav"},
        {"/music/LOUD.WAV", SongFileKind::Wave, "LOUD.wav"},
        {"relative/mixed.WaV", SongFileKind::Wave, "mixed.wav"},
        {"a.b.wav", SongFileKind::Wave, "a.b.wav"},
        {"C:\\game\\bgm.wav", SongFileKind::Wave, "bgm.wav"},
        {"曲.wav", SongFileKind::Wave, "曲.wav"},
        {"/data/sound.ovk", SongFileKind::Archive, ""},
        {"/data/SOUND.Ovk", SongFileKind::Archive, ""},
        {"/music/notes.txt", SongFileKind::Other, ""},
        {"/music/song.wav.bak", SongFileKind::Other, ""},
        {"/music/wav", SongFileKind::Other, ""},
        {"/music.wav/inside", SongFileKind::Other, ""},
        {"", SongFileKind::Other, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindOfSongFile(c.mPath), c.mKind) << c.mPath;
        if (c.mKind != SongFileKind::Wave)
            continue;
        const SongData song = WaveFileSong(c.mPath);
        // The path is kept as given, while the name gets a lowercase extension: LOUD.WAV becomes
        // LOUD.wav.
        EXPECT_EQ(song.mFileName, c.mPath);
        EXPECT_EQ(song.mName, c.mSongName) << c.mPath;
        EXPECT_EQ(song.mOffset, 0);
    }
}

} // namespace
