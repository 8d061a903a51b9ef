// The loop editor of the main window's waveform view, driven by real mouse
// and key events offscreen: zoom and scroll, the loop lines moved, refused
// moves, a loop from the view, the seam preview, revert and save loop as.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <set>

#include "WindowTest.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "common/LoopList.h"
#include "app/QtText.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "jobs/ProgressDialog.h"
#include "playback/WaveOut.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "ui/PlayerWindow.h"
#include "ui/WaveView.h"
#include "analysis/Seam.h"
#include "render/Crossfade.h"

// Fontconfig keeps the configuration it parses on first use until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

class LoopEditorTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Window().show();
    }

    // Adds the song as the only selected one, plays it and stops, so that the view shows it.
    void Load(const Bytes& iSong, const std::string& iName = "song.wav")
    {
        TPlayerWindow& w = *PlayerWindow;
        mPath = mDir.File(iName);
        WriteFile(mPath, iSong);
        w.SongList->clearSelection();
        w.AddSong(mPath, iName, 0);
        w.mCurrentIndex = w.SongList->count() - 1;
        w.PlayButton->click();
        w.StopButton->click();
        ASSERT_TRUE(View().HasSong());
    }

    static WaveView& View() { return *PlayerWindow->WaveView1; }
    static int Y() { return View().WaveRect().center().y(); }
    static void Drag(int iFromX, const std::vector<int>& iToX)
    {
        QTest::mousePress(&View(), Qt::LeftButton, {}, QPoint(iFromX, Y()));
        for (int x : iToX)
            QTest::mouseMove(&View(), QPoint(x, Y()));
        QTest::mouseRelease(&View(), Qt::LeftButton, {}, QPoint(iToX.back(), Y()));
    }
    static void Key(int iKey, Qt::KeyboardModifiers iModifiers = {})
    {
        QTest::keyClick(&View(), Qt::Key(iKey), iModifiers);
    }
    static void Wheel(int iX, int iDelta)
    {
        const QPointF at(iX, Y());
        QWheelEvent event(at, View().mapToGlobal(at), QPoint(), QPoint(0, iDelta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&View(), &event);
    }
    static const SongData& RowSong(int iRow)
    {
        return *ItemSong(PlayerWindow->SongList->item(iRow));
    }
    // The verdict a full check of the loaded song gives for iLoop.
    static QString VerdictFor(const LoopRegion& iLoop)
    {
        const TWav& wav = PlayerWindow->mWav;
        return QString::fromStdString(
            SeamText(CheckSeam(wav.PcmInMemory(), wav.DataBytes(), wav.Format(), wav.BlockSize(), true,
                               iLoop.mStart, iLoop.mEnd)));
    }

    std::string mPath;
};

TEST_F(LoopEditorTest, SeamSearchMovesTheSelectedBoundToTheNearestCleanSeam)
{
    // S with no line selected moves the end: the body is clean at whole
    // periods of 80 frames, and of the ends 11950 and 12030 the first is nearer.
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4030, 11980}}));
    WaveView& view = View();
    Key(Qt::Key_S);
    EXPECT_EQ(view.Loop(), (LoopRegion{4030, 11950}));
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    ASSERT_TRUE(RowSong(0).mEditedLoop);
    EXPECT_EQ(*RowSong(0).mEditedLoop, (LoopRegion{4030, 11950}));
    // An edit like any other: undone and redone.
    PlayerWindow->UndoLoopEdit();
    EXPECT_EQ(view.Loop(), (LoopRegion{4030, 11980}));
    PlayerWindow->RedoLoopEdit();
    EXPECT_EQ(view.Loop(), (LoopRegion{4030, 11950}));
    // The start, selected and stepped 25 frames on, goes back to 4030 by the
    // button (4110 is further).
    view.SelectLine(LoopLine::Start);
    for (int i = 0; i < 25; ++i)
        Key(Qt::Key_Right);
    ASSERT_EQ(view.Loop().mStart, 4055u);
    ASSERT_TRUE(view.SeamSearchButton->isEnabled());
    view.SeamSearchButton->click();
    EXPECT_EQ(view.Loop(), (LoopRegion{4030, 11950}));
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    // Already clean: it stays.
    Key(Qt::Key_S);
    EXPECT_EQ(view.Loop(), (LoopRegion{4030, 11950}));
}

