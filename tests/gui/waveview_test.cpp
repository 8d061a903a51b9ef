// The waveform view in the main window, rendered offscreen, and dropping
// files onto the window.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QToolTip>

#include <QFontInfo>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <alsa/asoundlib.h>
#include <cmath>
#include <set>
#include <sys/stat.h>

#include "WindowTest.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "export/ExportSong.h"
#include "jobs/ProgressDialog.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "ui/PlayerWindow.h"
#include "ui/WaveView.h"
#include "playback/WaveOut.h"

// Fontconfig keeps the configuration it parses on first use until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its exact C name and leaves out leaks whose stack
    // matches the pattern, so the name and the C linkage have to stay as they are.
    return "leak:libfontconfig.so\n";
}

namespace {

// The columns of one row of iImage that show iColor.
std::set<int> ColumnsOf(const QImage& iImage, int iRow, const QColor& iColor)
{
    // The comparison is exact, so a blended or antialiased pixel does not count. As the result is
    // a set of columns, a test can check a line's place and its one-pixel width in a single
    // comparison.
    std::set<int> columns;
    for (int x = 0; x < iImage.width(); ++x)
        if (iImage.pixelColor(x, iRow) == iColor)
            columns.insert(x);
    return columns;
}

// Makes the window before each test body runs, because the bodies use PlayerWindow at once. Play
// and Render then drive that one window the way a user would: add, click, look at the pixels.
class WaveViewTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Window();
    }

    // Adds the song as the only selected one and presses play.
    void Play(const std::string& iPath)
    {
        TPlayerWindow& w = *PlayerWindow;
        w.SongList->clearSelection();
        w.AddSong(iPath, "song.wav", 0);
        // One test may call Play several times on the same list, so the current index has to move
        // to the entry just added at the end.
        w.mCurrentIndex = w.SongList->count() - 1;
        w.PlayButton->click();
    }

    // grab() paints the widget even when the window is not shown, and the image uses the view's
    // own coordinates, so rectangles such as WaveRect() can index it directly.
    QImage Render() { return PlayerWindow->WaveView1->grab().toImage(); }

};

TEST_F(WaveViewTest, SitsInTheFreeAreaAndGrowsWithTheWindow)
{
    TPlayerWindow& w = *PlayerWindow;
    // Captures by reference and reads the geometries anew on each call, so the same check serves
    // before and after the resize. Only direct children are visited, since their geometries share
    // the window's coordinates.
    const auto overlapsNothing = [&] {
        for (QWidget* control :
             w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // isVisibleTo tells whether the control would show along with the window, so the check
            // also works before show(), when isVisible would be false and skip it.
            if (control == w.WaveView1 || !control->isVisibleTo(&w))
                continue;
            EXPECT_FALSE(control->geometry().intersects(w.WaveView1->geometry()))
                << control->metaObject()->className() << " " << control->x() << ","
                << control->y();
        }
    };
    EXPECT_EQ(w.WaveView1->geometry(), QRect(8, 8, 496, 224));
    overlapsNothing();
    w.show();
    QCoreApplication::processEvents();
    // The frame's size is only known once the window is shown and its events have run. Subtracting
    // it makes 1008 x 805 the outer size, whatever frame the platform adds.
    const QSize frame = w.frameGeometry().size() - w.size();
    w.resize(QSize(1008, 805) - frame);
    EXPECT_EQ(w.WaveView1->geometry(), QRect(8, 8, 629, 299));
    overlapsNothing();
    // Inside, the waveform and the inset take the room; the texts and the
    // buttons keep the window's font.
    const WaveView& view = *w.WaveView1;
    EXPECT_GT(view.WaveRect().height(), 150);
    // Two fifths of the view's width of 629 is 251.6, cut to 251.
    EXPECT_EQ(view.InsetRect().width(), 251);
    EXPECT_EQ(QFontInfo(view.font()).pixelSize(), 13);
    for (const QPushButton* button : view.Buttons()) {
        EXPECT_GE(button->x(), view.InsetRect().right());
        EXPECT_LE(button->geometry().right(), view.width());
        // QRect::bottom() is the last row inside the rectangle and the view's last row is height -
        // 1, so height - 2 leaves one free row under the buttons.
        EXPECT_EQ(button->geometry().bottom(), view.height() - 2);
    }
}

