/*
 * Drives wav exports and ovk scans through the real player window and progress dialog, then
 * compares the pane lines, the files on disk and the song list with expected values. A typical
 * test fills the list or writes an archive into a temporary folder, creates a PaneWatch, starts
 * the job and checks once the start call has returned. Exported bytes are compared with a
 * reference made from the same source and settings, not with stored data. The window, dialog and
 * settings path are shared globals, so tests that loop over cases clear the list each time, and
 * replaced globals are put back. Tests that stop or quit early wait for the workers before they
 * look at the results.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "common/TIniFile.h"
#include "gui/JobsFixture.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"
#include "export/ExportSong.h"
#include "song/TWav.h"

namespace {

// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the environment, so nothing here deletes it.
const auto* sEnvironment = ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

// ---- export ----

TEST_F(JobsTest, ExportWritesTheSelectedSongsInListOrder)
{
    const std::string first = AddWavSong("first.wav", 1);
    AddWavSong("unselected.wav", 2);
    const std::string second = AddWavSong("second.wav", 3);
    // The rows are given in reverse, yet the output is expected as row 0, then row 2: list order
    // decides, not the order of selection. Row 1 must leave neither a line nor a file.
    SelectOnly({2, 0});
    // The watch has to exist before the job starts, because the expected lines begin with the very
    // first one and the caption is taken from the start too.
    PaneWatch watch;

    ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 2, 1.5);

    ExpectClosed();
    ExpectPanes({"wav出力中...", "フォルダ:" + mOutput.Path(), " saving first.wav...", "  done.",
                 "  書いたファイル: first.wav", " saving second.wav...", "  done.",
                 "  書いたファイル: second.wav", "wav出力完了."},
                watch);
    EXPECT_EQ(watch.mCaptions.front(), "wav出力");
    EXPECT_EQ(ListFolder(mOutput.Path()), (Lines{"first.wav", "second.wav"}));
    // The reference gets the same 2 and 1.5 as StartExport. The 0 is the song's offset in its
    // file, which is nonzero for songs inside an archive.
    EXPECT_EQ(ReadFile(mOutput.File("first.wav")), ReadFile(Reference(first, 0, 2, 1.5)));
    EXPECT_EQ(ReadFile(mOutput.File("second.wav")), ReadFile(Reference(second, 0, 2, 1.5)));
}

TEST_F(JobsTest, TheWindowsEndingAndLengthAreTheExportersOptions)
{
    // 2100 frames of intro, a loop of 3900, 14000 after it (0.63 s) at 22050 Hz.
    const std::string song = mSource.File("song.wav");
    // Stereo 16-bit frames take 4 bytes, so 4 * 20000 bytes are 20000 frames: 2100 + 3900 + 14000.
    WriteFile(song, Song(2, 22050, 16, Pattern(4 * 20000, 7), {{2100, 6000}}));
    PlayerWindow->AddSong(song, "song.wav", 0);
    PlayerWindow->AddSong(song, "smoothed.wav", 0);
    // This is the same region that the file holds, so the 40 ms of smoothing stays the only
    // difference between the two songs.
    ASSERT_TRUE(PlayerWindow->SetSongLoop(1, LoopRegion{2100, 6000}));
    ItemSong(PlayerWindow->SongList->item(1))->mSeamSmoothMillis = 40;
    SelectOnly({0, 1});
    TPlayerWindow& w = *PlayerWindow;
    // The entry is looked up by its data value, so the test does not depend on the order or the
    // wording of the items.
    w.LoopKindBox->setCurrentIndex(w.LoopKindBox->findData(QStringLiteral("length")));
    // isVisibleTo asks whether the field would show if the window did, so the check holds even
    // while the window itself is hidden.
    EXPECT_TRUE(w.LengthEdit->isVisibleTo(&w));
    EXPECT_FALSE(w.LoopNumEdit->isVisibleTo(&w));
    w.LengthEdit->setText(QStringLiteral("3.5"));
    w.EndingBox->setCurrentIndex(w.EndingBox->findData(QStringLiteral("song")));
    w.SaveFolderEdit->setText(QString::fromStdString(mOutput.Path()));

    w.ConvertButtonClick();

    ExpectClosed();
    // The controls still hold the values set above, so the shape read now is the one the export
    // should have used. It then drives the reference files, which ties the controls to the written
    // bytes.
    const ExportShape shape = w.ChosenShape();
    EXPECT_EQ(shape.mEnding, SongEnding::Song);
    EXPECT_EQ(shape.mLength, std::optional<double>(3.5));
    // What brelvo-export --length 3.5 --ending song writes, and with
    // --loop 2100:6000 --crossfade 40 for the smoothed one.
    TWav wav;
    wav.Load(song, 0);
    const std::string expected = mReference.File("expected.wav");
    WriteWav(wav, expected, shape);
    // This comparison has to come before the second WriteWav, which writes the smoothed reference
    // to the same path.
    EXPECT_EQ(ReadFile(mOutput.File("song.wav")), ReadFile(expected));
    // 2100 + n × 3900 + 14000 >= 77175 frames: n = 16.
    EXPECT_EQ(ChunkOf(ReadFile(expected), "data").size(),
              size_t(4 * (2100 + 16 * 3900 + 14000)));
    ExportShape smoothing = shape;
    smoothing.mCrossfadeMillis = 40;
    WriteWav(wav, expected, smoothing);
    EXPECT_EQ(ReadFile(mOutput.File("smoothed.wav")), ReadFile(expected));
    // Without this check, a smoothing setting ignored by both the export and the reference would
    // go unnoticed.
    EXPECT_NE(ReadFile(mOutput.File("smoothed.wav")), ReadFile(mOutput.File("song.wav")));
}

TEST_F(JobsTest, ExportWritesAnEditedLoopAsAFileHoldingItDoes)
{
    // Both files get identical samples and differ only in the loop they hold, 3000 to 9000 against
    // 2500 to 9500. A difference in the output can then come only from the loop.
    const Bytes pcm = Pattern(4 * 10000, 5);
    const std::string song = mSource.File("song.wav");
    const std::string holding = mSource.File("holding.wav");
    WriteFile(song, Song(2, 22050, 16, pcm, {{3000, 9000}}));
    WriteFile(holding, Song(2, 22050, 16, pcm, {{2500, 9500}}));
    PlayerWindow->AddSong(song, "edited.wav", 0);
    PlayerWindow->AddSong(song, "plain.wav", 0);
    // Only row 0 is edited, though row 1 plays the same file. The plain song must keep 3000 to
    // 9000, which shows that an edit belongs to the song and not to the file.
    ASSERT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{2500, 9500}));
    SelectOnly({0, 1});
    PaneWatch watch;

    ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 2, 0.05);

    ExpectClosed();
    EXPECT_EQ(ReadFile(mOutput.File("edited.wav")), ReadFile(Reference(holding, 0, 2, 0.05)));
    EXPECT_EQ(ReadFile(mOutput.File("plain.wav")), ReadFile(Reference(song, 0, 2, 0.05)));
    EXPECT_NE(ReadFile(mOutput.File("edited.wav")), ReadFile(mOutput.File("plain.wav")));
}

TEST_F(JobsTest, ExportKeepsSettingsAndSeparatorsAsGiven)
{
    // A folder with a trailing separator, and a name that would leave the folder.
    const std::string source = AddWavSong("plain.wav", 4);
    // The slash in the name becomes an underscore in the output, giving ".._escape.wav" inside the
    // folder, while the " saving" line still shows the name as it is listed.
    PlayerWindow->AddSong(source, "../escape.wav", 0);
    PlayerWindow->SongList->selectAll();
    // The folder line is expected with its trailing slash, so the path is shown as given and not
    // normalised.
    const std::string folder = mOutput.Path() + "/";
    PaneWatch watch;

    ProgressDialog->StartExport(folder, PlayerWindow->SongList, 0, 0.0);

    ExpectClosed();
    ExpectPanes({"wav出力中...", "フォルダ:" + folder, " saving plain.wav...", "  done.",
                 "  書いたファイル: plain.wav", " saving ../escape.wav...", "  done.",
                 "  書いたファイル: .._escape.wav", "wav出力完了."},
                watch);
    EXPECT_EQ(ListFolder(mOutput.Path()), (Lines{".._escape.wav", "plain.wav"}));
    EXPECT_EQ(ReadFile(mOutput.File("plain.wav")), ReadFile(Reference(source, 0, 0, 0.0)));
}

// Exporting into the sources' folder: a song whose output would be another
// song's source (here "b.wav", named "a.wav" in the list) is refused, alone.
TEST_F(JobsTest, NoOutputReplacesASourceOfTheJob)
{
    // This song is refused as well: exported into its own folder under its own name, it would
    // overwrite the file it is read from. With the renamed b.wav that makes two refusals, the
    // number in the last pane line.
    const std::string a = AddWavSong("a.wav", 5);
    const std::string b = mSource.File("b.wav");
    WriteFile(b, Song(1, 1000, 8, Pattern(3000, 6), {{2100, 2500}}));
    PlayerWindow->AddSong(b, "a.wav", 0);
    const std::string c = mSource.File("c.wav");
    // This song has no loop, and its output name matches no source of the job, so it is written
    // although it shares the folder and follows two refusals.
    WriteFile(c, Song(1, 1000, 8, Pattern(3000, 7)));
    PlayerWindow->AddSong(c, "new.wav", 0);
    PlayerWindow->SongList->selectAll();
    // The bytes are taken before the export so that the later comparison can show that neither
    // refused song touched the file.
    const Bytes aBefore = ReadFile(a);
    PaneWatch watch;

    ProgressDialog->StartExport(mSource.Path(), PlayerWindow->SongList, 1, 0.5);

    ExpectClosed();
    const std::string refused = "Can't create wav file(" + a + ").";
    ExpectPanes({"wav出力中...", "フォルダ:" + mSource.Path(), " saving a.wav...", "", "error!",
                 refused, " saving a.wav...", "", "error!", refused, " saving new.wav...",
                 "  done.", "  書いたファイル: new.wav", "wav出力完了.", "2曲を書き出せませんでした."},
                watch);
    EXPECT_EQ(ReadFile(a), aBefore);
    EXPECT_EQ(ReadFile(mSource.File("new.wav")), ReadFile(Reference(c, 0, 1, 0.5)));
}

TEST_F(JobsTest, StopDuringASongFinishesThatSongOnly)
{
    struct Case {
        int mStopAt; // 1-based song during which stop is pressed
        Lines mTail; // the job's lines after the stopped song's "  done."
    };
    const int count = 4;
    // Stopping during song 2 of 4 leaves work undone and ends with the interrupted line. Stopping
    // during the last song leaves nothing to skip, so that job reports normal completion.
    for (const Case& c : {Case{2, {"wav出力中断."}}, Case{count, {"wav出力完了."}}}) {
        SCOPED_TRACE("stop during song " + std::to_string(c.mStopAt));
        // The cases share one player window, so the songs of the previous case must go first or
        // they would be exported again.
        ClearSongs();
        TempDir output;
        for (int i = 1; i <= count; ++i)
            AddWavSong("song" + std::to_string(i) + ".wav", uint32_t(10 + i));
        PlayerWindow->SongList->selectAll();
        const std::string stopLine = " saving song" + std::to_string(c.mStopAt) + ".wav...";
        // The flag limits the test to one click, even if the watcher is called with the same line
        // again.
        bool pressed = false;
        PaneWatch watch([&](const std::string& iLine) {
            if (iLine == stopLine && !pressed) {
                pressed = true;
                ProgressDialog->StopButton->click();
                // The dialog must vanish on the click itself, while the worker is still busy with
                // the song.
                EXPECT_FALSE(ProgressDialog->isVisible()) << "stop did not close the dialog at once";
            }
        });

        ProgressDialog->StartExport(output.Path(), PlayerWindow->SongList, 1, 0.5);
        ExpectClosed();
        // The dialog closed before the worker was done, so the rest of the current song and the
        // job's last line may still be due. Checking without this wait would race with the worker.
        WaitForWorkers();

        Lines expected = {"wav出力中...", "フォルダ:" + output.Path()};
        Lines written;
        // For a stop at song 2 this gives 2 heading lines, 2 × 3 song lines and 1 closing line, 9
        // in all, and two files. Songs 3 and 4 must leave no trace.
        for (int i = 1; i <= c.mStopAt; ++i) {
            const std::string name = "song" + std::to_string(i) + ".wav";
            expected.push_back(" saving " + name + "...");
            expected.push_back("  done.");
            expected.push_back("  書いたファイル: " + name);
            written.push_back(name);
        }
        expected.insert(expected.end(), c.mTail.begin(), c.mTail.end());
        ExpectPanes(expected, watch);
        EXPECT_EQ(ListFolder(output.Path()), written);
    }
}

TEST_F(JobsTest, AFailingSongIsReportedUnderItsNameAndTheExportGoesOn)
{
    // The source folder is shared by the cases, which reuse names such as song2.wav. That works
    // because each case rewrites its files before adding them to the list.
    TempDir source;
    const Bytes good = Song(2, 22050, 16, Pattern(4 * 3000, 31), {{500, 2500}});
    const Bytes wide = Song(1, 8000, 12, Pattern(6000, 32), {{100, 900}});
    struct Case {
        std::string mName;
        std::vector<std::pair<std::string, Bytes>> mSongs; // name, file; no file: absent
        // When set, the job is given a folder that does not exist. The expected lines contain that
        // path, which is known only inside the loop, so mTail stays empty for such a case.
        bool mMissingFolder;
        Lines mTail; // after the heading and the folder
        Lines mWritten;
    };
    // A failed song shows a blank line, "error!" and the message in place of "  done." and the
    // written file's name.
    auto error = [](const std::string& iName, const std::string& iMessage) {
        return Lines{" saving " + iName + "...", "", "error!", iMessage};
    };
    auto written = [](const std::string& iName) {
        return Lines{" saving " + iName + "...", "  done.", "  書いたファイル: " + iName};
    };
    auto join = [](std::initializer_list<Lines> iParts) {
        Lines lines;
        for (const Lines& part : iParts)
            lines.insert(lines.end(), part.begin(), part.end());
        return lines;
    };
    // In each case the job runs through to its completion line and then counts the songs that
    // failed. A failure stops neither the songs after it nor the job.
    const std::vector<Case> cases = {
        {"an empty file, a text, a truncated song and a good one",
         {{"empty.wav", {}},
          {"text.wav", Bytes{'t', 'e', 'x', 't', '\n'}},
          {"truncated.wav", Bytes(good.begin(), good.begin() + 3000)},
          {"short.wav", good}},
         false,
         join({error("empty.wav", "Can't find wave chunk."),
               error("text.wav", "Can't find wave chunk."),
               error("truncated.wav", "mmioRead failed."), written("short.wav"),
               {"wav出力完了.", "3曲を書き出せませんでした."}}),
         {"short.wav"}},
        // Not a WavException: the fade writer refuses 12-bit samples.
        {"a song of 12-bit samples between two good ones",
         {{"song1.wav", good}, {"song2.wav", wide}, {"song3.wav", good}},
         false,
         join({written("song1.wav"), error("song2.wav", "Illegal iBitsPerSample(12)"),
               written("song3.wav"), {"wav出力完了.", "1曲を書き出せませんでした."}}),
         {"song1.wav", "song3.wav"}},
        {"the output folder does not exist",
         {{"song1.wav", good}, {"song2.wav", good}},
         true,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        ClearSongs();
        TempDir output;
        // The path "absent" is only composed, never created, so creating each output file in it
        // fails.
        const std::string folder = c.mMissingFolder ? output.File("absent") : output.Path();
        for (const auto& [name, bytes] : c.mSongs) {
            WriteFile(source.File(name), bytes);
            PlayerWindow->AddSong(source.File(name), name, 0);
        }
        PlayerWindow->SongList->selectAll();
        Lines expected = {"wav出力中...", "フォルダ:" + folder};
        expected.insert(expected.end(), c.mTail.begin(), c.mTail.end());
        if (c.mMissingFolder)
            expected = join({expected, error("song1.wav", "Can't create wav file(" + folder + "/song1.wav)."),
                             error("song2.wav", "Can't create wav file(" + folder + "/song2.wav)."),
                             {"wav出力完了.", "2曲を書き出せませんでした."}});
        PaneWatch watch;
        ProgressDialog->StartExport(folder, PlayerWindow->SongList, 1, 2.0);
        ExpectClosed();
        ExpectPanes(expected, watch);
        // For the missing folder this lists the existing parent, which must stay empty: the export
        // may not create the folder by itself.
        EXPECT_EQ(ListFolder(output.Path()), c.mWritten) << "nothing half-written is left";
    }
}

// Covers leaving the program in the middle of an export: song 1 is completed, songs 2 and 3 are
// not begun, and the job ends with the interrupted line.
TEST_F(JobsTest, ExitDuringAnExportStopsItAfterItsSong)
{
    for (int i = 1; i <= 3; ++i)
        AddWavSong("song" + std::to_string(i) + ".wav", uint32_t(40 + i));
    PlayerWindow->SongList->selectAll();
    bool quit = false;
    PaneWatch watch([&](const std::string& iLine) {
        if (iLine == " saving song1.wav..." && !quit) {
            quit = true;
            // The program is told to end while song 1 is being written: every
            // event loop ends, the dialog's and the main loop.
            QCoreApplication::exit(0);
            EndCallBatch();
        }
    });
    TFileJob* attached = nullptr;
    // The program's own sequence: the export starts from the main loop, and
    // the exit waits for the workers once that loop has ended.
    QTimer::singleShot(0, [&] {
        ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 1, 0.5);
        // Read as soon as StartExport returns. A job still attached here proves that the call came
        // back because its loop was ended, not because the export had finished.
        attached = ProgressDialog->mJob;
    });
    // QCoreApplication::exit only affects loops that are already running, so the export has to
    // start from a timer inside exec() rather than before it.
    QCoreApplication::exec();
    EXPECT_NE(attached, nullptr) << "the job was still attached when the loops ended";
    // Song 1 may still be in progress when the loops end. The dialog, the panes and the folder are
    // settled only after this wait.
    WaitForWorkers();

    ExpectClosed();
    ExpectPanes({"wav出力中...", "フォルダ:" + mOutput.Path(), " saving song1.wav...", "  done.",
                 "  書いたファイル: song1.wav", "wav出力中断."},
                watch);
    EXPECT_EQ(ListFolder(mOutput.Path()), (Lines{"song1.wav"}));
}

TEST_F(JobsTest, ACompletionCallLeavesANewerJobAlone)
{
    // A worker whose dialog was closed by the window system ends after the
    // next job has started: it must neither stop that job nor close its dialog.
    auto* older = new TScanJob(ProgressDialog->NextJobReport(), mSource.File("older.ovk"));
    auto* newer = new TScanJob(ProgressDialog->NextJobReport(), mSource.File("newer.ovk"));
    ProgressDialog->show();
    ProgressDialog->mJob = newer;
    // Ending a job terminates the one passed in, but the attached job and the visible dialog
    // change only if it is the current one. Here it is not, so only the older job may be affected.
    ProgressDialog->EndJob(*older);
    EXPECT_TRUE(older->Terminated());
    EXPECT_FALSE(newer->Terminated());
    EXPECT_EQ(ProgressDialog->mJob, newer);
    EXPECT_TRUE(ProgressDialog->isVisible());

    // The same call with the attached job does close the dialog, which shows that the checks above
    // did not pass merely because EndJob does nothing.
    ProgressDialog->EndJob(*newer);
    EXPECT_TRUE(newer->Terminated());
    ExpectClosed();
    // Never resumed, so nothing deletes them but us.
    delete older;
    delete newer;
}

TEST_F(JobsTest, ASizeThatCannotBeWrittenIsShownAndTheDialogStillCloses)
{
    // The folder "absent" does not exist, so writing the dialog's size on closing must fail.
    const std::string settings = mSource.File("absent/BrelvoPlayer.INI");
    SetSettingsFilePath(settings);
    std::vector<std::string> shown;
    // ShowMessage is a replaceable global. The replacement captures a local vector, so the real
    // function must be back before this test returns.
    const MessageBoxFunction realShowMessage = ShowMessage;
    ShowMessage = [&](QWidget* iOwner, const std::string& iText, const std::string& iTitle) {
        EXPECT_EQ(iOwner, ProgressDialog);
        shown.push_back(iTitle + ": " + iText);
    };
    const std::string archive = mSource.File("empty.ovk");
    // An archive without entries is enough: the test needs just a job that opens the dialog and
    // lets it close.
    WriteFile(archive, OvkArchive({}));

    ProgressDialog->StartScan(archive);

    ShowMessage = realShowMessage;
    SetSettingsFilePath(WindowsEnvironment::SettingsFile());
    ExpectClosed();
    // Comparing the whole vector also checks that the message appears exactly once.
    EXPECT_EQ(shown, (Lines{"BrelvoPlayer: " + settings + " に書き込めません"}));
}

// ---- archive scan ----

// Shift-JIS bytes of "曲" (U+66F2).
const std::string kKyokuShiftJis = "\x8b\xc8";

// Adds to the fixture what the scan tests need: writing an archive into the source folder, and
// reading the song list back in a form that can be compared.
class ScanTest : public JobsTest {
public:
    std::string WriteArchive(const std::string& iName, const std::vector<OvkEntry>& iEntries)
    {
        const std::string path = mSource.File(iName);
        WriteFile(path, OvkArchive(iEntries));
        return path;
    }

    struct SongRow {
        std::string mFileName;
        std::string mName;
        // Where the song's data starts within mFileName. Songs from one archive share the file
        // name and are told apart by this value.
        int32_t mOffset;
        bool operator==(const SongRow&) const = default;
    };
    // Reads the song data behind the rows, not their text, because the text shown can differ from
    // the stored name.
    static std::vector<SongRow> Songs()
    {
        std::vector<SongRow> rows;
        for (int row = 0; row < PlayerWindow->SongList->count(); ++row) {
            const SongData* song = ItemSong(PlayerWindow->SongList->item(row));
            rows.push_back({song->mFileName, song->mName, song->mOffset});
        }
        return rows;
    }
};

TEST_F(ScanTest, ScanAddsTheWaveEntriesInArchiveOrder)
{
    const Bytes wave = Song(1, 8000, 8, Pattern(500, 41));
    // The name decides, not the content: "take.wav.bak" holds wave data and is still skipped,
    // while the upper-case "LOUD.WAV" is taken. That makes 3 added and 4 skipped, the entry with
    // an empty name included.
    const std::vector<OvkEntry> entries = {
        {"a.wav", wave},        {"readme.txt", Pattern(40)},     {"LOUD.WAV", wave},
        {"noext", Pattern(10)}, {kKyokuShiftJis + ".wav", wave}, {"take.wav.bak", wave},
        {"", Pattern(5)},
    };
    const std::string archive = WriteArchive("music.ovk", entries);
    // Each " add " line is shown before its song joins the list.
    std::vector<std::string> lineAtInsert;
    // Runs on every row inserted and notes the pane's last line at that moment, which reveals
    // whether the line came before the song.
    const auto connection =
        QObject::connect(PlayerWindow->SongList->model(), &QAbstractItemModel::rowsInserted,
                         [&] { lineAtInsert.push_back(LastLine(ProgressDialog->Memo1)); });
    PaneWatch watch;

    ProgressDialog->StartScan(archive);
    // The connected lambda refers to a local vector, and the list outlives this test, so the
    // connection must not remain.
    QObject::disconnect(connection);

    ExpectClosed();
    ExpectPanes({"ovk解析中...", "ファイル:" + archive, " add a.wav", " skip readme.txt",
                 " add LOUD.WAV", " skip noext", " add 曲.wav", " skip take.wav.bak", " skip ",
                 "ovk解析完了. add 3 files  skip 4 files"},
                watch);
    EXPECT_EQ(watch.mCaptions.front(), "ovk解析");
    // The offsets use positions in the archive, 0, 2 and 4, since skipped entries take up room
    // too. The Shift-JIS name must arrive as UTF-8.
    const std::vector<SongRow> expectedSongs = {
        {archive, "a.wav", int32_t(OvkDataOffset(entries, 0))},
        {archive, "LOUD.WAV", int32_t(OvkDataOffset(entries, 2))},
        {archive, "曲.wav", int32_t(OvkDataOffset(entries, 4))},
    };
    EXPECT_TRUE(Songs() == expectedSongs);
    EXPECT_EQ(lineAtInsert, (Lines{" add a.wav", " add LOUD.WAV", " add 曲.wav"}));

    // A found song exports like a file of its own.
    SelectOnly({1});
    ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 1, 0.5);
    EXPECT_EQ(ReadFile(mOutput.File("LOUD.WAV")),
              ReadFile(Reference(archive, int32_t(OvkDataOffset(entries, 2)), 1, 0.5)));
}

// Control characters in names: shown as pictures in the panes and the list,
// kept as stored in the song (and so in its output's name).
TEST_F(ScanTest, NamesWithControlCharactersAreShownVisibly)
{
    const Bytes wave = Song(1, 8000, 8, Pattern(500, 42));
    const std::string archive =
        WriteArchive("controls.ovk", {{"line\nbreak.wav", wave}, {"\x1b[2Jtab\t.wav", wave}});
    PaneWatch watch;

    ProgressDialog->StartScan(archive);

    ExpectClosed();
    // The three-byte sequences are the UTF-8 forms of U+240A, U+241B and U+2409, the pictures for
    // line feed, escape and tab. The literal is split before "break" because b is a hex digit and
    // would otherwise be read as part of the escape.
    ExpectPanes({"ovk解析中...", "ファイル:" + archive,
                 " add line\xE2\x90\x8A"
                 "break.wav",
                 " add \xE2\x90\x9B[2Jtab\xE2\x90\x89.wav",
                 "ovk解析完了. add 2 files  skip 0 files"},
                watch);
    ASSERT_EQ(PlayerWindow->SongList->count(), 2);
    EXPECT_EQ(PlayerWindow->SongList->item(0)->text().toStdString(), "line\xE2\x90\x8A"
                                                              "break.wav");
    EXPECT_EQ(Songs()[0].mName, "line\nbreak.wav");

    SelectOnly({0});
    PaneWatch exportWatch;
    ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 1, 0.5);
    ExpectClosed();
    ExpectPanes({"wav出力中...", "フォルダ:" + mOutput.Path(),
                 " saving line\xE2\x90\x8A"
                 "break.wav...",
                 "  done.",
                 "  書いたファイル: line\xE2\x90\x8A"
                 "break.wav",
                 "wav出力完了."},
                exportWatch);
    // The file on disk has a real line feed in its name; the picture is used for display only.
    EXPECT_TRUE(FileExists(mOutput.File("line\nbreak.wav")));
}

TEST_F(ScanTest, ScanEndingsAndCounts)
{
    struct Case {
        std::string mName;
        std::function<std::string(ScanTest&)> mArchive; // writes the archive, gives its path
        Lines mLines; // after the two start lines; "PATH" stands for the archive's path
        size_t mSongs;
    };
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 51));
    // Failed scans also end with the completion line and the counts reached so far, after the
    // error. The cases with one file check the singular: "1 file" beside "0 files".
    const std::vector<Case> cases = {
        {"no entry to visit",
         [](ScanTest& iTest) { return iTest.WriteArchive("empty.ovk", {}); },
         {"ovk解析完了. add 0 files  skip 0 files"},
         0},
        {"header of length 0",
         [](ScanTest& iTest) {
             const std::string path = iTest.mSource.File("zero.ovk");
             // Three zero bytes are accepted as an archive with nothing in it, unlike the four
             // bytes of the short header case, which give an error.
             WriteFile(path, Bytes{0, 0, 0});
             return path;
         },
         {"ovk解析完了. add 0 files  skip 0 files"},
         0},
        {"one wave entry",
         [wave](ScanTest& iTest) {
             return iTest.WriteArchive("one.ovk", {{"only.wav", wave}});
         },
         {" add only.wav", "ovk解析完了. add 1 file  skip 0 files"},
         1},
        {"one other entry",
         [](ScanTest& iTest) {
             return iTest.WriteArchive("other.ovk", {{"a.bin", Pattern(9)}});
         },
         {" skip a.bin", "ovk解析完了. add 0 files  skip 1 file"},
         0},
        {"missing archive",
         [](ScanTest& iTest) { return iTest.mSource.File("absent.ovk"); },
         {"", "error!", "Can't open file(PATH)", "ovk解析完了. add 0 files  skip 0 files"},
         0},
        {"short header",
         [](ScanTest& iTest) {
             const std::string path = iTest.mSource.File("short.ovk");
             WriteFile(path, Bytes{2, 0, 0, 1});
             return path;
         },
         {"", "error!", "Can't read header.", "ovk解析完了. add 0 files  skip 0 files"},
         0},
        {"fifth page header unreadable",
         [wave](ScanTest& iTest) {
             const std::vector<OvkEntry> entries = {{"1.wav", wave},
                                                    {"2.txt", Pattern(3)},
                                                    {"3.wav", wave},
                                                    {"4.wav", wave},
                                                    {"5.wav", wave}};
             // OvkDataOffset(entries, 4) is where the fifth entry's data begins, so cutting 22
             // bytes before it leaves four entries whole. Three of them are songs, and they must
             // stay in the list despite the error.
             Bytes bytes = OvkArchive(entries);
             // Cut the file where the fifth page header starts.
             bytes.resize(OvkDataOffset(entries, 4) - (16 + 5 + 1));
             const std::string path = iTest.mSource.File("cut.ovk");
             WriteFile(path, bytes);
             return path;
         },
         {" add 1.wav", " skip 2.txt", " add 3.wav", " add 4.wav", "", "error!",
          "Can't read pageHeader.", "ovk解析完了. add 3 files  skip 1 file"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        ClearSongs();
        const std::string archive = c.mArchive(*this);
        Lines expected = {"ovk解析中...", "ファイル:" + archive};
        // The line is copied because the cases are const and the placeholder is replaced in place.
        for (std::string line : c.mLines) {
            if (const size_t at = line.find("PATH"); at != std::string::npos)
                line.replace(at, 4, archive);
            expected.push_back(line);
        }
        PaneWatch watch;
        ProgressDialog->StartScan(archive);
        ExpectClosed();
        ExpectPanes(expected, watch);
        EXPECT_EQ(size_t(PlayerWindow->SongList->count()), c.mSongs);
    }
}

TEST_F(ScanTest, StopDuringAScanKeepsTheSongsFoundSoFar)
{
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 61));
    std::vector<OvkEntry> entries;
    for (int i = 1; i <= 6; ++i)
        entries.push_back({"s" + std::to_string(i) + ".wav", wave});
    const std::string archive = WriteArchive("stop.ovk", entries);
    bool pressed = false;
    PaneWatch watch([&](const std::string& iLine) {
        // The " add" line is shown before its song joins the list, so stop is pressed between the
        // two. Finding three songs afterwards shows that the handover still takes place.
        if (iLine == " add s3.wav" && !pressed) {
            pressed = true;
            ProgressDialog->StopButton->click();
        }
    });

    ProgressDialog->StartScan(archive);
    ExpectClosed();
    WaitForWorkers();

    // The entry in progress is finished: its song is handed over.
    ExpectPanes({"ovk解析中...", "ファイル:" + archive, " add s1.wav", " add s2.wav", " add s3.wav",
                 "ovk解析中断."},
                watch);
    ASSERT_EQ(PlayerWindow->SongList->count(), 3);
    EXPECT_EQ(PlayerWindow->SongList->item(2)->text().toStdString(), "s3.wav");
}

TEST_F(ScanTest, SameArchiveTwiceGivesEverySongTwice)
{
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 71));
    const std::string archive = WriteArchive("twice.ovk", {{"x.wav", wave}, {"y.wav", wave}});
    // Puts a line into the pane in advance, so that the last check can tell replacing the text
    // from appending to it.
    PlayerWindow->AddStatus("older line");
    ProgressDialog->StartScan(archive);
    ProgressDialog->StartScan(archive);
    Lines names;
    for (int row = 0; row < PlayerWindow->SongList->count(); ++row)
        names.push_back(PlayerWindow->SongList->item(row)->text().toStdString());
    // Songs are not checked for duplicates: the second scan appends both entries again after the
    // first two.
    EXPECT_EQ(names, (Lines{"x.wav", "y.wav", "x.wav", "y.wav"}));
    // Every job starts by replacing both panes.
    EXPECT_EQ(PaneLines(MainPane()).front(), "ovk解析中...");
}

// A thread that makes one synchronous call.
class OneCall : public TThread {
public:
    // The lambda is built before mCall is initialised, which is harmless because it reads mCall
    // only when the thread runs, after Resume.
    explicit OneCall(std::function<void()> iCall)
        : TThread([this] { Synchronize(mCall); }), mCall(std::move(iCall))
    {
    }

private:
    std::function<void()> mCall;
};

TEST_F(ScanTest, AWindowOpenedByACallServesOtherWorkers)
{
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 91));
    const std::string archive = WriteArchive("nested.ovk", {{"a.wav", wave}, {"b.wav", wave}});
    bool served = false;
    PaneWatch watch([&](const std::string& iLine) {
        // The flag keeps the nested window to the first time the line is seen; without it a
        // repeated call would open another one.
        if (iLine != " add a.wav" || served)
            return;
        // As a message box shown by a call: its loop must run other workers' calls.
        QEventLoop box;
        // Declared after the loop it quits, so it is destroyed first. Nothing else ends that loop:
        // if the call were not served, exec() would not return and the test would hang rather than
        // fail.
        OneCall other([&] {
            served = true;
            box.quit();
        });
        other.Resume();
        box.exec();
        // The thread must be finished before it and the loop go out of scope, since its callback
        // refers to both locals here.
        other.WaitFor();
    });
    ProgressDialog->StartScan(archive);
    EXPECT_TRUE(served);
    ExpectClosed();
    ExpectPanes({"ovk解析中...", "ファイル:" + archive, " add a.wav", " add b.wav",
                 "ovk解析完了. add 2 files  skip 0 files"},
                watch);
}

// ---- the dialog ----

TEST_F(JobsTest, DialogLayoutAndSettings)
{
    // The minimum is an outer size too.
    const QSize frame = ProgressDialog->frameGeometry().size() - ProgressDialog->size();
    // Qt's minimumSize leaves out the window frame, so the frame is added to compare with the
    // outer 500 × 400. Where windows have no frame, it adds nothing.
    EXPECT_EQ(ProgressDialog->minimumSize() + frame, QSize(500, 400));
    EXPECT_FALSE(ProgressDialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(ProgressDialog->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(ProgressDialog->Memo1->isReadOnly());
    EXPECT_EQ(ProgressDialog->StopButton->text(), "stop");

    // The outer size is written at every close and read by the next dialog.
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 81));
    const std::string archive = mSource.File("size.ovk");
    WriteFile(archive, OvkArchive({{"a.wav", wave}}));
    // resize sets the inner size, while the settings hold the outer one, so the values below are
    // compared with frameGeometry. The scan serves only to make the dialog open and close.
    ProgressDialog->resize(620, 480);
    ProgressDialog->StartScan(archive);
    TIniFile ini(SettingsFilePath());
    EXPECT_EQ(ini.ReadInteger("Form3", "Width", 0), ProgressDialog->frameGeometry().width());
    EXPECT_EQ(ini.ReadInteger("Form3", "Height", 0), ProgressDialog->frameGeometry().height());

    // Changed before the next dialog is constructed, and different from the size just saved, so a
    // dialog that ignored the settings would be noticed.
    ini.WriteInteger("Form3", "Width", 700);
    ini.WriteInteger("Form3", "Height", 450);
    TProgressDialog next;
    next.show();
    // Lets pending show and resize events arrive, so that the frame and the layout are settled
    // before they are measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(next.frameGeometry().size(), QSize(700, 450));
    // The pane grows with the dialog; the button keeps to the lower right corner.
    // Their distances to the inner edges are those at the designed outer size.
    const QSize outer = next.frameGeometry().size();
    // At 700 × 450 the pane is 585 × 410 at (8, 8), and the button sits at (609, 393) with its
    // fixed size of 74 × 25.
    EXPECT_EQ(next.Memo1->geometry(), QRect(8, 8, outer.width() - 115, outer.height() - 40));
    EXPECT_EQ(next.StopButton->geometry(), QRect(outer.width() - 91, outer.height() - 57, 74, 25));
    next.hide();
}

} // namespace