TEST_F(LoopEditorTest, DraggingTheEndOntoTheRightFrameMakesTheSeamSmooth)
{
    // The file's loop ends 20 frames short of a whole number of periods.
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}));
    WaveView& view = View();
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: プツッと鳴ります");
    ASSERT_EQ(view.ViewFrames(), 16000u);
    // 496 columns over 16000 frames: column 372 is frame 12000.
    ASSERT_EQ(view.FrameAt(372), 12000u);
    Drag(view.FrameX(11980), {view.FrameX(11980) + 5, 372});
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 12000}));
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    EXPECT_EQ(view.SelectedLine(), LoopLine::End);

    // The edit belongs to the song in the list, which shows it, and plays.
    EXPECT_EQ(RowSong(0).mEditedLoop, (LoopRegion{4000, 12000}));
    EXPECT_EQ(PlayerWindow->SongList->item(0)->text(), "song.wav *");
    PlayerWindow->PlayButton->click();
    EXPECT_EQ(PlayerWindow->mWav.GetLoop(0).dwEnd, 12000u);
    EXPECT_EQ(PlayerWindow->mPlayer.LoopHeader().lpData,
              PlayerWindow->mWav.PcmInMemory() + 2 * 4000);
    EXPECT_EQ(PlayerWindow->mPlayer.LoopHeader().dwBufferLength, 2u * 8000u);
    PlayerWindow->StopButton->click();

    // Loaded again after another song, it says which loop plays.
    const std::string other = mDir.File("other.wav");
    WriteFile(other, Song(1, 8000, 16, Sine80Pcm(9000)));
    PlayerWindow->AddSong(other, "other.wav", 0);
    PlayerWindow->SongList->item(0)->setSelected(false);
    PlayerWindow->mCurrentIndex = 1;
    PlayerWindow->PlayButton->click();
    EXPECT_FALSE(View().IsLoop());
    PlayerWindow->SongList->item(0)->setSelected(true);
    PlayerWindow->SongList->item(1)->setSelected(false);
    PlayerWindow->mCurrentIndex = 0;
    PlayerWindow->PlayButton->click();
    EXPECT_EQ(View().Loop(), (LoopRegion{4000, 12000}));
    const std::string status = PlayerWindow->Memo1->toPlainText().toStdString();
    EXPECT_NE(status.find("start:4000\nend:11980\n"), std::string::npos) << status;
    EXPECT_NE(status.find("編集したループ start:4000 end:12000"), std::string::npos) << status;
    PlayerWindow->StopButton->click();
}

TEST_F(LoopEditorTest, ArrowKeysMoveTheSelectedLineAndTheVerdictFollows)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 12000}}));
    WaveView& view = View();
    Key(Qt::Key_Right);
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 12000})) << "no line selected yet";
    EXPECT_FALSE(view.Refusal().isEmpty());
    // A click on the start line selects it without moving it.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.FrameX(4000), Y()));
    ASSERT_EQ(view.SelectedLine(), LoopLine::Start);
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 12000}));

    struct Press {
        int mKey;
        Qt::KeyboardModifiers mModifiers;
        uint32_t mStart;
    };
    // 10 ms at 8000 Hz is 80 frames; the sine passes zero every 40 frames.
    const std::vector<Press> presses = {
        {Qt::Key_Right, {}, 4001},
        {Qt::Key_Right, Qt::ShiftModifier, 4081},
        {Qt::Key_Left, Qt::ShiftModifier, 4001},
        {Qt::Key_Left, {}, 4000},
        {Qt::Key_Right, Qt::ControlModifier, 4040},
        {Qt::Key_Right, Qt::ControlModifier, 4080},
        {Qt::Key_Left, Qt::ControlModifier, 4040},
        {Qt::Key_Right, Qt::ShiftModifier, 4120},
    };
    for (const Press& p : presses) {
        Key(p.mKey, p.mModifiers);
        EXPECT_EQ(view.Loop().mStart, p.mStart) << p.mStart;
        EXPECT_EQ(ToQt(SeamText(view.Editor().Seam())), VerdictFor(view.Loop())) << p.mStart;
        EXPECT_EQ(RowSong(0).mEditedLoop, view.Loop()) << p.mStart;
    }
    // Up or Down switches to the other line.
    Key(Qt::Key_Down);
    EXPECT_EQ(view.SelectedLine(), LoopLine::End);
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(view.Loop(), (LoopRegion{4120, 12040}));
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
}

