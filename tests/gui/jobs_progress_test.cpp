#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>

#include <string>
#include <vector>

#include "gui/JobsFixture.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"

namespace {

const auto* sEnvironment = ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

// The bar as "value/maximum [text]".
std::string Bar()
{
    const QProgressBar* bar = ProgressDialog->ProgressBar1;
    return std::to_string(bar->value()) + "/" + std::to_string(bar->maximum()) + " [" +
           bar->text().toStdString() + "]";
}

// The bar at the job's first line and at every move, each move with the
// dialog's line count and last line at that moment.
class BarWatch {
public:
    BarWatch()
        : mPane([this](const std::string&) {
              if (mStates.empty())
                  mStates.push_back(Bar() + " at start");
          })
    {
        mConnection = QObject::connect(ProgressDialog->ProgressBar1, &QProgressBar::valueChanged, [this] {
            // The reset at the start is what the first line sees.
            if (mStates.empty())
                return;
            mStates.push_back(Bar() + " after line " +
                              std::to_string(ProgressDialog->Memo1->document()->blockCount()) + " \"" +
                              LastLine(ProgressDialog->Memo1) + "\"");
        });
    }
    ~BarWatch() { QObject::disconnect(mConnection); }

    Lines mStates;
    PaneWatch mPane;

private:
    QMetaObject::Connection mConnection;
};

std::string Moved(int iValue, int iMaximum, int iLineCount, const std::string& iLine)
{
    return std::to_string(iValue) + "/" + std::to_string(iMaximum) + " [" + std::to_string(iValue) +
           " / " + std::to_string(iMaximum) + "] after line " + std::to_string(iLineCount) + " \"" +
           iLine + "\"";
}

TEST_F(JobsTest, ExportBarCountsTheSongsWrittenAsEachEnds)
{
    std::vector<std::string> sources;
    for (int i = 1; i <= 3; ++i)
        sources.push_back(AddWavSong("song" + std::to_string(i) + ".wav", uint32_t(i)));
    PlayerWindow->SongList->selectAll();
    BarWatch watch;

    ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 2, 1.0);

    ExpectClosed();
    // Two heading lines, then " saving ", "  done." and the file written per song.
    EXPECT_EQ(Join(watch.mStates), Join({"0/3 [0 / 3] at start", Moved(1, 3, 4, "  done."),
                                         Moved(2, 3, 7, "  done."), Moved(3, 3, 10, "  done.")}));
    ExpectPanes({"wav出力中...", "フォルダ:" + mOutput.Path(), " saving song1.wav...", "  done.",
                 "  書いたファイル: song1.wav", " saving song2.wav...", "  done.",
                 "  書いたファイル: song2.wav", " saving song3.wav...", "  done.",
                 "  書いたファイル: song3.wav", "wav出力完了."},
                watch.mPane);
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "song" + std::to_string(i) + ".wav";
        EXPECT_EQ(ReadFile(mOutput.File(name)),
                  ReadFile(Reference(sources[size_t(i - 1)], 0, 2, 1.0)))
            << name;
    }
}

TEST_F(JobsTest, StoppedExportBarStaysAtTheSongsWritten)
{
    for (int i = 1; i <= 4; ++i)
        AddWavSong("song" + std::to_string(i) + ".wav", uint32_t(20 + i));
    PlayerWindow->SongList->selectAll();
    bool pressed = false;
    BarWatch watch;
    PaneWatch stopper([&](const std::string& iLine) {
        if (iLine == " saving song2.wav..." && !pressed) {
            pressed = true;
            ProgressDialog->StopButton->click();
        }
    });

    ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 1, 0.5);
    WaitForWorkers();

    // Song 2 is finished after the stop; nothing moves the bar afterwards.
    EXPECT_EQ(Join(watch.mStates),
              Join({"0/4 [0 / 4] at start", Moved(1, 4, 4, "  done."), Moved(2, 4, 7, "  done.")}));
    EXPECT_EQ(Bar(), "2/4 [2 / 4]");
    EXPECT_EQ(LastLine(ProgressDialog->Memo1), "wav出力中断.");
}