TEST_F(WaveViewTest, LoopLinesAndLabels)
{
    // Positions are in frames. mEnd may equal mFrames, one past the last frame, as in the mono
    // case.
    struct Case {
        const char* mName;
        uint16_t mChannels;
        uint32_t mRate;
        uint16_t mBits;
        uint32_t mFrames;
        uint32_t mStart;
        uint32_t mEnd;
        const char* mStartLabel;
        const char* mEndLabel;
    };
    // The times are frame / rate, cut and not rounded to milliseconds: 2999999 / 48000 is 62.49998
    // s and shows as 01:02.499, where rounding would give 01:02.500.
    const std::vector<Case> cases = {
        {"stereo 16-bit", 2, 8000, 16, 16000, 4000, 12000, "開始 4000 00:00.500",
         "終了 12000 00:01.500"},
        {"mono 8-bit, loop to the end", 1, 44100, 8, 441000, 132300, 441000,
         "開始 132300 00:03.000", "終了 441000 00:10.000"},
        {"odd times", 1, 48000, 16, 3000000, 1234567, 2999999, "開始 1234567 00:25.720",
         "終了 2999999 01:02.499"},
    };
    for (const Case& c : cases) {
        const size_t bytes = size_t(c.mFrames) * c.mChannels * c.mBits / 8;
        const std::string path = mDir.File(std::string(c.mName) + ".wav");
        WriteFile(path, Song(c.mChannels, c.mRate, c.mBits, Pattern(bytes), {{c.mStart, c.mEnd}}));
        Play(path);
        const WaveView& view = *PlayerWindow->WaveView1;
        ASSERT_TRUE(view.HasSong()) << c.mName;
        EXPECT_EQ(view.StartLabel().toStdString(), c.mStartLabel) << c.mName;
        EXPECT_EQ(view.EndLabel().toStdString(), c.mEndLabel) << c.mName;

        // Frame f falls on column f * width / frames of the waveform, the
        // song's end on its last column.
        const QRect wave = view.WaveRect();
        const auto column = [&](uint64_t iFrame) {
            // For a loop that ends with the song, iFrame equals mFrames and the division gives the
            // full width, one past the last column; min() brings it back inside.
            return std::min(int(iFrame * uint64_t(wave.width()) / c.mFrames), wave.width() - 1);
        };
        const QImage image = Render();
        // Rows near the top, in the middle and near the bottom show that the line runs the height
        // of the waveform. Comparing whole sets also fails if the colour turns up in a second
        // column.
        for (int row : {wave.top() + 1, wave.center().y(), wave.bottom() - 1}) {
            EXPECT_EQ(ColumnsOf(image, row, WaveView::kStartLineColor),
                      std::set<int>{column(c.mStart)})
                << c.mName << " row " << row;
            EXPECT_EQ(ColumnsOf(image, row, WaveView::kEndLineColor), std::set<int>{column(c.mEnd)})
                << c.mName << " row " << row;
        }
    }
}

TEST_F(WaveViewTest, NoSongNoLoopAndFailedLoads)
{
    // Kept until the end of the test, where the view after a failed load must match it pixel for
    // pixel.
    const QImage empty = Render();
    EXPECT_FALSE(PlayerWindow->WaveView1->HasSong());
    // "曲なし" (no song) is the only thing drawn: some text pixels in the middle, no lines.
    const QColor background = empty.pixelColor(empty.width() / 2, 5);
    int textPixels = 0;
    for (int x = 0; x < empty.width(); ++x)
        textPixels += empty.pixelColor(x, empty.height() / 2) != background;
    EXPECT_GT(textPixels, 0);
    // The upper limit rules out a waveform or a centre line, which would change far more pixels of
    // this row than the short text does.
    EXPECT_LT(textPixels, 60);
    EXPECT_TRUE(ColumnsOf(empty, empty.height() / 2, WaveView::kStartLineColor).empty());

    const std::string plain = mDir.File("plain.wav");
    WriteFile(plain, Song(1, 8000, 16, Pattern(8000)));
    Play(plain);
    const WaveView& view = *PlayerWindow->WaveView1;
    EXPECT_TRUE(view.HasSong());
    EXPECT_FALSE(view.IsLoop());
    EXPECT_EQ(view.StartLabel(), "");
    EXPECT_EQ(view.SeamVerdict(), "") << "a song without a loop has no verdict";
    const QImage drawn = Render();
    EXPECT_TRUE(ColumnsOf(drawn, view.WaveRect().center().y(), WaveView::kStartLineColor).empty());

    // The file was never written, so the load fails while the plain song is still on view.
    // Anything left over from that song would show up in the image comparison below.
    Play(mDir.File("missing.wav"));
    EXPECT_FALSE(view.HasSong()) << "a failed load clears the view";
    EXPECT_EQ(Render(), empty);
}