TEST_F(LoopEditorTest, InvalidMovesAreRefusedAndNotStored)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 6000}}));
    WaveView& view = View();
    // The start dragged past the end stops where it was last allowed.
    Drag(view.FrameX(4000),
         {view.FrameX(5000), view.FrameX(5990), view.FrameX(9000), view.FrameX(12000)});
    const LoopRegion dragged = view.Loop();
    EXPECT_LT(dragged.mStart, 6000u);
    EXPECT_GE(dragged.mStart, 5950u);
    EXPECT_EQ(dragged.mEnd, 6000u);
    EXPECT_EQ(view.Refusal(), "開始は終了より前にしてください");
    EXPECT_EQ(RowSong(0).mEditedLoop, dragged);
    EXPECT_EQ(ToQt(SeamText(view.Editor().Seam())), VerdictFor(dragged));

    // Keys cannot push the end onto the start or past the song's last frame.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.FrameX(6000), Y()));
    ASSERT_EQ(view.SelectedLine(), LoopLine::End);
    for (int i = 0; i < 100; ++i)
        Key(Qt::Key_Left);
    EXPECT_EQ(view.Loop(), (LoopRegion{dragged.mStart, dragged.mStart + 1}));
    EXPECT_EQ(view.Refusal(), "開始は終了より前にしてください");
    EXPECT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{4000, 15990}));
    for (int i = 0; i < 3; ++i)
        Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 15990}));
    EXPECT_EQ(view.Refusal(), "曲の終わりを越えています");

    // A start in the first 2000 frames with an end in the second half would
    // be the whole song by the loop rule, which plays and exports no loop.
    Drag(view.FrameX(4000), {view.FrameX(3000), view.FrameX(1000), 0});
    EXPECT_GT(view.Loop().mStart, 2000u);
    EXPECT_EQ(view.Refusal(), "曲全体とみなされループになりません");
    EXPECT_TRUE(PlayerWindow->mWav.IsLoop());
    // The one operation that gives a song its loop refuses the same.
    EXPECT_FALSE(PlayerWindow->SetSongLoop(0, LoopRegion{100, 15000}));
    EXPECT_FALSE(PlayerWindow->SetSongLoop(0, LoopRegion{4000, 16001}));
    EXPECT_FALSE(PlayerWindow->SetSongLoop(0, LoopRegion{5000, 5000}));
    EXPECT_FALSE(PlayerWindow->SetSongLoop(7, LoopRegion{5000, 6000})) << "no such row";
    EXPECT_EQ(RowSong(0).mEditedLoop, view.Loop());
}

TEST_F(LoopEditorTest, TheWheelZoomsAroundThePointerAndDragsAndTheScrollBarMove)
{
    Load(Song(2, 8000, 16, Pattern(4 * 160000), {{40000, 120000}}));
    WaveView& view = View();
    ASSERT_EQ(view.ViewFrames(), 160000u);
    const int x = 100;
    uint64_t under = view.FrameAt(x);
    for (int notch = 0; notch < 5; ++notch) {
        const uint64_t frames = view.ViewFrames();
        Wheel(x, 120);
        EXPECT_EQ(view.ViewFrames(), frames / 2) << notch;
        EXPECT_NEAR(double(view.FrameAt(x)), double(under), double(view.ViewFrames()) / 496 + 1)
            << "the frame under the pointer stays there";
    }
    // Down to single frames, and no further.
    for (int notch = 0; notch < 30; ++notch)
        Wheel(x, 120);
    EXPECT_EQ(view.ViewFrames(), WaveView::kMinViewFrames);
    EXPECT_EQ(view.FrameAt(view.FrameX(view.ViewStart() + 3)), view.ViewStart() + 3);
    EXPECT_GT(view.FrameX(view.ViewStart() + 1) - view.FrameX(view.ViewStart()), 20);

    // A drag on the wave moves the view the other way.
    view.SetView(60000, 496 * 10);
    Drag(300, {250, 200});
    EXPECT_EQ(view.ViewStart(), 61000u);
    EXPECT_EQ(view.ViewFrames(), 4960u);
    // The scroll bar shows and moves the view.
    EXPECT_EQ(view.ScrollBar1->value(), 61000);
    view.ScrollBar1->setValue(70000);
    EXPECT_EQ(view.ViewStart(), 70000u);
    view.ScrollBar1->setValue(view.ScrollBar1->maximum());
    EXPECT_EQ(view.ViewStart() + view.ViewFrames(), 160000u);

    // Home or a double click shows the whole song; wheeling out stops there too.
    Key(Qt::Key_Home);
    EXPECT_EQ(view.ViewStart(), 0u);
    EXPECT_EQ(view.ViewFrames(), 160000u);
    Wheel(x, 240);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(x, Y()));
    EXPECT_EQ(view.ViewFrames(), 160000u);
    Wheel(x, -360);
    EXPECT_EQ(view.ViewFrames(), 160000u);
    EXPECT_EQ(view.ViewStart(), 0u);
    EXPECT_FALSE(view.ScrollBar1->isEnabled());
}