TEST_F(JobsTest, AStoppedWorkerLeavesTheNextJobsBarAlone)
{
    // Song 1 is large enough to be still in writing when the scan starts.
    const std::string large = mSource.File("song1.wav");
    WriteFile(large, Song(2, 44100, 16, Pattern(8'000'000, 31), {{1000, 1'500'000}}));
    PlayerWindow->AddSong(large, "song1.wav", 0);
    AddWavSong("song2.wav", 32);
    PlayerWindow->SongList->selectAll();
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 35));
    const std::string archive = mSource.File("next.ovk");
    WriteFile(archive, OvkArchive({{"a.wav", wave}, {"b.txt", Pattern(4)}, {"c.wav", wave}}));
    bool pressed = false;
    PaneWatch stopper([&](const std::string& iLine) {
        if (iLine == " saving song1.wav..." && !pressed) {
            pressed = true;
            ProgressDialog->StopButton->click();
        }
    });
    ProgressDialog->StartExport(mOutput.Path(), PlayerWindow->SongList, 1, 0.5);

    // The stopped export is still writing song 1; its "  done." comes during
    // the scan or after it, and must not show its 1 of 2 there.
    BarWatch watch;
    // Its 1 of 2 could meet the scan's value 1 and not move the bar; its
    // next line, "wav出力中断.", would still see the text.
    Lines atLines;
    PaneWatch lines([&](const std::string&) { atLines.push_back(Bar()); });
    ProgressDialog->StartScan(archive);
    WaitForWorkers();

    ASSERT_FALSE(watch.mStates.empty());
    EXPECT_EQ(watch.mStates.front(), "0/1 [0 / 0] at start");
    for (const Lines* states : {&watch.mStates, &atLines})
        for (const std::string& state : *states)
            EXPECT_EQ(state.find("/2 "), std::string::npos)
                << "the older job moved the bar: " << state;
    EXPECT_EQ(Bar(), "3/3 [3 / 3]");
}

TEST_F(JobsTest, ScanBarCountsTheEntriesRead)
{
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 41));
    const std::vector<OvkEntry> mixed = {{"a.wav", wave},
                                         {"b.txt", Pattern(7)},
                                         {"C.WAV", wave},
                                         {"noext", Pattern(3)},
                                         {"e.wav", wave}};
    struct Case {
        std::string mName;
        Bytes mArchive;
        Lines mEntryLines; // the lines that end an entry, in order
        int32_t mToRead;
        std::string mEnd; // the bar when the job has ended
    };
    Bytes cut = OvkArchive(mixed);
    // The fifth page header can't be read: four entries are read.
    cut.resize(OvkDataOffset(mixed, 4) - (16 + 5 + 1));
    // Each case starts after the previous one's full bar: every start resets it.
    const std::vector<Case> cases = {
        {"entries of both kinds",
         OvkArchive(mixed),
         {" add a.wav", " skip b.txt", " add C.WAV", " skip noext", " add e.wav"},
         5,
         "5/5 [5 / 5]"},
        {"unreadable fifth entry",
         cut,
         {" add a.wav", " skip b.txt", " add C.WAV", " skip noext"},
         5,
         "4/5 [4 / 5]"},
        // No entry to read: an empty bar, never Qt's busy one.
        {"no entry", OvkArchive({}), {}, 0, "0/1 [0 / 0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        ClearSongs();
        const std::string archive = mSource.File("scan.ovk");
        WriteFile(archive, c.mArchive);
        BarWatch watch;

        ProgressDialog->StartScan(archive);

        ExpectClosed();
        Lines expected = {"0/1 [0 / 0] at start"};
        for (size_t i = 0; i < c.mEntryLines.size(); ++i)
            expected.push_back(Moved(int(i + 1), c.mToRead, int(i + 3), c.mEntryLines[i]));
        EXPECT_EQ(Join(watch.mStates), Join(expected));
        EXPECT_EQ(Bar(), c.mEnd);
        EXPECT_EQ(ProgressDialog->ProgressBar1->minimum(), 0);
    }
}

TEST_F(JobsTest, BarKeepsClearOfThePaneAndTheButton)
{
    struct Case {
        QSize mSize;
        QRect mMemo, mStop, mBar;
    };
    // The designed outer size, then the minimum: the pane stretches, the
    // button and the bar above it keep to the lower right corner.
    const std::vector<Case> cases = {
        {{555, 472}, {8, 8, 440, 432}, {464, 415, 74, 25}, {456, 391, 90, 18}},
        {{500, 400}, {8, 8, 385, 360}, {409, 343, 74, 25}, {401, 319, 90, 18}},
    };
    TProgressDialog dialog;
    dialog.show();
    QCoreApplication::processEvents();
    const QSize frame = dialog.frameGeometry().size() - dialog.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mSize.width()) + "x" + std::to_string(c.mSize.height()));
        dialog.resize(c.mSize - frame);
        ASSERT_EQ(dialog.frameGeometry().size(), c.mSize);
        EXPECT_EQ(dialog.Memo1->geometry(), c.mMemo);
        EXPECT_EQ(dialog.StopButton->geometry(), c.mStop);
        EXPECT_EQ(dialog.ProgressBar1->geometry(), c.mBar);
        const QRect bar = dialog.ProgressBar1->geometry();
        EXPECT_FALSE(bar.intersects(dialog.Memo1->geometry()));
        EXPECT_FALSE(bar.intersects(dialog.StopButton->geometry()));
        EXPECT_TRUE(dialog.rect().contains(bar));
    }
    dialog.hide();
}

} // namespace