TEST_F(WaveViewTest, FormatsWithoutAPreview)
{
    // Songs whose samples the view cannot read still show their loop where
    // frames have a size; none of them crashes.
    struct Case {
        // mFile holds the complete bytes of the file. mStartLabel also decides whether a start
        // line is expected, and mVerdict whether a seam verdict is.
        const char* mName;
        Bytes mFile;
        std::string mStartLabel; // empty: no loop lines
        bool mVerdict = false;
    };
    // The cases run in order on one view, so the ADPCM file, which expects no lines, also checks
    // that the loop of the 12-bit song before it is gone. Without a rate the frame number still
    // shows but the time is dashes; the verdict stays, as the samples can be read.
    const std::vector<Case> cases = {
        {"12-bit mono", Song(1, 8000, 12, Pattern(8000), {{3000, 6000}}), "開始 3000 00:00.375"},
        {"4-bit ADPCM, frames without a size",
         Riff({Chunk("fmt ", FmtData(1, 8000, 4, 2)), Chunk("data", Pattern(8000)),
               Chunk("smpl", SmplData({{3000, 6000}}))}),
         ""},
        {"no channels", Song(0, 8000, 16, Pattern(100)), ""},
        {"no rate", Song(1, 0, 16, Pattern(8000), {{2500, 3000}}), "開始 2500 --:--.---", true},
        {"empty data", Song(2, 8000, 16, {}), ""},
    };
    for (const Case& c : cases) {
        const std::string path = mDir.File(std::string(c.mName) + ".wav");
        WriteFile(path, c.mFile);
        Play(path);
        const WaveView& view = *PlayerWindow->WaveView1;
        EXPECT_EQ(view.StartLabel().toStdString(), c.mStartLabel) << c.mName;
        EXPECT_EQ(!view.SeamVerdict().isEmpty(), c.mVerdict) << c.mName;
        const std::set<int> lines =
            ColumnsOf(Render(), view.WaveRect().center().y(), WaveView::kStartLineColor);
        // A label and a line go together: one column in the start colour when there is a label,
        // none otherwise.
        EXPECT_EQ(lines.size(), c.mStartLabel.empty() ? 0u : 1u) << c.mName;
    }
}

// The seam inset has a scale of milliseconds from the join, its ticks on
// round steps that its width leaves room for, the join's tick on the join's line.
TEST_F(WaveViewTest, TheInsetsTimeScale)
{
    const std::string path = mDir.File("sine.wav");
    WriteFile(path, Song(1, 8000, 16,
                         Sine80Pcm(16000),
                         {{4000, 12000}}));
    Play(path);
    WaveView& view = *PlayerWindow->WaveView1;
    // Asks the view for its scale on each call, so the labels match the size the view has at that
    // moment.
    const auto labels = [&] {
        std::vector<std::string> texts;
        for (const WaveView::ScaleTick& tick : view.InsetScale())
            texts.push_back(tick.mLabel.toStdString());
        return texts;
    };
    // 200 columns for 40 ms: a tick every 10 ms, 50 columns apart.
    ASSERT_EQ(view.InsetRect().width(), 200);
    EXPECT_EQ(labels(), (std::vector<std::string>{"-20", "-10", "0", "+10", "+20 ms"}));
    const std::vector<WaveView::ScaleTick> ticks = view.InsetScale();
    // The scale runs from -20 to +20 ms at 5 columns per millisecond, which puts the join at
    // column 100.
    EXPECT_EQ(ticks[2].mX, view.InsetRect().left() + 100);
    // +20 ms would fall on column 200, one past the inset, so the tick is expected on the last
    // column, 199.
    EXPECT_EQ(ticks[4].mX, view.InsetRect().right());
    // Wider, the inset takes two fifths of the view and the ticks come closer.
    view.resize(1500, 400);
    EXPECT_EQ(view.InsetRect().width(), 600);
    // At 600 columns a millisecond takes 15, and a step of 5 ms gives 40 / 5 + 1 = 9 ticks, the
    // join in the middle at index 4.
    EXPECT_EQ(labels().size(), 9u);
    EXPECT_EQ(labels()[4], "0");
    EXPECT_GT(view.InsetRect().height(), 100);
    // At every width the labels drawn keep apart, inside the inset, the
    // last one (with the unit) always among them.
    for (int width = 300; width <= 1600; width += 7) {
        view.resize(width, 300);
        const std::vector<WaveView::ScaleTick> sized = view.InsetScale();
        ASSERT_FALSE(sized.empty()) << width;
        EXPECT_FALSE(sized.back().mLabelRect.isEmpty()) << width;
        // Stays null until a label has been seen, so the first one is not compared with a
        // neighbour.
        QRect previous;
        for (const WaveView::ScaleTick& tick : sized) {
            // An empty rectangle marks a tick whose label is not drawn; previous keeps the last
            // drawn label, so the gap is measured between visible texts.
            if (tick.mLabelRect.isEmpty())
                continue;
            EXPECT_TRUE(view.InsetRect().contains(tick.mLabelRect)) << width << " " << tick.mMillis;
            EXPECT_GE(tick.mLabelRect.width(),
                      view.fontMetrics().horizontalAdvance(tick.mLabel)) << width;
            if (!previous.isNull()) {
                EXPECT_GT(tick.mLabelRect.left(), previous.right()) << width << " " << tick.mMillis;
            }
            previous = tick.mLabelRect;
        }
    }
    // No verdict, no scale.
    view.ShowNoSong();
    EXPECT_TRUE(view.InsetScale().empty());
}