TEST_F(LoopEditorTest, FineZoomDrawsTheFramesThemselves)
{
    // Eight frames high, eight frames low, over and over.
    Load(Song(1, 8000, 16,
              Pcm16(16000, 1, [](uint32_t f, int) { return f / 8 % 2 ? -20000 : 20000; })));
    WaveView& view = View();
    const QRect wave = view.WaveRect();
    const auto waveColumn = [&](int iX) {
        const QImage image = view.grab().toImage();
        const QColor ink(40, 80, 140);
        bool above = false, below = false;
        for (int y = wave.top(); y <= wave.bottom(); ++y) {
            if (image.pixelColor(iX, y) != ink)
                continue;
            above |= y < wave.center().y() - 2;
            below |= y > wave.center().y() + 2;
        }
        return std::make_pair(above, below);
    };
    // The whole song: every column holds both levels.
    EXPECT_EQ(waveColumn(view.FrameX(2)), std::make_pair(true, true));
    // 16 frames over the view: a high frame's columns only above, a low one's only below.
    view.SetView(0, 16);
    EXPECT_EQ(waveColumn(view.FrameX(2) + 5), std::make_pair(true, false));
    EXPECT_EQ(waveColumn(view.FrameX(10) + 5), std::make_pair(false, true));
}

TEST_F(LoopEditorTest, ASongWithoutALoopGetsOneFromTheViewAndRevertGivesTheFilesBack)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000)));
    WaveView& view = View();
    EXPECT_FALSE(view.IsLoop());
    EXPECT_FALSE(view.SeamPreviewButton->isEnabled());
    Key(Qt::Key_L);
    EXPECT_FALSE(view.IsLoop()) << "the whole song is no loop";
    EXPECT_EQ(view.Refusal(), "曲全体とみなされループになりません");

    view.SetView(4000, 8000);
    Key(Qt::Key_L);
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 12000}));
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    EXPECT_EQ(RowSong(0).mEditedLoop, (LoopRegion{4000, 12000}));
    EXPECT_TRUE(PlayerWindow->mWav.IsLoop());
    EXPECT_TRUE(view.SeamPreviewButton->isEnabled());

    // The context menu's entry does the same for another span.
    view.SetView(3000, 6000);
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    std::set<std::string> entries;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            entries.insert(action->text().toStdString());
    EXPECT_EQ(entries,
              (std::set<std::string>{"表示範囲をループに (L)", "曲全体を表示 (Home)",
                                     "シーム試聴 (P)", "ファイルのループに戻す", "ループ保存..."}));
    menu->actions().front()->trigger();
    EXPECT_EQ(view.Loop(), (LoopRegion{3000, 9000}));

    view.RevertLoopButton->click();
    EXPECT_FALSE(view.IsLoop());
    EXPECT_EQ(RowSong(0).mEditedLoop, std::nullopt);
    EXPECT_EQ(PlayerWindow->SongList->item(0)->text(), "song.wav");
    EXPECT_FALSE(PlayerWindow->mWav.IsLoop());
}

// Types iText into a loop field and presses Enter.
void Enter(QLineEdit* iEdit, const QString& iText)
{
    iEdit->setFocus();
    iEdit->selectAll();
    QTest::keyClicks(iEdit, iText);
    QTest::keyClick(iEdit, Qt::Key_Return);
}

