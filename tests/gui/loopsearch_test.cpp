// The search for loops of a song without one, while it plays, and what the
// waveform view shows of it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QThread>
#include <alsa/asoundlib.h>

#include "WindowTest.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "export/ExportSong.h"
#include "jobs/ProgressDialog.h"
#include "support/SynthSongs.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "ui/LoopSearch.h"
#include "ui/PlayerWindow.h"
#include "ui/WaveView.h"
#include "analysis/FrameTime.h"
#include "playback/WaveOut.h"

// Fontconfig keeps the configuration it parses on first use until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// Runs the event loop until iDone holds or 20 s have passed.
template <typename Condition> bool WaitFor(Condition iDone)
{
    // The event call returns as soon as nothing is pending, so this loop polls; the 10 ms merely
    // limit one busy pass. Results that a worker thread posts to the main thread can arrive here,
    // which a plain sleep would prevent.
    QElapsedTimer timer;
    timer.start();
    while (!iDone() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met by the last pass counts even when the 20
    // s are over. On a timeout the caller gets false and its ASSERT_TRUE ends the test.
    return iDone();
}

// A song with a known loop that is short enough to search quickly: 4 s of intro, then a body of 6
// s played 1.6 times, so the search has 0.6 of a body to recognise as a repeat. Different seeds
// keep the tests' songs apart.
SynthSong SmallSong(uint32_t iSeed)
{
    SynthOptions options;
    options.mRate = 11025;
    options.mSeed = iSeed;
    options.mIntroSeconds = 4;
    options.mBodySeconds = 6;
    options.mRepeats = 1.6;
    return LoopingSong(options);
}

class LoopSearchTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Creates the window up front, because the tests below go through the PlayerWindow pointer
        // directly. The base class has to be set up first.
        Window();
    }

    // Adds a song and plays it as a user would. Adding a song selects its row, so after the
    // clearing it is the one selected song, and with the cursor on the last row Play finds it at
    // once, however many songs earlier calls have added.
    void Play(const std::string& iPath, const std::string& iName)
    {
        TPlayerWindow& w = *PlayerWindow;
        w.SongList->clearSelection();
        w.AddSong(iPath, iName, 0);
        w.mCurrentIndex = w.SongList->count() - 1;
        w.PlayButton->click();
    }
};