TEST_F(WaveViewTest, SeamVerdicts)
{
    const std::string smooth = mDir.File("smooth.wav");
    // The loop is 100 stretches of 80 frames, so playback jumps back to the same point of the wave
    // and the join is smooth.
    WriteFile(smooth, Song(1, 8000, 16,
                           Sine80Pcm(16000),
                           {{4000, 4000 + 80 * 100}}));
    Play(smooth);
    EXPECT_EQ(PlayerWindow->WaveView1->SeamVerdict(), "継ぎ目: なめらか");

    const std::string click = mDir.File("click.wav");
    // The samples step from -5000 to 5000 at frame 10000, inside the loop. Jumping from frame
    // 15999 back to 4000 goes from 5000 to -5000, the step of 10000 in the details. Other
    // neighbouring samples in the song are equal except at that one place, so 99% of the steps are
    // 0.
    WriteFile(click, Song(1, 8000, 16,
                          Pcm16(16000, 1, [](uint32_t f, int) { return f < 10000 ? -5000 : 5000; }),
                          {{4000, 16000}}));
    Play(click);
    EXPECT_EQ(PlayerWindow->WaveView1->SeamVerdict(), "継ぎ目: プツッと鳴ります");
    EXPECT_EQ(PlayerWindow->WaveView1->SeamDetails(), "継ぎ目の段差 10000、曲の中の段差の99%は 0 以下");

    // The numbers are the verdict's tooltip; elsewhere the view's own help shows.
    WaveView& view = *PlayerWindow->WaveView1;
    view.resize(496, 300);
    // The event carries the same point in the view's and in screen coordinates. Sending it
    // directly avoids waiting for the hover delay.
    QHelpEvent overVerdict(QEvent::ToolTip, view.TextRect(0).center(),
                           view.mapToGlobal(view.TextRect(0).center()));
    QCoreApplication::sendEvent(&view, &overVerdict);
    EXPECT_EQ(QToolTip::text(), view.SeamDetails());
    QToolTip::hideText();
    QHelpEvent overWave(QEvent::ToolTip, view.WaveRect().center(),
                        view.mapToGlobal(view.WaveRect().center()));
    QCoreApplication::sendEvent(&view, &overWave);
    EXPECT_EQ(QToolTip::text(), view.toolTip());
    QToolTip::hideText();
}