// The fields under the view show the loop's bounds and take typed ones as a
// drag would; every kind of edit is one step back and forth with Ctrl+Z and
// Ctrl+Shift+Z, wherever the focus is.
TEST_F(LoopEditorTest, TypedBoundsAndEveryEditUndoneAndRedone)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}));
    TPlayerWindow& w = *PlayerWindow;
    WaveView& view = View();
    // Shortcuts and the focus belong to the active window.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.LoopStartEdit->text(), "4000");
    EXPECT_EQ(w.LoopEndEdit->text(), "11980");

    Enter(w.LoopEndEdit, "12000");
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 12000}));
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    // 0.625 s at 8000 Hz.
    Enter(w.LoopStartEdit, "0:00.625");
    EXPECT_EQ(view.Loop(), (LoopRegion{5000, 12000}));
    EXPECT_EQ(w.LoopStartEdit->text(), "5000");
    EXPECT_EQ(RowSong(0).mEditedLoop, (LoopRegion{5000, 12000}));

    // Refused as a drag is: the loop stays, the reason is shown.
    const struct {
        QLineEdit* mEdit;
        const char* mText;
    } refused[] = {{w.LoopEndEdit, "16001"},   {w.LoopStartEdit, "12000"},
                   {w.LoopStartEdit, "1:2:3"}, {w.LoopEndEdit, "abc"},
                   {w.LoopStartEdit, "0"},     {w.LoopEndEdit, "0:02.001"}};
    for (const auto& c : refused) {
        Enter(c.mEdit, c.mText);
        EXPECT_EQ(view.Loop(), (LoopRegion{5000, 12000})) << c.mText;
        EXPECT_FALSE(view.Refusal().isEmpty()) << c.mText;
        EXPECT_EQ(c.mEdit->text().toStdString(), c.mText) << "kept to be mended";
    }
    Enter(w.LoopEndEdit, "12000");
    EXPECT_TRUE(view.Refusal().isEmpty());

    // A drag of several moves, a key step, a revert.
    const int from = view.FrameX(12000);
    Drag(from, {from + 10, from + 20, from + 30});
    const LoopRegion dragged = view.Loop();
    EXPECT_GT(dragged.mEnd, 12000u);
    Key(Qt::Key_Left);
    EXPECT_EQ(view.Loop().mEnd, dragged.mEnd - 1);
    view.RevertLoopButton->click();
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 11980}));

    const std::vector<std::optional<LoopRegion>> back = {
        LoopRegion{5000, dragged.mEnd - 1}, dragged, LoopRegion{5000, 12000},
        LoopRegion{4000, 12000}, std::nullopt};
    // Ctrl+Z in the view, then in a loop field that holds nothing typed.
    view.setFocus();
    for (size_t i = 0; i < back.size(); ++i) {
        QWidget* focus = i < 2 ? static_cast<QWidget*>(&view) : w.LoopStartEdit;
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(RowSong(0).mEditedLoop, back[i]) << "undo " << i;
    }
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 11980}));
    EXPECT_EQ(w.SongList->item(0)->text(), "song.wav");
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 11980})) << "nothing more to undo";
    for (size_t i = back.size() - 1; i-- > 0;) {
        QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(RowSong(0).mEditedLoop, back[i]) << "redo " << i;
        EXPECT_EQ(view.Loop(), *back[i]);
    }
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(RowSong(0).mEditedLoop, std::nullopt) << "the revert redone";
    EXPECT_EQ(w.LoopEndEdit->text(), "11980");

    // Text typed into a field is the field's to undo.
    w.LoopStartEdit->setFocus();
    QTest::keyClicks(w.LoopStartEdit, "5");
    QTest::keyClick(w.LoopStartEdit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.LoopStartEdit->text(), "4000");
    EXPECT_EQ(RowSong(0).mEditedLoop, std::nullopt);

    // Another song starts a history of its own.
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}), "other.wav");
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 11980}));
}

// A song without a loop gets one from the fields once both bounds are typed.
TEST_F(LoopEditorTest, BothBoundsTypedGiveASongWithoutALoopOne)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000)));
    TPlayerWindow& w = *PlayerWindow;
    WaveView& view = View();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_FALSE(view.IsLoop());
    EXPECT_TRUE(w.LoopStartEdit->text().isEmpty());
    Enter(w.LoopEndEdit, "12000");
    EXPECT_FALSE(view.IsLoop());
    EXPECT_FALSE(view.Refusal().isEmpty());
    EXPECT_EQ(w.LoopEndEdit->text(), "12000") << "kept for when the start comes";
    Enter(w.LoopStartEdit, "0:00.500");
    EXPECT_EQ(view.Loop(), (LoopRegion{4000, 12000}));
    EXPECT_EQ(RowSong(0).mEditedLoop, (LoopRegion{4000, 12000}));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(view.IsLoop());
    EXPECT_EQ(RowSong(0).mEditedLoop, std::nullopt);
}

// The settings file without the window's size, which the offscreen frame changes.
std::string SettingsWithoutSize(const std::string& iPath)
{
    const Bytes bytes = ReadFile(iPath);
    std::string text(bytes.begin(), bytes.end()), kept;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        if (line.rfind("Width=", 0) != 0 && line.rfind("Height=", 0) != 0)
            kept += line + "\n";
        from = end + 1;
    }
    return kept;
}

TEST_F(LoopEditorTest, EditsStayOutOfTheSettingsAndTheSongsFile)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}));
    const Bytes song = ReadFile(mPath);
    PlayerWindow->FormClose();
    const std::string settingsBefore = SettingsWithoutSize(mDir.File("BrelvoPlayer.INI"));
    ASSERT_NE(settingsBefore.find("LoopNum="), std::string::npos);
    delete PlayerWindow;
    PlayerWindow = new TPlayerWindow;
    PlayerWindow->show();
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}));
    ASSERT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{4000, 12000}));
    EXPECT_EQ(View().Loop(), (LoopRegion{4000, 12000}));
    EXPECT_EQ(View().SeamVerdict(), "継ぎ目: なめらか");
    PlayerWindow->FormClose();
    EXPECT_EQ(SettingsWithoutSize(mDir.File("BrelvoPlayer.INI")), settingsBefore);
    EXPECT_EQ(ReadFile(mPath), song) << "the song's file is never written";
}