TEST_F(LoopSearchTest, ResultArrivesOnTheMainThread)
{
    const SynthSong song = SmallSong(31);
    WriteFile(mDir.File("a.wav"), SongFile(song));
    TWav wav;
    wav.Load(mDir.File("a.wav"), 0);
    // The callback is tied to this object, which lives in the test's thread. The check inside the
    // callback compares the running thread with it, so a result delivered straight from the search
    // thread fails.
    QObject context;
    TLoopSearch search;
    bool done = false;
    std::vector<LoopCandidate> found;
    search.Start(wav, &context, [&](const std::vector<LoopCandidate>& iLoops) {
        EXPECT_EQ(QThread::currentThread(), context.thread());
        // Copied, since the checks on the candidates run after the callback has returned.
        found = iLoops;
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    ASSERT_FALSE(found.empty());
    // The bounds are compared by their distance alone: a loop moved as a whole within the repeated
    // part is just as good and has the same length. The difference is the exact body length, so
    // mEnd is the frame after the loop's last one.
    EXPECT_EQ(found[0].mEnd - found[0].mStart, song.mBodyFrames);
    EXPECT_FALSE(search.Running());
}

TEST_F(LoopSearchTest, StoppedOrRestartedSearchDropsItsResult)
{
    WriteFile(mDir.File("a.wav"), SongFile(SmallSong(32)));
    WriteFile(mDir.File("noise.wav"), SongFile(NoiseSong(11025, 2, 12, 5)));
    TWav wav, other;
    wav.Load(mDir.File("a.wav"), 0);
    other.Load(mDir.File("noise.wav"), 0);
    QObject context;
    TLoopSearch search;
    int calls = 0;
    // Starts with one element, so that an empty list at the end proves that the callback has
    // stored an empty result and not that it was never called.
    std::vector<LoopCandidate> last{LoopCandidate{}};
    const auto done = [&](const std::vector<LoopCandidate>& iLoops) {
        ++calls;
        last = iLoops;
    };
    // Stopped at once, this search must never call back. A call from it would raise the count
    // checked below above 1.
    search.Start(wav, &context, done);
    search.Stop();
    // The second start ends the first: only the noise's (empty) result comes.
    search.Start(wav, &context, done);
    search.Start(other, &context, done);
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    // Further passes after the first result give a late result of one of the dropped searches the
    // chance to arrive; without them the count of 1 would prove little.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(last.empty());

    // A stop does not wait for the thread, which keeps reading the PCM of
    // the song it was given while the song is loaded anew or let go.
    search.Start(wav, &context, done);
    search.Stop();
    // Replaces the PCM in the very object the stopped search was started with, while its thread
    // may still be reading. The search must therefore hold on to the old data itself; the same
    // goes for the Clear below.
    wav.Load(mDir.File("noise.wav"), 0);
    search.Start(other, &context, done);
    search.Stop();
    other.Clear();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Still the one call from the first half: neither of the two stopped searches may add another.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(search.Running());
}

TEST_F(LoopSearchTest, SongWithoutLoopShowsTheCandidatesFoundWhilePlaying)
{
    const SynthSong song = SmallSong(33);
    WriteFile(mDir.File("found.wav"), SongFile(song));
    Play(mDir.File("found.wav"), "found.wav");
    // A reference to the window's one view, so the checks after the second song see that song's
    // state through the same name.
    const WaveView& view = *PlayerWindow->WaveView1;
    ASSERT_TRUE(view.HasSong());
    EXPECT_TRUE(view.Following()) << "playback does not wait for the search";
    // Only the first five characters are compared, since what follows them depends on how far the
    // search has come by now.
    EXPECT_EQ(view.LoopCaption().left(5), QStringLiteral("ループなし"));
    ASSERT_TRUE(WaitFor([&] { return !view.LoopCandidates().empty(); }));
    // A copy, because playing the next song empties the view's list while these bounds are still
    // needed to build that song.
    const LoopCandidate best = view.LoopCandidates()[0];
    EXPECT_EQ(best.mEnd - best.mStart, song.mBodyFrames);
    EXPECT_EQ(view.LoopCaption(), QStringLiteral("ループなし  ループ候補 ") +
                                      QString::number(view.LoopCandidates().size()) + "件 (最良: " +
                                      QString::number(best.mStart) + " - " +
                                      QString::number(best.mEnd) + ")");
    // The best candidate's start is marked in the waveform.
    const QImage image = PlayerWindow->WaveView1->grab().toImage();
    const QRect wave = view.WaveRect();
    // FrameX and WaveRect count in the widget's coordinates and the grabbed image in device
    // pixels, so looking up one by the other needs a device pixel ratio of 1.
    const int x = view.FrameX(best.mStart);
    int marked = 0;
    for (int y = wave.top(); y <= wave.bottom(); ++y)
        marked += image.pixelColor(x, y) == WaveView::kStartLineColor;
    // More than half of the column has to show the line's colour, not the whole of it, so that
    // something painted over a part of the line does not fail the test.
    EXPECT_GT(marked, wave.height() / 2);

    // A song that has a loop shows no caption, and nothing is searched.
    WriteFile(mDir.File("looped.wav"), Song(2, 11025, 16, song.mPcm, {{best.mStart, best.mEnd}}));
    Play(mDir.File("looped.wav"), "looped.wav");
    EXPECT_TRUE(view.IsLoop());
    EXPECT_EQ(view.LoopCaption(), QString());
    EXPECT_TRUE(view.LoopCandidates().empty());
    EXPECT_FALSE(PlayerWindow->mLoopSearch.Running());
}

// The candidates found are listed beside the loop fields, each with its
// bounds, length, score and seam; Use takes the chosen one, which Ctrl+Z
// gives back, and the view labels each with its number and score.
TEST_F(LoopSearchTest, TheListShowsTheCandidatesAndUseTakesOne)
{
    // A body of 3 s with 3.5 repeats leaves room for loops of one body and of two, which gives the
    // list the two or more rows that the steps below need.
    SynthOptions options;
    options.mRate = 11025;
    options.mSeed = 35;
    options.mIntroSeconds = 2;
    options.mBodySeconds = 3;
    options.mRepeats = 3.5;
    const SynthSong song = LoopingSong(options);
    WriteFile(mDir.File("found.wav"), SongFile(song));
    TPlayerWindow& w = *PlayerWindow;
    w.show();
    w.activateWindow();
    // The key presses further down need the focus, and a widget gets that only in an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Play(mDir.File("found.wav"), "found.wav");
    // Stops the playback but not the search, whose candidates are still waited for below.
    w.StopButton->click();
    WaveView& view = *w.WaveView1;
    ASSERT_TRUE(WaitFor([&] { return !view.LoopCandidates().empty(); }));
    const std::vector<LoopCandidate> found = view.LoopCandidates();
    ASSERT_GE(found.size(), 2u) << "the body and its multiples";
    // Has to end the test when it fails, as the loop below takes a row of the list for each
    // candidate found.
    ASSERT_EQ(w.CandidateList->topLevelItemCount(), int(found.size()));
    EXPECT_TRUE(w.CandidateList->toolTip().contains("1") && w.CandidateList->toolTip().contains("5"))
        << w.CandidateList->toolTip().toStdString();
    for (size_t i = 0; i < found.size(); ++i) {
        const QTreeWidgetItem* item = w.CandidateList->topLevelItem(int(i));
        const LoopCandidate& c = found[i];
        EXPECT_EQ(item->text(0), QString::number(i + 1));
        EXPECT_EQ(item->text(1), QString::number(c.mStart));
        EXPECT_EQ(item->text(2), QString::number(c.mEnd));
        EXPECT_EQ(item->text(3).toStdString(), FrameTime(c.mEnd - c.mStart, 11025));
        EXPECT_EQ(item->text(4), QString::number(c.mScore, 'f', 2));
        EXPECT_EQ(item->text(5), c.mSeam.mSmooth ? "なめらか" : "クリック");
        // The label repeats the list's own text of column 4, so the view and the list have to
        // round a score in the same way, to two decimals.
        EXPECT_TRUE(view.CandidateText(i).startsWith(QString("候補%1  一致 %2")
                                                          .arg(i + 1)
                                                          .arg(item->text(4))));
    }
    // Its number and score are painted beside the candidate's start line.
    const QImage image = view.grab().toImage();
    const int x = view.FrameX(found[0].mStart);
    int labelled = 0;
    // Looks at 27 columns by 16 rows, 432 pixels, to the right of the start line, beginning three
    // pixels off so that the line itself is not counted. A pixel counts as label when its red
    // exceeds its blue by more than 80.
    for (int dx = 3; dx < 30; ++dx)
        for (int y = view.WaveRect().top(); y < view.WaveRect().top() + 16; ++y)
            labelled += image.pixelColor(x + dx, y).red() > image.pixelColor(x + dx, y).blue() + 80;
    EXPECT_GT(labelled, 10);
    // Finding candidates does not give the song a loop: the fields stay empty until one is taken.
    EXPECT_TRUE(w.LoopStartEdit->text().isEmpty());

    // The last candidate is surely another than the first, as there are at least two. So the key 1
    // pressed later really changes the loop and makes a step of its own to undo.
    const int chosen = int(found.size()) - 1;
    w.CandidateList->setCurrentItem(w.CandidateList->topLevelItem(chosen));
    ASSERT_TRUE(w.UseCandidateButton->isEnabled());
    w.UseCandidateButton->click();
    EXPECT_EQ(view.Loop(), found[size_t(chosen)].Region());
    EXPECT_EQ(w.LoopStartEdit->text(), QString::number(found[size_t(chosen)].mStart));
    EXPECT_TRUE(w.CandidateList->topLevelItem(chosen)->font(1).bold());
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_1);
    EXPECT_EQ(view.Loop(), found[0].Region()) << "another candidate in place of the one taken";
    // Two loops were taken, so there are two steps back: the first returns the candidate taken
    // with the button, the second the song without a loop. The list of candidates stays through
    // both.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.Loop(), found[size_t(chosen)].Region());
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(view.IsLoop());
    EXPECT_EQ(w.CandidateList->topLevelItemCount(), int(found.size()));
    EXPECT_TRUE(w.LoopEndEdit->text().isEmpty());
}

TEST_F(LoopSearchTest, NothingToFindIsSaid)
{
    WriteFile(mDir.File("noise.wav"), SongFile(NoiseSong(11025, 2, 12, 6)));
    Play(mDir.File("noise.wav"), "noise.wav");
    const WaveView& view = *PlayerWindow->WaveView1;
    ASSERT_TRUE(WaitFor([&] { return !PlayerWindow->mLoopSearch.Running(); }));
    // The caption is waited for separately instead of being read at once, so the test does not
    // depend on whether it changes before or after the search counts as ended.
    ASSERT_TRUE(WaitFor([&] {
        return view.LoopCaption().contains(QStringLiteral("繰り返しなし"));
    })) << view.LoopCaption().toStdString();
    // Closing the window while a search runs waits for nothing that hangs.
    Play(mDir.File("noise.wav"), "noise2.wav");
}

TEST_F(LoopSearchTest, AnAbsurdRateIsSaidNotSearched)
{
    // The same 200000 bytes three times over are a perfect repeat, so an empty list can come only
    // from the rate: 13781250 Hz is far above the limit of 384000 that the caption names.
    Bytes pcm;
    const Bytes pass = Pattern(200000, 7);
    for (int k = 0; k < 3; ++k)
        pcm.insert(pcm.end(), pass.begin(), pass.end());
    WriteFile(mDir.File("fast.wav"), Song(1, 13781250, 8, pcm));
    Play(mDir.File("fast.wav"), "fast.wav");
    const WaveView& view = *PlayerWindow->WaveView1;
    ASSERT_TRUE(WaitFor([&] { return !PlayerWindow->mLoopSearch.Running(); }));
    EXPECT_TRUE(view.LoopCandidates().empty());
    EXPECT_TRUE(view.LoopCaption().contains(QStringLiteral("384000 Hz を超えるレートは検索しません")))
        << view.LoopCaption().toStdString();
}

// The context menu's entry whose text begins with iText; null when there is none.
QAction* MenuEntry(QMenu& iMenu, const QString& iText)
{
    // The first match in the menu's order wins, so the text given must be long enough to be
    // unambiguous: with ten candidates "候補1" would begin the entry of the tenth as well.
    for (QAction* action : iMenu.actions())
        if (action->text().startsWith(iText))
            return action;
    return nullptr;
}

TEST_F(LoopSearchTest, TakingACandidateMakesItTheEditedLoopUntilReverted)
{
    const SynthSong song = SmallSong(34);
    const std::string path = mDir.File("found.wav");
    WriteFile(path, SongFile(song));
    PlayerWindow->show();
    Play(path, "found.wav");
    PlayerWindow->StopButton->click();
    WaveView& view = *PlayerWindow->WaveView1;
    ASSERT_TRUE(WaitFor([&] { return !view.LoopCandidates().empty(); }));
    // Candidates and caption are kept as they are now, since taking a candidate clears the caption
    // and the state after the revert is compared with both.
    const std::vector<LoopCandidate> found = view.LoopCandidates();
    const QString caption = view.LoopCaption();
    // Refers to the song owned by the list's row, so it shows what the view's edits store there.
    // It holds as long as that row stays in the list.
    const SongData& row = *ItemSong(PlayerWindow->SongList->item(0));
    const TempDir out;
    // The song exported through the window, and the song saved by itself.
    const auto exported = [&] {
        PlayerWindow->SongList->item(0)->setSelected(true);
        ProgressDialog->StartExport(out.Path(), PlayerWindow->SongList, 2, 0.5);
        return ReadFile(out.File("found.wav"));
    };
    // Makes the file to expect without the window: the given WAV bytes are loaded and written with
    // 2 loops and 0.5 s of fade. These numbers must be those passed to StartExport above, or the
    // two files could never be equal.
    const auto saved = [&](const Bytes& iFile) {
        WriteFile(mDir.File("reference.wav"), iFile);
        TWav wav;
        wav.Load(mDir.File("reference.wav"), 0);
        WriteWav(wav, mDir.File("expected.wav"), 2, 0.5);
        return ReadFile(mDir.File("expected.wav"));
    };
    const Bytes plain = saved(SongFile(song));

    // One entry per candidate; each one taken is the song's edited loop.
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    for (size_t i = 0; i < found.size(); ++i) {
        // arg() replaces every place of the lowest marker, so the one call fills in both: for the
        // first candidate the text begins "候補1をループに (1)".
        QAction* entry = MenuEntry(*menu, QString("候補%1をループに (%1)").arg(i + 1));
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_TRUE(
            entry->text().endsWith(QString("%1 - %2").arg(found[i].mStart).arg(found[i].mEnd)))
            << entry->text().toStdString();
    }
    const size_t last = found.size() - 1;
    // The last candidate is taken through the menu and the first by its key further down, so the
    // two ways in are both tried with different loops.
    MenuEntry(*menu, QString("候補%1をループに").arg(last + 1))->trigger();
    EXPECT_EQ(row.mEditedLoop, found[last].Region());
    EXPECT_EQ(view.Loop(), found[last].Region());
    // Back to a song without a loop, so that the key below starts from the state the search left.
    view.RevertLoopButton->click();

    // The best by its key: marked row, the loop played, the caption gone.
    QTest::keyClick(&view, Qt::Key_1);
    const LoopRegion best = found[0].Region();
    ASSERT_TRUE(view.IsLoop());
    EXPECT_EQ(view.Loop(), best);
    EXPECT_EQ(row.mEditedLoop, best);
    EXPECT_EQ(PlayerWindow->SongList->item(0)->text(), "found.wav *");
    // The loaded song has to carry the loop too, not just the row and the view, as otherwise it
    // would not be played.
    EXPECT_TRUE(PlayerWindow->mWav.IsLoop());
    EXPECT_EQ(PlayerWindow->mWav.GetLoop(0).dwStart, best.mStart);
    EXPECT_EQ(PlayerWindow->mWav.GetLoop(0).dwEnd, best.mEnd);
    EXPECT_EQ(view.LoopCaption(), QString());
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    // Made anew, since the entries of a menu made earlier still describe the song without a loop.
    menu.reset(view.CreateContextMenu());
    EXPECT_EQ(MenuEntry(*menu, "ループ検索"), nullptr) << "a song with a loop";
    EXPECT_EQ(MenuEntry(*menu, "候補1"), nullptr);
    // The export writes it as the file holding that loop in its smpl chunk.
    const Bytes withBest = exported();
    // The reference has the loop inside the WAV file from the start. Equal bytes show that an
    // edited loop is exported exactly as a stored one; the comparison with the plain file shows
    // that the loop matters at all.
    EXPECT_EQ(withBest, saved(Song(2, 11025, 16, song.mPcm, {{best.mStart, best.mEnd}})));
    EXPECT_NE(withBest, plain);

    // Revert: no loop again, the candidates back, the song exported whole.
    view.RevertLoopButton->click();
    EXPECT_EQ(row.mEditedLoop, std::nullopt);
    EXPECT_EQ(PlayerWindow->SongList->item(0)->text(), "found.wav");
    EXPECT_FALSE(view.IsLoop());
    EXPECT_FALSE(PlayerWindow->mWav.IsLoop());
    EXPECT_EQ(view.LoopCaption(), caption);
    EXPECT_EQ(exported(), plain);

    // Find loop searches again, through the same background search.
    menu.reset(view.CreateContextMenu());
    QAction* find = MenuEntry(*menu, "ループ検索");
    ASSERT_NE(find, nullptr);
    ASSERT_TRUE(find->isEnabled());
    find->trigger();
    // Checked with no event processed in between: the search must be running and the caption
    // changed by the time trigger() returns.
    EXPECT_TRUE(PlayerWindow->mLoopSearch.Running());
    EXPECT_TRUE(view.LoopCaption().contains("ループ検索中..."));
    menu.reset(view.CreateContextMenu());
    EXPECT_FALSE(MenuEntry(*menu, "ループ検索")->isEnabled()) << "while it runs";
    ASSERT_TRUE(WaitFor([&] { return !view.LoopCandidates().empty(); }));
    // The same caption as after the first search means the same number of candidates and the same
    // best bounds, so repeating the search changes nothing.
    EXPECT_EQ(view.LoopCaption(), caption);
    EXPECT_EQ(view.LoopCandidates()[0].Region(), best);
}

} // namespace