TEST_F(WaveViewTest, FollowsThePlaybackUntilItEndsOrStops)
{
    const std::string path = mDir.File("loop.wav");
    // 8000 bytes of 16-bit mono are 4000 frames, the limit for the positions checked below.
    WriteFile(path, Song(1, 8000, 16, Pattern(2 * 4000), {{2500, 3500}}));
    Play(path);
    WaveView& view = *PlayerWindow->WaveView1;
    ASSERT_TRUE(view.Following());
    // The null device takes everything at once: the position runs through
    // the intro and the passes and then leaves the song.
    std::set<int64_t> seen;
    // Polls by hand instead of waiting for a timer, and processEvents runs queued work between
    // polls. The loop ends only when the view stops following, so a view that never did would hang
    // the test.
    while (view.Following()) {
        view.Poll();
        seen.insert(view.PlayFrame());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(view.PlayFrame(), -1);
    // Positions are frames of the file, not frames played in total: later passes of the loop still
    // stay below 4000, and -1 means no position.
    for (int64_t frame : seen)
        EXPECT_TRUE(frame >= -1 && frame < 4000) << frame;

    PlayerWindow->PlayButton->click();
    EXPECT_TRUE(view.Following()) << "playing again follows again";
    PlayerWindow->StopButton->click();
    EXPECT_FALSE(view.Following());
    EXPECT_EQ(view.PlayFrame(), -1);
}

TEST_F(WaveViewTest, ExportedBytesStayTheSame)
{
    const std::string path = mDir.File("song.wav");
    WriteFile(path, Song(2, 8000, 16, Pattern(4 * 6000), {{2500, 5000}}));
    // Loaded without the window, this song gives the reference export that the viewed one is
    // compared with.
    TWav alone;
    alone.Load(path, 0);
    WriteWav(alone, mDir.File("alone.wav"), 2, 0.1);
    Play(path);
    // Paints the view before the export, so a change that drawing made to the window's song would
    // show in the bytes.
    Render();
    ASSERT_TRUE(PlayerWindow->WaveView1->HasSong());
    WriteWav(PlayerWindow->mWav, mDir.File("viewed.wav"), 2, 0.1);
    EXPECT_EQ(ReadFile(mDir.File("viewed.wav")), ReadFile(mDir.File("alone.wav")));
}

TEST_F(WaveViewTest, DroppedFilesAreAddedLikeChosenOnes)
{
    TPlayerWindow& w = *PlayerWindow;
    const std::string archive = mDir.File("pack.ovk");
    WriteFile(archive, OvkArchive({{"inside.wav", Song(1, 8000, 8, Pattern(40))}}));
    const std::string wav = mDir.File("one.wav");
    const std::string upper = mDir.File("TWO.WAV");
    const std::string text = mDir.File("notes.txt");
    const std::string folder = mDir.File("folder.wav");
    // The text file gets valid song data too, so only its name can be the reason to leave it out.
    for (const std::string& file : {wav, upper, text})
        WriteFile(file, Song(1, 8000, 8, Pattern(20)));
    // A folder whose name ends in .wav shows that the suffix alone is not enough.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    // Strings with "://" become web addresses, others local file URLs. The caller owns the result
    // and must keep it alive while the event is used, because drag and drop events hold only a
    // plain pointer to it.
    const auto mime = [](const std::vector<std::string>& iPaths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const std::string& path : iPaths)
            urls.push_back(path.find("://") != std::string::npos
                               ? QUrl(QString::fromStdString(path))
                               : QUrl::fromLocalFile(QString::fromStdString(path)));
        data->setUrls(urls);
        return std::unique_ptr<QMimeData>(data);
    };
    struct Case {
        const char* mName;
        std::vector<std::string> mPaths;
        bool mAccepted;
    };
    // A drag that brings nothing the window could add has to be refused on entering, before any
    // drop.
    const std::vector<Case> enters = {
        {"files", {wav, archive}, true},
        {"only a folder", {folder}, false},
        {"only a web address", {"https://example.invalid/a.wav"}, false},
    };
    for (const Case& c : enters) {
        const auto data = mime(c.mPaths);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        EXPECT_EQ(enter.isAccepted(), c.mAccepted) << c.mName;
    }

    // Mixes usable and unusable entries, so one bad entry must not stop those after it.
    const auto data = mime({upper, folder, text, archive, "https://example.invalid/b.wav", wav});
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    QCoreApplication::processEvents();
    std::vector<std::string> names;
    for (int i = 0; i < w.SongList->count(); ++i)
        names.push_back(ItemSong(w.SongList->item(i))->mName);
    // The order of the drop is kept, the archive is listed by the song inside it, and the
    // upper-case suffix becomes .wav in the name.
    EXPECT_EQ(names, (std::vector<std::string>{"TWO.wav", "inside.wav", "one.wav"}));
    // A song from an archive keeps the archive's path as its file name.
    EXPECT_EQ(ItemSong(w.SongList->item(1))->mFileName, archive);
    // The folder, the text file and the web address are passed over without a message.
    EXPECT_TRUE(mMessages.empty());
}

} // namespace