TEST_F(LoopEditorTest, EditedLoopsAreKeptAndComeBackForTheSameFile)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}));
    const std::string other = mDir.File("other.wav");
    WriteFile(other, Song(1, 8000, 16, Sine80Pcm(9000)));
    const std::string list = mDir.File("BrelvoPlayer.loops");
    EXPECT_EQ(LoopListPath(), list) << "beside the settings file";

    // An edit is kept as soon as the edits pause, one row for the song.
    Drag(View().FrameX(11980), {View().FrameX(11980) + 5, View().FrameX(12000)});
    ASSERT_EQ(View().Loop(), (LoopRegion{4000, 12000}));
    EXPECT_TRUE(ReadLoopList(list).empty()) << "not at every step of the drag";
    for (int i = 0; i < 100 && ReadLoopList(list).empty(); ++i)
        QTest::qWait(20);
    std::vector<LoopListRow> rows = ReadLoopList(list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mName, "song.wav");
    EXPECT_EQ(rows[0].mFile, mPath);
    EXPECT_EQ(rows[0].mOffset, 0);
    EXPECT_EQ(rows[0].mLoop, (LoopRegion{4000, 12000}));
    EXPECT_EQ(rows[0].mStamp, StampOf(mPath));

    // After a restart the same file gets it back, another file nothing.
    CloseWindows();
    TPlayerWindow& w = Window();
    w.AddSong(mPath, "song.wav", 0);
    w.AddSong(other, "other.wav", 0);
    EXPECT_EQ(w.SongList->item(0)->text(), "song.wav *");
    EXPECT_EQ(RowSong(0).mEditedLoop, (LoopRegion{4000, 12000}));
    EXPECT_EQ(w.SongList->item(1)->text(), "other.wav");
    EXPECT_FALSE(RowSong(1).mEditedLoop);
    EXPECT_TRUE(mMessages.empty());

    // Revert gives the file's loop back and forgets the kept one.
    ASSERT_TRUE(w.SetSongLoop(0, std::nullopt));
    w.WriteKeptLoops();
    EXPECT_TRUE(ReadLoopList(list).empty());
    ASSERT_TRUE(w.SetSongLoop(0, LoopRegion{3000, 9000}));
    w.WriteKeptLoops();

    // A file changed since (its time here) is another song.
    rows = ReadLoopList(list);
    ASSERT_EQ(rows.size(), 1u);
    const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, mPath.c_str(), later, 0), 0);
    CloseWindows();
    Window().AddSong(mPath, "song.wav", 0);
    EXPECT_FALSE(RowSong(0).mEditedLoop);
    EXPECT_EQ(ReadLoopList(list).size(), 1u) << "nothing forgotten by adding the song";
}

TEST_F(LoopEditorTest, ALoopThatCannotBeKeptIsSaidAndHoldsTheWindowOpen)
{
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}));
    // The list links into a folder that is not there (yet).
    const std::string list = mDir.File("BrelvoPlayer.loops");
    const std::string folder = mDir.File("elsewhere");
    ASSERT_EQ(::symlink((folder + "/kept.loops").c_str(), list.c_str()), 0);
    ASSERT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{4000, 12000}));
    PlayerWindow->WriteKeptLoops();
    ASSERT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{4000, 12080}));
    PlayerWindow->WriteKeptLoops();
    const std::string pane = PlayerWindow->Memo1->toPlainText().toStdString();
    const std::string cannot = list + " に書き込めません";
    EXPECT_EQ(pane.find(cannot), pane.rfind(cannot)) << "said once: " << pane;
    EXPECT_NE(pane.find(cannot), std::string::npos) << pane;

    EXPECT_FALSE(PlayerWindow->close()) << "closing would lose the loop";
    EXPECT_EQ(mMessages, (std::vector<std::string>{"BrelvoPlayer: " + cannot}));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_TRUE(PlayerWindow->close());
    const std::vector<LoopListRow> rows = ReadLoopList(list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mLoop, (LoopRegion{4000, 12080}));
}

TEST_F(LoopEditorTest, AListThatCannotBeReadIsLeftAsItIs)
{
    const std::string list = mDir.File("BrelvoPlayer.loops");
    const Bytes mine = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};
    WriteFile(list, mine);
    CloseWindows();
    Window().show();
    EXPECT_EQ(PlayerWindow->Memo1->toPlainText().toStdString(),
              "ステータス\n編集したループの一覧を使えません (直すまでループは保存されません): " + list +
                  ": line 1: needs name, file, offset, start and end, apart by tabs");
    Load(Song(1, 8000, 16, Sine80Pcm(16000), {{4000, 11980}}));
    ASSERT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{4000, 12000}));
    EXPECT_TRUE(PlayerWindow->close());
    EXPECT_EQ(ReadFile(list), mine);
}

TEST_F(LoopEditorTest, SaveLoopAsWritesACopyThatLoadsWithTheLoop)
{
    Load(Song(2, 8000, 16, Pattern(4 * 16000, 3), {{4000, 11980}}));
    ASSERT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{4100, 12000}));
    const std::string copy = mDir.File("copy.wav");
    std::vector<std::string> asked;
    ChooseSaveFile = [&](QWidget*, const std::string&, const std::string& iInitial) {
        asked.push_back(iInitial);
        return asked.size() == 1 ? copy : asked.size() == 2 ? std::string() : mPath;
    };
    View().SaveLoopButton->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("song_loop.wav"), std::string::npos) << asked[0];
    TWav back;
    back.Load(copy, 0);
    EXPECT_EQ(back.GetLoop(0).dwStart, 4100u);
    EXPECT_EQ(back.GetLoop(0).dwEnd, 12000u);
    EXPECT_EQ(
        Bytes(back.PcmInMemory(), back.PcmInMemory() + back.DataBytes()),
        Bytes(PlayerWindow->mWav.PcmInMemory(), PlayerWindow->mWav.PcmInMemory() + back.DataBytes()));
    EXPECT_NE(PlayerWindow->Memo1->toPlainText().toStdString().find(copy), std::string::npos);

    // A cancel writes nothing; the song's own file is never the target.
    const Bytes source = ReadFile(mPath);
    View().SaveLoopButton->click();
    View().SaveLoopButton->click();
    EXPECT_EQ(ReadFile(mPath), source);
    EXPECT_NE(
        PlayerWindow->Memo1->toPlainText().toStdString().find("Can't create wav file(" + mPath),
        std::string::npos)
        << PlayerWindow->Memo1->toPlainText().toStdString();
    std::vector<std::string> files = ListFolder(mDir.Path());
    std::erase(files, "BrelvoPlayer.INI");
    std::erase(files, "BrelvoPlayer.loops");
    EXPECT_EQ(files, (std::vector<std::string>{"copy.wav", "song.wav"}));
}

TEST_F(LoopEditorTest, TheSeamPreviewPlaysUntilStoppedAndTakesTurnsWithPlay)
{
    Load(Song(1, 8000, 16, Sine80Pcm(40000), {{20000, 36000}}));
    WaveView& view = View();
    view.SeamPreviewButton->click();
    EXPECT_TRUE(PlayerWindow->mSeamPreview.IsPlaying());
    EXPECT_EQ(view.SeamPreviewButton->text(), "試聴停止");
    EXPECT_EQ(PlayerWindow->mSeamPreview.Span().size(), 2u * (16000 + 8000));
    view.SeamPreviewButton->click();
    EXPECT_FALSE(PlayerWindow->mSeamPreview.IsPlaying());
    EXPECT_EQ(view.SeamPreviewButton->text(), "シーム試聴");

    Key(Qt::Key_P);
    EXPECT_TRUE(PlayerWindow->mSeamPreview.IsPlaying());
    // A moved loop is heard at once.
    ASSERT_TRUE(PlayerWindow->SetSongLoop(0, LoopRegion{20000, 30000}));
    EXPECT_TRUE(PlayerWindow->mSeamPreview.IsPlaying());
    EXPECT_EQ(PlayerWindow->mSeamPreview.SeamFrame(), 16000u);
    EXPECT_EQ(PlayerWindow->mSeamPreview.Span().size(), 2u * (16000 + 8000));
    PlayerWindow->PlayButton->click();
    EXPECT_FALSE(PlayerWindow->mSeamPreview.IsPlaying()) << "play ends the preview";
    EXPECT_TRUE(PlayerWindow->mPlayer.IsPlaying());
    view.SeamPreviewButton->click();
    EXPECT_TRUE(PlayerWindow->mSeamPreview.IsPlaying());
    EXPECT_FALSE(PlayerWindow->mPlayer.IsPlaying()) << "the preview ends the play";
    PlayerWindow->StopButton->click();
    EXPECT_FALSE(PlayerWindow->mSeamPreview.IsPlaying());
}

TEST_F(LoopEditorTest, SmoothingTheSeamIsHeardKeptWithTheLoopAndSaved)
{
    // A 100 Hz sine whose loop ends a quarter period off: its seam clicks.
    const Bytes pcm = Pcm16(40000, 1, [](uint32_t f, int) {
        return int(std::lround(12000 * std::sin(2 * M_PI * 100 * f / 8000)));
    });
    Load(Song(1, 8000, 16, pcm, {{20000, 36020}}));
    WaveView& view = View();
    ASSERT_FALSE(view.Editor().Seam().mSmooth) << SeamText(view.Editor().Seam());
    EXPECT_FALSE(ItemSong(PlayerWindow->SongList->item(0))->mEditedLoop);
    view.SeamPreviewButton->click();
    ASSERT_TRUE(PlayerWindow->mSeamPreview.IsPlaying());
    const std::vector<uint8_t> plain = PlayerWindow->mSeamPreview.Span();

    PlayerWindow->SmoothMillisBox->setValue(25);
    Key(Qt::Key_M);
    EXPECT_EQ(view.Smoothing(), 25u);
    EXPECT_TRUE(view.Editor().Seam().mSmooth) << SeamText(view.Editor().Seam());
    // Kept with the loop, which is now an edited one; the row says so.
    const SongData& song = *ItemSong(PlayerWindow->SongList->item(0));
    EXPECT_EQ(song.mEditedLoop, std::optional<LoopRegion>(LoopRegion{20000, 36020}));
    EXPECT_EQ(song.mSeamSmoothMillis, 25u);
    // The preview plays the smoothed body's end: what the export writes.
    const TMemoryPcm song16(pcm.data(), pcm.size());
    const TSmoothedPcm smoothed(song16, SampleType::Signed16, 1, 2, 40000, 32040, 200);
    Bytes expected(2 * 16000);
    smoothed.Read(2 * (36020 - 16000), expected.data(), expected.size());
    Append(expected, Bytes(pcm.begin() + 40000, pcm.begin() + 40000 + 2 * 8000));
    EXPECT_EQ(PlayerWindow->mSeamPreview.Span(), expected);
    EXPECT_NE(PlayerWindow->mSeamPreview.Span(), plain);
    PlayerWindow->StopButton->click();

    // Save loop as writes the smoothed samples; the source stays as it was.
    const Bytes source = ReadFile(mPath);
    const std::string copy = mDir.File("copy.wav");
    ChooseSaveFile = [&](QWidget*, const std::string&, const std::string&) { return copy; };
    view.SaveLoopButton->click();
    Bytes whole(pcm.size());
    smoothed.Read(0, whole.data(), whole.size());
    EXPECT_EQ(ChunkOf(ReadFile(copy), "data"), whole);
    EXPECT_EQ(ReadFile(mPath), source);

    // Kept in the loop list with the loop, and given back to a row of the same file.
    PlayerWindow->WriteKeptLoops();
    const std::vector<LoopListRow> kept = ReadLoopList(LoopListPath());
    const LoopListRow* row = FindLoopRow(kept, mPath, 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mSmoothMillis, 25u);
    PlayerWindow->AddSong(mPath, "again.wav", 0);
    EXPECT_EQ(ItemSong(PlayerWindow->SongList->item(1))->mSeamSmoothMillis, 25u);
    delete PlayerWindow->SongList->takeItem(1);

    // Another song and back: the row's smoothing comes back with its loop.
    Load(Song(1, 8000, 16, pcm, {{20000, 36000}}), "other.wav");
    EXPECT_EQ(view.Smoothing(), 0u);
    PlayerWindow->SongList->clearSelection();
    PlayerWindow->SongList->item(0)->setSelected(true);
    PlayerWindow->mCurrentIndex = 0;
    PlayerWindow->PlayButton->click();
    PlayerWindow->StopButton->click();
    EXPECT_EQ(view.Smoothing(), 25u);
    EXPECT_TRUE(view.Editor().Seam().mSmooth);
    // Turned off, or the file's loop given back: none.
    Key(Qt::Key_M);
    EXPECT_EQ(song.mSeamSmoothMillis, 0u);
    EXPECT_FALSE(view.Editor().Seam().mSmooth);
    Key(Qt::Key_M);
    view.RevertLoopButton->click();
    EXPECT_EQ(song.mSeamSmoothMillis, 0u);
    EXPECT_EQ(view.Smoothing(), 0u);
}

} // namespace
