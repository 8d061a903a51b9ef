/*
 * Shows a song's waveform with its loop lines, loop candidates, seam inset and play marker, and
 * turns mouse, wheel, keys and buttons into view changes, loop edits or signals. ShowSong comes
 * first: it resets the state, builds two peak summaries and loads mEditor, which holds the loop.
 * Loop edits end in Moved, which emits LoopEdited or sets a refusal text; Changed then repaints
 * and tells screen readers. FrameX and FrameAt convert between frames and columns through
 * mViewStart and mViewFrames. During playback a timer asks the player for its position and moves
 * the marker.
 */
#include "ui/WaveView.h"

#include "playback/SongPlayer.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <tuple>

#include "app/QtText.h"
#include "playback/SongPlayer.h"
#include "ui/WaveViewAccessible.h"
#include "analysis/FrameTime.h"
#include "song/TWav.h"

namespace {

constexpr int kScrollBarHeight = 14;
constexpr int kStripGap = 4;
// The inset at the designed size of the view, and its share of a larger one.
constexpr int kInsetMinWidth = 200;
constexpr double kInsetWidthShare = 0.4;
constexpr double kStripHeightShare = 0.3;
constexpr int kButtonGap = 4;
// A button's frame and margins beside its text.
constexpr int kButtonPadding = 16;
// The seam inset's scale: ticks at least this far apart.
constexpr int kScaleTickPixels = 48;
// Often enough that the marker, drawn at the last look, is never more than
// a few milliseconds behind what is heard; only its columns are repainted.
constexpr int kPollMilliseconds = 10;
// A line is caught by a press this close to it.
constexpr int kCatchPixels = 4;
// Each notch of the wheel halves or doubles the frames shown.
constexpr double kZoomPerNotch = 2.0;
// Qt gives wheel turns in eighths of a degree, and a usual notch is 15 degrees.
constexpr int kWheelNotch = 120;

// The fine summary's buckets: below this many frames per column the PCM is read.
constexpr uint64_t kFineBucketFrames = 256;
constexpr uint64_t kMaxFinePeakCells = uint64_t(1) << 25;

const QColor kBackground(248, 248, 248);
const QColor kIntroShade(222, 230, 240);
const QColor kLoopShade(255, 238, 196);
const QColor kWaveColor(40, 80, 140);
const QColor kFrameColor(150, 150, 150);
const QColor kTextColor(60, 60, 60);
const QColor kJoinColor(200, 0, 0);
const QColor kRefusalColor(190, 0, 0);

// The waveform of iLanes channels, min/max per column, from levels given by
// iRange(channel, column) -> (min, max).
template <typename Range>
void DrawLanes(QPainter& iPainter, const QRect& iRect, int32_t iChannels, int32_t iFullScale,
               Range iRange)
{
    if (iChannels <= 0 || iRect.width() <= 0)
        return;
    // Lanes of at least 4 pixels; further channels are left out.
    const int lanes = std::min<int>(iChannels, std::max(1, iRect.height() / 4));
    // Kept as a fraction so that the lanes fill the height: 101 pixels give two lanes of 50.5
    // each.
    const double laneHeight = double(iRect.height()) / lanes;
    iPainter.setPen(kWaveColor);
    for (int lane = 0; lane < lanes; ++lane) {
        const double top = iRect.top() + lane * laneHeight;
        const double middle = top + laneHeight / 2;
        // Full scale ends one pixel short of the lane's edge: a lane of 100 pixels with a full
        // scale of 32768 draws the level 32768 49 pixels above the middle.
        const double scale = (laneHeight / 2 - 1) / double(iFullScale);
        for (int x = 0; x < iRect.width(); ++x) {
            int32_t low = 0, high = 0;
            if (!iRange(lane, x, low, high))
                continue;
            // Pixels count downwards, so the highest level gives the smaller y. A column whose low
            // and high are equal still gets one pixel.
            const int y1 = int(middle - high * scale);
            const int y2 = int(middle - low * scale);
            iPainter.drawLine(iRect.left() + x, y1, iRect.left() + x, std::max(y1, y2));
        }
    }
}

// Min and max of a summary's buckets that cover frames [iFrom, iTo).
void SummaryRange(const WavePeaks& iPeaks, int32_t iChannel, uint64_t iFrom, uint64_t iTo,
                  int32_t& oLow, int32_t& oHigh)
{
    const uint64_t buckets = uint64_t(iPeaks.mBuckets);
    // Bucket b covers [b * F / B, (b + 1) * F / B).
    const uint64_t from = iFrom * buckets / iPeaks.mFrames;
    // The end is rounded up, so a bucket that is only partly covered counts too. With 1000 frames
    // in 100 buckets, frames 15 to 32 give buckets 1 up to, not including, 4, which hold frames 10
    // to 40. At least one bucket is read.
    const uint64_t to = std::max(from + 1, (iTo * buckets + iPeaks.mFrames - 1) / iPeaks.mFrames);
    PeakRange(iPeaks, iChannel, int32_t(from), int32_t(std::min(to, buckets)), oLow, oHigh);
}

} // namespace

const QColor WaveView::kStartLineColor(220, 0, 0);
const QColor WaveView::kEndLineColor(0, 150, 0);
const QColor WaveView::kPlayLineColor(230, 0, 230);

WaveView::WaveView(QWidget* iParent) : QWidget(iParent), mTimer(new QTimer(this))
{
    // Before anything asks for the view's interface, which is then kept.
    static const bool kFactoryInstalled = [] {
        QAccessible::installFactory(WaveViewAccessibleFactory);
        return true;
    }();
    (void)kFactoryInstalled;
    // Every editor action has a key while the view has the focus (Tab or a click).
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("波形"));
    mTimer->setInterval(kPollMilliseconds);
    connect(mTimer, &QTimer::timeout, this, &WaveView::Poll);

    ScrollBar1 = new QScrollBar(Qt::Horizontal, this);
    ScrollBar1->setFocusPolicy(Qt::NoFocus);
    ScrollBar1->setAccessibleName(tr("表示位置"));
    connect(ScrollBar1, &QScrollBar::valueChanged, this, &WaveView::ScrollBarMoved);
    // For buttons that only forward: the click is tied straight to one of the view's signals, and
    // the owner does the work. The seam search button is made separately because its click runs a
    // method of the view.
    const auto button = [this](const QString& iCaption, void (WaveView::*iSignal)()) {
        auto* made = new QPushButton(iCaption, this);
        made->setFocusPolicy(Qt::NoFocus);
        // In a dialog, an auto-default button would be pressed by Enter.
        made->setAutoDefault(false);
        connect(made, &QPushButton::clicked, this, iSignal);
        return made;
    };
    SeamPreviewButton = button(tr("シーム試聴"), &WaveView::SeamPreviewClicked);
    SeamPreviewButton->setToolTip(tr("ループ終端の2秒前から先頭へ、停止まで繰り返す (P)"));
    SeamSearchButton = new QPushButton(tr("継ぎ目探索"), this);
    SeamSearchButton->setFocusPolicy(Qt::NoFocus);
    SeamSearchButton->setAutoDefault(false);
    SeamSearchButton->setToolTip(
        tr("選んだ線 (なければ終端) を300ms以内で最もなめらかな継ぎ目へ動かす (S)"));
    connect(SeamSearchButton, &QPushButton::clicked, this, [this] { SearchSeamNearby(); });
    RevertLoopButton = button(tr("元に戻す"), &WaveView::RevertLoopClicked);
    RevertLoopButton->setToolTip(tr("ファイルのループに戻す"));
    SaveLoopButton = button(tr("ループ保存..."), &WaveView::SaveLoopClicked);
    SaveLoopButton->setToolTip(tr("このループを入れたwavを保存"));
    // Needs all four buttons made, since Buttons() lists the members. This later policy is the one
    // that holds: each button can be reached by Tab or click.
    for (QPushButton* made : Buttons())
        made->setFocusPolicy(Qt::StrongFocus);
    // Each accessible text gets its own object to send change events from. The view owns them as
    // children, and mToldTexts keeps at the same index the text last announced.
    for (int i = 0; i < kAccessibleTexts; ++i)
        mTextPlaces.push_back(new QObject(this));
    mToldTexts.resize(size_t(kAccessibleTexts));
    setToolTip(tr("ホイール・+−: 拡大・縮小  ドラッグ・PageUp/PageDown: 移動  Home・ダブルクリック: 曲全体\n"
                  "↑↓: 線を選ぶ  ←→: 1フレーム  Shift: 10ms  Ctrl: ゼロ交差\n"
                  "L: 表示範囲をループに  P: シーム試聴  S: 継ぎ目探索  R: 元に戻す  Ctrl+S: ループ保存\n"
                  "M: 継ぎ目をなめらかに\n"
                  "1～5: 候補をループに  F: ループ検索  Ctrl+Z・Ctrl+Shift+Z: 元に戻す・やり直し  "
                  "メニューキー・Shift+F10: メニュー"));
    UpdateButtons();
    UpdateScrollBar();
}

void WaveView::ShowNoSong()
{
    // Stops the timer and drops the player first, so no poll works with a song that is being
    // cleared.
    PlayStopped();
    mHasSong = false;
    mRate = 0;
    mFrames = 0;
    mPeaks = WavePeaks{};
    mFinePeaks = WavePeaks{};
    mEditor.Clear();
    mSearch = Search::Idle;
    mCandidates.clear();
    mViewStart = mViewFrames = 0;
    mSelected.reset();
    mDragLine.reset();
    mPanning = false;
    mRefusal.clear();
    // Runs after the frame counts are zero, which leaves the bar with nothing to scroll and
    // disables it. Changed comes last so that the announced texts describe the emptied view.
    UpdateScrollBar();
    UpdateButtons();
    Changed();
}

// Drops the old candidates at once, so they can be neither drawn nor taken while the new search
// runs. The Running state also lets the caption tell a search under way from one that found
// nothing.
void WaveView::LoopSearchStarted()
{
    mSearch = Search::Running;
    mCandidates.clear();
    Changed();
}

void WaveView::ShowLoopCandidates(const std::vector<LoopCandidate>& iLoops)
{
    mSearch = Search::Ended;
    mCandidates = iLoops;
    Changed();
}

// Text for a song without a loop, empty otherwise. The rate limit is tested before the search
// state, so a song above it gets that reason whatever the state says. Before a search has started,
// only the words for "no loop" remain.
QString WaveView::LoopCaption() const
{
    if (!mHasSong || mEditor.HasLoop())
        return QString();
    QString caption = tr("ループなし");
    if (mEditor.Rate() > kMaxLoopSearchRate)
        caption += "  " + tr("%1 Hz を超えるレートは検索しません").arg(kMaxLoopSearchRate);
    else if (mSearch == Search::Running)
        caption += "  " + tr("ループ検索中...");
    else if (mSearch == Search::Ended && mCandidates.empty())
        caption += "  " + tr("繰り返しなし");
    else if (mSearch == Search::Ended)
        // The count, and the best one's bounds: never to be read as candidate N's.
        caption += "  " + tr("ループ候補 %1件 (最良: %2 - %3)")
                              .arg(QString::number(mCandidates.size()),
                                   QString::number(mCandidates[0].mStart),
                                   QString::number(mCandidates[0].mEnd));
    return caption;
}

// Always starts from the empty state, so no loop, selection, candidate or playback of the previous
// song survives. A song whose PCM is not in memory stops there and the view keeps showing that it
// has no song.
void WaveView::ShowSong(const TWav& iWav)
{
    ShowNoSong();
    if (!iWav.PcmInMemory())
        return;
    mHasSong = true;
    mRate = iWav.Format().nSamplesPerSec;
    mFrames = iWav.Frames();
    // The fine summary gets one bucket per 256 frames: 2646000 frames ask for 10335 buckets. The
    // count is capped before the cast so that it fits a signed 32-bit number.
    try {
        // One pass over the PCM: the whole-song summary comes from the fine one.
        mFinePeaks =
            ComputePeaks(iWav, int32_t(std::min<uint64_t>(mFrames / kFineBucketFrames, INT32_MAX)),
                         kMaxFinePeakCells);
        // A fine summary with no more than kPeakBuckets buckets has nothing to merge down, so the
        // PCM is then read again for the whole-song summary.
        mPeaks = mFinePeaks.mBuckets > kPeakBuckets ? CoarserPeaks(mFinePeaks, kPeakBuckets)
                                                    : ComputePeaks(iWav);
        mEditor.Load(iWav);
    } catch (const std::bad_alloc&) {
        // Only the picture is lost; the song still plays.
        mPeaks = WavePeaks{};
        // Memory can run out after some of the three were filled, so all are reset together and
        // none is used without the others.
        mFinePeaks = WavePeaks{};
        mEditor.Clear();
    }
    // Needs mFrames, which SetView clamps against. It also runs after a failed allocation, so the
    // view range is valid either way.
    ShowWholeSong();
    UpdateButtons();
    Changed();
}

// Takes over the loop of the file, its first one, or none. This is not an edit by the user: it
// goes past Moved, so LoopEdited is not emitted, only StateChanged.
void WaveView::ShowLoop(const TWav& iWav)
{
    if (!mHasSong)
        return;
    std::optional<LoopRegion> loop;
    if (iWav.IsLoop() && mFrames > 0)
        loop = LoopRegion{iWav.GetLoop(0).dwStart, iWav.GetLoop(0).dwEnd};
    mEditor.ShowLoop(loop);
    // A selection without a loop would point at a line that does not exist.
    if (!loop)
        mSelected.reset();
    mRefusal.clear();
    UpdateButtons();
    Changed();
}

// Keeps a pointer to the player, not a copy, so the player must live until PlayStopped runs,
// either from outside or from Poll when the player no longer gives a position.
void WaveView::PlayStarted(const TWav& iWav, const TSongPlayer& iPlayer)
{
    PlayStopped();
    if (!mHasSong || !iPlayer.IsPlaying())
        return;
    mPlaying = &iPlayer;
    // The plan turns the count of frames played, which keeps growing while the loop repeats, into
    // a frame of the song.
    mPlan = PlanOf(iWav, iPlayer.PlayingLoopNum());
    // Zero puts the marker at the song's start until the first poll; a negative frame means that
    // there is no marker.
    mPlayFrame = 0;
    mTimer->start();
    update();
}

// May be called at any time, also twice. It repaints only when a marker was showing.
void WaveView::PlayStopped()
{
    mTimer->stop();
    mPlaying = nullptr;
    if (mPlayFrame >= 0) {
        mPlayFrame = -1;
        update();
    }
}

bool WaveView::Following() const
{
    return mTimer->isActive();
}

// One tick of the timer: reads how far the player is, maps that to a song frame and repaints the
// marker's old and new columns. When the player has no position or the plan has ended, following
// stops.
void WaveView::Poll()
{
    const std::optional<uint64_t> played = mPlaying ? mPlaying->PlayedFrames() : std::nullopt;
    if (!played) {
        PlayStopped();
        return;
    }
    const int64_t before = mPlayFrame;
    mPlayFrame = PlayedSongFrame(mPlan, *played);
    if (mPlayFrame < 0) {
        PlayStopped();
        // mPlayFrame is already negative here, so PlayStopped sees no marker and asks for no
        // repaint; without this call the last marker would stay on the screen.
        update();
        return;
    }
    // Most of a long song's ticks end here. With 2646000 frames over 600 columns, a column holds
    // 4410 frames, or 100 ms at 44100 Hz, so about ten polls pass before the marker moves.
    if (before >= 0 && FrameX(uint64_t(before)) == FrameX(uint64_t(mPlayFrame)))
        return;
    const QRect wave = WaveRect();
    // Repainting the old column removes the marker there.
    if (before >= 0)
        update(QRect(FrameX(uint64_t(before)), wave.top(), 1, wave.height()));
    update(QRect(FrameX(uint64_t(mPlayFrame)), wave.top(), 1, wave.height()));
}

int WaveView::RowHeight() const
{
    return QFontMetrics(font()).height() + 1;
}

int WaveView::ButtonHeight() const
{
    return RowHeight() + 5;
}

int WaveView::StripHeight() const
{
    // Three rows of text and the buttons beside the inset, or a share of a
    // larger view.
    const int least = 3 * RowHeight() + ButtonHeight() + 2;
    // With rows of 16 pixels the least height is 48 + 21 + 2 = 71. A view 400 high gives the strip
    // 30% of the 368 pixels below the label rows, 110.
    return std::max(least, int((height() - 2 * RowHeight()) * kStripHeightShare));
}

// What is left between the two label rows above and the scroll bar, gap and strip below. With rows
// of 16 pixels and a height of 400 it starts at 32 and ends at 400 - 110 - 4 - 14 = 272, so it is
// 240 high. A view too low for all parts gives height 0, which the drawing code accepts.
QRect WaveView::WaveRect() const
{
    const int top = 2 * RowHeight();
    const int bottom = height() - StripHeight() - kStripGap - kScrollBarHeight;
    return QRect(0, top, width(), std::max(0, bottom - top));
}

// At the left of the strip: 40% of the width, at least 200 pixels, but never wider than the view.
// A width of 800 gives 320, 400 gives 200 and 150 gives 150.
QRect WaveView::InsetRect() const
{
    const int top = height() - StripHeight();
    const int wide = std::max(kInsetMinWidth, int(width() * kInsetWidthShare));
    return QRect(0, top, std::min(wide, width()), StripHeight());
}

// Row iRow of the text beside the inset. A view with no room there gives a width of 0, not a
// negative one.
QRect WaveView::TextRect(int iRow) const
{
    const QRect inset = InsetRect();
    const int left = inset.right() + 8;
    return QRect(left, inset.top() + iRow * RowHeight(), std::max(0, width() - left - 2),
                 RowHeight());
}

void WaveView::resizeEvent(QResizeEvent* iEvent)
{
    QWidget::resizeEvent(iEvent);
    LayOutChildren();
    UpdateScrollBar();
}

void WaveView::changeEvent(QEvent* iEvent)
{
    QWidget::changeEvent(iEvent);
    // The row height comes from the font, and the places of the wave, the strip and the buttons
    // all follow from it.
    if (iEvent->type() == QEvent::FontChange)
        LayOutChildren();
}

void WaveView::LayOutChildren()
{
    const QRect wave = WaveRect();
    ScrollBar1->setGeometry(0, wave.bottom() + 1, width(), kScrollBarHeight);
    // Below the three text rows beside the inset, in one row.
    const QRect text = TextRect(0);
    const int top = height() - ButtonHeight() - 1;
    const QList<QPushButton*> buttons = Buttons();
    const int count = int(buttons.size());
    // Each as wide as its text asks, of the row's width.
    const int room = std::max(0, text.width() - (count - 1) * kButtonGap);
    std::vector<int> wanted;
    int total = 0;
    for (const QPushButton* button : buttons) {
        wanted.push_back(button->fontMetrics().horizontalAdvance(button->text()) + kButtonPadding);
        total += wanted.back();
    }
    int x = text.left();
    for (int i = 0; i < count; ++i) {
        // The row is shared in proportion to the wanted widths, shrinking or stretching them. A
        // room of 200 for wanted widths of 100, 80, 120 and 100 gives 50, 40, 60 and 50. Each
        // share is cut to whole pixels, so the buttons together never exceed the room.
        const int buttonWidth = total > 0 ? int(int64_t(room) * wanted[size_t(i)] / total) : 0;
        buttons[i]->setGeometry(x, top, buttonWidth, ButtonHeight());
        x += buttonWidth + kButtonGap;
    }
}

QList<QPushButton*> WaveView::Buttons() const
{
    return {SeamPreviewButton, SeamSearchButton, RevertLoopButton, SaveLoopButton};
}

void WaveView::SetSmoothing(uint32_t iMillis)
{
    // An unchanged value stops here, so it causes no repaint and no StateChanged.
    if (iMillis == mEditor.Smoothing())
        return;
    mEditor.SetSmoothing(iMillis);
    Changed();
}

// Every change of the zoom, and every move except by the scroll bar, comes through here. It keeps
// the view inside the song: mViewStart + mViewFrames never exceeds mFrames, which the unsigned
// subtractions elsewhere rely on. A song shorter than kMinViewFrames is shown whole.
void WaveView::SetView(uint64_t iStart, uint64_t iFrames)
{
    const uint64_t frames = std::clamp(iFrames, std::min(kMinViewFrames, mFrames), mFrames);
    mViewFrames = frames;
    // Uses the clamped length, so the subtraction cannot wrap. In a song of 1000 frames, a view of
    // 300 asked to start at 900 starts at 700.
    mViewStart = std::min(iStart, mFrames - frames);
    UpdateScrollBar();
    update();
}

void WaveView::ShowWholeSong()
{
    SetView(0, mFrames);
}

// Zooms so that the frame under iX stays under it; positive steps zoom in and fractions are
// allowed. A view of 1000 frames from 2000 with iX a quarter across has its anchor at 2250. One
// step in gives 500 frames starting at 2250 - 125 = 2125, and a quarter across is 2250 again.
void WaveView::ZoomAt(int iX, double iSteps)
{
    const QRect rect = WaveRect();
    if (mFrames == 0 || rect.width() <= 0)
        return;
    const double share = std::clamp(double(iX - rect.left()) / rect.width(), 0.0, 1.0);
    const double anchor = double(mViewStart) + share * double(mViewFrames);
    const double wanted = double(mViewFrames) / std::pow(kZoomPerNotch, iSteps);
    const uint64_t frames = uint64_t(std::clamp(std::llround(wanted), 1LL, (long long)mFrames));
    // The same limits as in SetView, applied before the start is worked out. Otherwise the start
    // would be computed for a length that is not shown, and the picture would slide at the zoom
    // limits.
    const uint64_t clamped = std::clamp(frames, std::min(kMinViewFrames, mFrames), mFrames);
    const double start = std::max(0.0, anchor - share * double(clamped));
    SetView(uint64_t(std::llround(start)), clamped);
}

// Frames outside the view are pinned to its first or last column, so callers that must not draw or
// catch them there test the range themselves. With 1000 frames from 2000 over 500 columns, frame
// 2400 is at column 200, and frame 3000 would be at 500 but is drawn at 499.
int WaveView::FrameX(uint64_t iFrame) const
{
    const QRect rect = WaveRect();
    if (mViewFrames == 0 || iFrame <= mViewStart)
        return rect.left();
    const uint64_t offset = std::min(iFrame - mViewStart, mViewFrames);
    // The end of the view falls on the last column, not beyond it.
    return std::min(rect.left() + int(offset * uint64_t(rect.width()) / mViewFrames), rect.right());
}

// The way back from a column to a frame. The column may equal the width, one past the last pixel,
// so that a dragged line can reach the very end of the view. With 1000 frames from 2000 over 500
// columns, column 200 gives 2400.
uint64_t WaveView::FrameAt(int iX) const
{
    const QRect rect = WaveRect();
    if (mViewFrames == 0 || rect.width() <= 0)
        return 0;
    const int64_t column = std::clamp<int64_t>(iX - rect.left(), 0, rect.width());
    // The boundary nearest to the column: rounded, not cut.
    const uint64_t offset =
        (uint64_t(column) * mViewFrames + uint64_t(rect.width()) / 2) / uint64_t(rect.width());
    return mViewStart + std::min(offset, mViewFrames);
}

void WaveView::UpdateScrollBar()
{
    // Without this, setting the range or value would call ScrollBarMoved, which would replace
    // mViewStart by a multiple of the scroll unit.
    const QSignalBlocker blocker(ScrollBar1);
    // Frames per scroll bar step, so that long songs fit the bar's int range. It is 1 for usual
    // songs; 3000000000 frames give 2, and the range then ends near 1500000000.
    mScrollUnit = std::max<uint64_t>(1, mFrames / uint64_t(std::numeric_limits<int>::max() / 2));
    const uint64_t hidden = mFrames - mViewFrames;
    ScrollBar1->setRange(0, int(hidden / mScrollUnit));
    ScrollBar1->setPageStep(int(std::max<uint64_t>(1, mViewFrames / mScrollUnit)));
    ScrollBar1->setSingleStep(int(std::max<uint64_t>(1, mViewFrames / 10 / mScrollUnit)));
    ScrollBar1->setValue(int(mViewStart / mScrollUnit));
    ScrollBar1->setEnabled(hidden > 0);
}

// The bar already has its new value, so this sets the start directly and does not go through
// SetView. The limit keeps the end of the view inside the song.
void WaveView::ScrollBarMoved(int iValue)
{
    const uint64_t start = uint64_t(std::max(iValue, 0)) * mScrollUnit;
    mViewStart = std::min(start, mFrames - mViewFrames);
    update();
}

// Not called by the editor itself: whatever changes the loop or the song has to call it. Reverting
// needs only a song, because it is also a way back when the loop is gone.
void WaveView::UpdateButtons()
{
    SeamPreviewButton->setEnabled(mEditor.HasLoop());
    SeamSearchButton->setEnabled(mEditor.HasLoop());
    RevertLoopButton->setEnabled(mHasSong);
    SaveLoopButton->setEnabled(mEditor.HasLoop());
}

void WaveView::SelectLine(std::optional<LoopLine> iLine)
{
    // Without a loop any request to select becomes no selection, so callers need not check first.
    mSelected = mEditor.HasLoop() ? iLine : std::nullopt;
    Changed();
}

// The loop line that a press at column iX catches, or none. Only the column counts, so a line can
// be caught at any height, also beside its label. A distance of 4 pixels catches, 5 does not.
std::optional<LoopLine> WaveView::LineNear(int iX) const
{
    if (!mEditor.HasLoop())
        return std::nullopt;
    const LoopRegion loop = mEditor.Loop();
    const auto distance = [&](uint64_t iFrame) {
        // FrameX would pin a line outside the view to the edge, where a press could then catch it.
        if (iFrame < mViewStart || iFrame > mViewStart + mViewFrames)
            return std::numeric_limits<int>::max();
        return std::abs(FrameX(iFrame) - iX);
    };
    const int start = distance(loop.mStart);
    const int end = distance(loop.mEnd);
    if (std::min(start, end) > kCatchPixels)
        return std::nullopt;
    // Lines on one column: the selected one, else the end, which can only move right.
    if (start == end && mSelected)
        return mSelected;
    return start < end ? LoopLine::Start : LoopLine::End;
}

// Common end of the loop edits. The editor has already accepted or refused the region; iTried
// serves only to find the reason for a refusal. An accepted edit clears the old reason and updates
// the buttons before LoopEdited is emitted, so receivers see a settled view.
void WaveView::Moved(bool iTaken, const LoopRegion& iTried)
{
    if (iTaken) {
        mRefusal.clear();
        UpdateButtons();
        emit LoopEdited(mEditor.Loop());
    } else {
        switch (mEditor.Check(iTried)) {
        case LoopRegionCheck::Empty: mRefusal = tr("開始は終了より前にしてください"); break;
        case LoopRegionCheck::PastEnd: mRefusal = tr("曲の終わりを越えています"); break;
        case LoopRegionCheck::WholeSong: mRefusal = tr("曲全体とみなされループになりません"); break;
        case LoopRegionCheck::Fits: mRefusal.clear(); break;
        }
    }
    Changed();
}

// Looks for a better seam around the selected line, or around the end when none is selected. The
// result is set through TryLoop like any other loop, so it can still be refused. False means no
// loop, nothing to compare, or a refusal.
bool WaveView::SearchSeamNearby()
{
    if (!mHasSong || !mEditor.HasLoop())
        return false;
    TMemoryPcm pcm = mEditor.Pcm();
    const std::optional<LoopCandidate> moved = SearchSeam(
        pcm, mEditor.Format(), mEditor.BlockSize(), mEditor.Loop(), mSelected.value_or(LoopLine::End));
    if (!moved) {
        ShowRefusal(tr("継ぎ目を比べる音がありません"));
        return false;
    }
    return TryLoop(moved->Region());
}

// Makes the visible range the loop: a view of 1000 frames from 2000 asks for 2000 to 3000. With
// the whole song in view the request still goes to the editor, and a refusal is shown as text.
bool WaveView::SetLoopFromView()
{
    if (!mHasSong || mViewFrames == 0)
        return false;
    return TryLoop(LoopRegion{uint32_t(mViewStart), uint32_t(mViewStart + mViewFrames)});
}

// Used for complete regions from the view, the seam search and the candidates. Moved runs for both
// outcomes, so the caller only has to pass on whether the loop was taken.
bool WaveView::TryLoop(const LoopRegion& iLoop)
{
    if (!mHasSong)
        return false;
    const bool taken = mEditor.SetLoop(iLoop);
    Moved(taken, iLoop);
    return taken;
}

void WaveView::ShowRefusal(const QString& iText)
{
    mRefusal = iText;
    Changed();
}

// To be called after any change of what the view says, once the state is complete. It repaints,
// tells screen readers which texts differ from those last told, and ends with StateChanged, which
// goes out even if no text changed.
void WaveView::Changed()
{
    update();
    // The texts are built and compared only while an assistive program is using the interface.
    if (QAccessible::isActive()) {
        bool any = false;
        for (int i = 0; i < kAccessibleTexts; ++i) {
            QString text = AccessibleText(i);
            if (text == mToldTexts[size_t(i)])
                continue;
            mToldTexts[size_t(i)] = std::move(text);
            // Sent from the object that stands for this one text, so only that text is read anew,
            // not the whole view.
            QAccessibleEvent event(mTextPlaces[size_t(i)], QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
            any = true;
        }
        // One event for the view itself, however many texts changed.
        if (any) {
            QAccessibleEvent event(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
    emit StateChanged();
}

// The index is the contract with mTextPlaces and mToldTexts: 0 to 5 are fixed texts and from 6 on
// come the candidates, so 6 is the first. A text that does not apply now is empty. An index below
// zero turns into a huge one in the cast and gives an empty text as well.
QString WaveView::AccessibleText(int iIndex) const
{
    switch (iIndex) {
    // The line the arrow keys move is said, as the painted label marks it.
    case 0:
        // An empty selection equals neither line, so no mark is added then.
        return mSelected == LoopLine::Start ? StartLabel() + " " + tr("(選択中)") : StartLabel();
    case 1: return mSelected == LoopLine::End ? EndLabel() + " " + tr("(選択中)") : EndLabel();
    case 2: return SeamVerdict();
    case 3: return mEditor.Seam().mHasVerdict ? InsetCaption() : QString();
    case 4: return mHasSong ? LoopCaption() : NoSongCaption();
    case 5: return mRefusal;
    default: return CandidateText(size_t(iIndex - 6));
    }
}

QObject* WaveView::AccessibleTextPlace(int iIndex) const
{
    return iIndex >= 0 && size_t(iIndex) < mTextPlaces.size() ? mTextPlaces[size_t(iIndex)]
                                                             : nullptr;
}

QString WaveView::CandidateText(size_t iIndex) const
{
    // Places without a candidate get an empty text, since the number of places is fixed and a
    // search may find fewer.
    if (iIndex >= mCandidates.size())
        return QString();
    const LoopCandidate& candidate = mCandidates[iIndex];
    return tr("候補%1  一致 %2  %3 - %4")
        .arg(iIndex + 1)
        .arg(QString::number(candidate.mScore, 'f', 2))
        .arg(candidate.mStart)
        .arg(candidate.mEnd);
}

// Safe to call with any index: one past the list returns false before anything is read, and
// changes nothing.
bool WaveView::TakeLoopCandidate(size_t iIndex)
{
    return iIndex < mCandidates.size() && TryLoop(mCandidates[iIndex].Region());
}

void WaveView::wheelEvent(QWheelEvent* iEvent)
{
    if (!mHasSong || mFrames == 0) {
        // Left to the parent, so that a surrounding scroll area can still use the wheel.
        iEvent->ignore();
        return;
    }
    const QPoint delta = iEvent->angleDelta();
    if (delta.x() != 0 && delta.y() == 0) {
        // A sideways wheel moves the view.
        const int64_t step = int64_t(mViewFrames / 10) * -delta.x() / kWheelNotch;
        // One sideways notch moves a tenth of the view: 120 to the left with 1000 frames shown
        // gives 100 frames back. The sum is signed and held at 0 before the cast, or a move past
        // the start would wrap to a huge frame.
        SetView(uint64_t(std::max<int64_t>(0, int64_t(mViewStart) + step)), mViewFrames);
    } else {
        // Fine wheels send less than a whole notch; 60 is half a step and scales by the square
        // root of 2.
        ZoomAt(int(iEvent->position().x()), double(delta.y()) / kWheelNotch);
    }
    iEvent->accept();
}

void WaveView::mousePressEvent(QMouseEvent* iEvent)
{
    if (!mHasSong || iEvent->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(iEvent);
        return;
    }
    const int x = int(iEvent->position().x());
    // The lines are tried before panning, because they run across the waveform and a press there
    // would otherwise always pan.
    if (const std::optional<LoopLine> line = LineNear(x)) {
        mSelected = line;
        mDragLine = line;
        // Goes up once for each line caught and stays the same through all the moves of that drag.
        ++mGesture;
    } else if (WaveRect().contains(iEvent->position().toPoint())) {
        mPanning = true;
        mPanX = x;
        // The pan is measured from the press, not from the last move, so rounding does not add up.
        mPanStart = mViewStart;
    }
    update();
}

void WaveView::mouseMoveEvent(QMouseEvent* iEvent)
{
    const int x = int(iEvent->position().x());
    // Dragging a line wins over panning; a press starts only one of them.
    if (mDragLine) {
        const uint64_t frame = FrameAt(x);
        const uint64_t now =
            *mDragLine == LoopLine::Start ? mEditor.Loop().mStart : mEditor.Loop().mEnd;
        // Several mouse positions can fall on one frame when zoomed in. Stopping here avoids a
        // LoopEdited for each of them.
        if (frame == now)
            return;
        // The region as asked for, built apart from the editor's own, so that Moved can say why it
        // was refused.
        LoopRegion tried = mEditor.Loop();
        (*mDragLine == LoopLine::Start ? tried.mStart : tried.mEnd) =
            uint32_t(std::min<uint64_t>(frame, UINT32_MAX));
        // A refused position leaves the line where it last was allowed.
        Moved(mEditor.MoveLine(*mDragLine, frame), tried);
    } else if (mPanning) {
        const QRect rect = WaveRect();
        // Dragging to the left shows later frames, as if the picture were pulled along: 100 pixels
        // left over 500 columns showing 1000 frames moves the start 200 frames on.
        const int64_t frames =
            int64_t(mPanX - x) * int64_t(mViewFrames) / std::max(1, rect.width());
        SetView(uint64_t(std::max<int64_t>(0, int64_t(mPanStart) + frames)), mViewFrames);
    }
}

void WaveView::mouseReleaseEvent(QMouseEvent* iEvent)
{
    mDragLine.reset();
    mPanning = false;
    QWidget::mouseReleaseEvent(iEvent);
}

// Qt sends the first press of a double click to mousePressEvent and this in place of the second.
void WaveView::mouseDoubleClickEvent(QMouseEvent* iEvent)
{
    if (iEvent->button() == Qt::LeftButton && mHasSong)
        ShowWholeSong();
}

// Keys handled here are accepted at the end. All others, and every key while there is no song, go
// to the base class so that the parent can use them.
void WaveView::keyPressEvent(QKeyEvent* iEvent)
{
    if (!mHasSong) {
        QWidget::keyPressEvent(iEvent);
        return;
    }
    const Qt::KeyboardModifiers modifiers = iEvent->modifiers();
    switch (iEvent->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (!mSelected) {
            ShowRefusal(tr("線をクリックして選んでください"));
            break;
        }
        const bool forward = iEvent->key() == Qt::Key_Right;
        // Ctrl is tested first, so it wins when Shift is held as well.
        const LoopStep step = modifiers & Qt::ControlModifier ? LoopStep::ZeroCrossing
                              : modifiers & Qt::ShiftModifier ? LoopStep::TenMillis
                                                              : LoopStep::Frame;
        std::optional<LoopRegion> tried;
        const bool taken = mEditor.Step(*mSelected, step, forward, &tried);
        // The editor fills in the target when the step has one. If it does, Moved explains a
        // refusal from that region; if not, there was nowhere to go and the text depends on the
        // kind of step.
        if (tried) {
            Moved(taken, *tried);
        } else {
            ShowRefusal(step == LoopStep::ZeroCrossing ? tr("その向きにゼロ交差がありません")
                                                       : tr("移動できません"));
        }
        // Keep the moved line in sight.
        const uint64_t frame =
            *mSelected == LoopLine::Start ? mEditor.Loop().mStart : mEditor.Loop().mEnd;
        // Moves the view only when the line has left it, and then centres the line. For frame 5000
        // and a view of 1000 frames the view starts at 4500; for frame 300 it starts at 0.
        if (frame < mViewStart || frame > mViewStart + mViewFrames)
            SetView(frame > mViewFrames / 2 ? frame - mViewFrames / 2 : 0, mViewFrames);
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        // With two lines, up and down both just swap them. With no selection, the start line is
        // taken first.
        SelectLine(mSelected == LoopLine::Start ? LoopLine::End : LoopLine::Start);
        break;
    case Qt::Key_Home: ShowWholeSong(); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus: {
        // Around the selected line when it is in view, else the middle.
        int x = WaveRect().center().x();
        if (mSelected && mEditor.HasLoop()) {
            const uint64_t frame =
                *mSelected == LoopLine::Start ? mEditor.Loop().mStart : mEditor.Loop().mEnd;
            if (frame >= mViewStart && frame <= mViewStart + mViewFrames)
                x = FrameX(frame);
        }
        // ZoomAt keeps the frame at x in place, so the selected line stays put while its
        // surroundings grow or shrink.
        ZoomAt(x, iEvent->key() == Qt::Key_Minus ? -1 : 1);
        break;
    }
    case Qt::Key_PageUp:
        // The comparison keeps the unsigned subtraction from wrapping near the start. Page Down
        // needs no such test, as SetView limits the start.
        SetView(mViewStart > mViewFrames ? mViewStart - mViewFrames : 0, mViewFrames);
        break;
    case Qt::Key_PageDown: SetView(mViewStart + mViewFrames, mViewFrames); break;
    case Qt::Key_R: emit RevertLoopClicked(); break;
    case Qt::Key_F: emit FindLoopClicked(); break;
    case Qt::Key_Menu: ShowContextMenu(); break;
    case Qt::Key_F10:
        // Only Shift+F10 is the menu key; plain F10 is passed on, as windows commonly use it for
        // their menu bar.
        if (!(modifiers & Qt::ShiftModifier)) {
            QWidget::keyPressEvent(iEvent);
            return;
        }
        ShowContextMenu();
        break;
    case Qt::Key_L: SetLoopFromView(); break;
    case Qt::Key_S:
        if (modifiers & Qt::ControlModifier)
            emit SaveLoopClicked();
        else
            SearchSeamNearby();
        break;
    case Qt::Key_P: emit SeamPreviewClicked(); break;
    case Qt::Key_M: emit SmoothingToggled(); break;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    // The digit keys have consecutive codes, so 3 gives index 2. A digit beyond the list does
    // nothing.
    case Qt::Key_5: TakeLoopCandidate(size_t(iEvent->key() - Qt::Key_1)); break;
    default: QWidget::keyPressEvent(iEvent); return;
    }
    iEvent->accept();
}

// Builds the menu with entries enabled for the state at this moment; it is not updated while open.
// Choosing an entry runs the same method or signal as the matching key or button. The search and
// the candidates are offered only while the song has no loop.
QMenu* WaveView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* fromView =
        menu->addAction(tr("表示範囲をループに (L)"), this, [this] { SetLoopFromView(); });
    fromView->setEnabled(mHasSong && mFrames > 0);
    QAction* whole = menu->addAction(tr("曲全体を表示 (Home)"), this, &WaveView::ShowWholeSong);
    whole->setEnabled(mHasSong);
    menu->addSeparator();
    QAction* preview = menu->addAction(tr("シーム試聴 (P)"), this, &WaveView::SeamPreviewClicked);
    preview->setEnabled(mEditor.HasLoop());
    QAction* revert =
        menu->addAction(tr("ファイルのループに戻す"), this, &WaveView::RevertLoopClicked);
    revert->setEnabled(mHasSong);
    QAction* save = menu->addAction(tr("ループ保存..."), this, &WaveView::SaveLoopClicked);
    save->setEnabled(mEditor.HasLoop());
    if (mHasSong && !mEditor.HasLoop()) {
        menu->addSeparator();
        QAction* find = menu->addAction(tr("ループ検索"), this, &WaveView::FindLoopClicked);
        // A second search cannot be started from here while one is running.
        find->setEnabled(mSearch != Search::Running);
        for (size_t i = 0; i < mCandidates.size(); ++i)
            menu->addAction(tr("候補%1をループに (%1)  %2 - %3")
                                .arg(i + 1)
                                .arg(mCandidates[i].mStart)
                                .arg(mCandidates[i].mEnd),
                            this, [this, i] { TakeLoopCandidate(i); });
    }
    return menu;
}

void WaveView::contextMenuEvent(QContextMenuEvent* iEvent)
{
    // A menu asked for by key has no useful mouse position, so ShowContextMenu picks the place
    // itself.
    if (iEvent->reason() == QContextMenuEvent::Keyboard)
        ShowContextMenu();
    else
        ShowContextMenu(iEvent->globalPos());
}

QMenu* WaveView::OpenMenu() const
{
    return mMenu.data();
}

// Opens the menu at iAt, a point on the screen, or without one at a place inside the waveform. A
// menu still open is closed first, so there is one at a time.
void WaveView::ShowContextMenu(std::optional<QPoint> iAt)
{
    if (mMenu)
        mMenu->close();
    QMenu* menu = CreateContextMenu();
    // The menu is made anew for each opening, so it deletes itself when closed and does not pile
    // up as a child of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(tr("波形のメニュー"));
    mMenu = menu;
    // From the keyboard: at the selected line, else in the waveform's middle.
    QPoint at = WaveRect().center();
    if (mSelected && mEditor.HasLoop())
        at.setX(FrameX(*mSelected == LoopLine::Start ? mEditor.Loop().mStart : mEditor.Loop().mEnd));
    // popup returns at once while the menu stays open, so the events below go out with the menu
    // showing.
    menu->popup(iAt.value_or(mapToGlobal(at)));
    // A screen reader finds the open menu among the view's children.
    if (QAccessible::isActive()) {
        QAccessibleEvent created(menu, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&created);
    }
    // Tells screen readers about the view again once the menu is gone from its children.
    connect(menu, &QObject::destroyed, this, [this] {
        if (QAccessible::isActive()) {
            QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&changed);
        }
    });
}

QString WaveView::StartLabel() const
{
    if (!mEditor.HasLoop())
        return QString();
    const uint64_t start = mEditor.Loop().mStart;
    // Both values go into one arg call, which fills them in a single pass, so nothing in the first
    // can be taken for a placeholder.
    return tr("開始 %1 %2").arg(QString::number(start), ToQt(FrameTime(start, mRate)));
}

QString WaveView::EndLabel() const
{
    if (!mEditor.HasLoop())
        return QString();
    const uint64_t end = mEditor.Loop().mEnd;
    return tr("終了 %1 %2").arg(QString::number(end), ToQt(FrameTime(end, mRate)));
}

// Empty until the editor has judged a seam, and paintEvent draws the inset and its texts under the
// same condition.
QString WaveView::SeamVerdict() const
{
    const SeamCheck& seam = mEditor.Seam();
    if (!seam.mHasVerdict)
        return QString();
    return seam.mSmooth ? tr("継ぎ目: なめらか") : tr("継ぎ目: プツッと鳴ります");
}

QString WaveView::SeamDetails() const
{
    const SeamCheck& seam = mEditor.Seam();
    if (!seam.mHasVerdict)
        return QString();
    return tr("継ぎ目の段差 %1、曲の中の段差の99%は %2 以下")
        .arg(QString::number(seam.mJump), QString::number(seam.mP99));
}

QString WaveView::NoSongCaption()
{
    return tr("曲なし");
}

QString WaveView::InsetCaption() const
{
    // One arg call fills both places marked %1, as the inset shows the same time on either side.
    return tr("拡大図: 終端の前 %1 ms | 先頭から %1 ms").arg(kSeamInsetMillis);
}

bool WaveView::event(QEvent* iEvent)
{
    // Over the verdict, the tooltip gives its numbers.
    if (iEvent->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(iEvent);
        if (mHasSong && TextRect(0).contains(help->pos()) && !SeamDetails().isEmpty()) {
            // The rectangle lets Qt hide the tip as soon as the mouse leaves the verdict.
            // Elsewhere the base class shows the general help set in the constructor.
            QToolTip::showText(help->globalPos(), SeamDetails(), this, TextRect(0));
            return true;
        }
    }
    return QWidget::event(iEvent);
}

// Paints from back to front: the waveform with its shading, the loop lines, the candidates, then
// the play marker, which therefore stays visible over the rest. The strip below holds either the
// inset with its verdict or the caption that DrawCandidates writes for a song without a loop.
void WaveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    // The focus shows as the frame in the highlight colour.
    painter.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 2) : QPen(kFrameColor));
    // The focus pen is 2 pixels wide and centred on the outline, so the frame moves in by one
    // pixel to show its full width.
    painter.drawRect(hasFocus() ? rect().adjusted(1, 1, -1, -1) : rect().adjusted(0, 0, -1, -1));
    if (!mHasSong) {
        painter.setPen(kTextColor);
        painter.drawText(rect(), Qt::AlignCenter, NoSongCaption());
        return;
    }
    const QRect wave = WaveRect();
    DrawWave(painter, wave);
    DrawLoopLines(painter, wave);
    DrawCandidates(painter, wave);
    // FrameX pins frames to the edges, so without this test the marker would stand at the edge
    // while the sound is out of view.
    if (mPlayFrame >= 0 && uint64_t(mPlayFrame) >= mViewStart &&
        uint64_t(mPlayFrame) <= mViewStart + mViewFrames) {
        painter.setPen(kPlayLineColor);
        const int x = FrameX(uint64_t(mPlayFrame));
        painter.drawLine(x, wave.top(), x, wave.bottom());
    }
    if (mEditor.Seam().mHasVerdict) {
        DrawInset(painter, InsetRect());
        painter.setPen(kTextColor);
        painter.drawText(TextRect(0), Qt::AlignLeft | Qt::AlignVCenter, SeamVerdict());
        painter.drawText(TextRect(1), Qt::AlignLeft | Qt::AlignVCenter, InsetCaption());
    }
    if (!mRefusal.isEmpty()) {
        painter.setPen(kRefusalColor);
        painter.drawText(TextRect(2), Qt::AlignLeft | Qt::AlignVCenter, mRefusal);
    }
}

// Lowest and highest level of one channel in frames iFrom up to iTo, for one pixel column. It
// takes the coarsest source that still has a bucket for each column: the whole-song summary, then
// the fine one, then the PCM. This keeps the work per column small at any zoom. iFrom must be
// below iTo; false leaves the column blank.
bool WaveView::ColumnRange(int32_t iChannel, uint64_t iFrom, uint64_t iTo, int32_t& oLow,
                           int32_t& oHigh) const
{
    const uint64_t span = iTo - iFrom;
    // True when the span covers at least one bucket. With 2560000 frames in 10000 buckets of 256,
    // a column of 256 frames passes and one of 100 does not.
    const auto wideEnough = [&](const WavePeaks& iPeaks) {
        return iPeaks.mReadable && iPeaks.mBuckets > 0 &&
               span * uint64_t(iPeaks.mBuckets) >= iPeaks.mFrames;
    };
    if (wideEnough(mPeaks)) {
        SummaryRange(mPeaks, iChannel, iFrom, iTo, oLow, oHigh);
        return true;
    }
    if (wideEnough(mFinePeaks)) {
        SummaryRange(mFinePeaks, iChannel, iFrom, iTo, oLow, oHigh);
        return true;
    }
    // Few frames per column: the PCM itself, with the next frame's level so
    // that neighbouring columns join.
    oLow = std::numeric_limits<int32_t>::max();
    oHigh = std::numeric_limits<int32_t>::min();
    // One frame more than asked, but not past the song's end. At one frame per column, column 10
    // reads frames 10 and 11, so its line reaches the level where the next one starts.
    const uint64_t last = std::min(iTo + 1, mFrames);
    for (uint64_t f = iFrom; f < last; ++f) {
        int32_t level = 0;
        if (!mEditor.Level(f, iChannel, level))
            return false;
        oLow = std::min(oLow, level);
        oHigh = std::max(oHigh, level);
    }
    return iFrom < last;
}

void WaveView::DrawCandidates(QPainter& iPainter, const QRect& iRect) const
{
    if (!mHasSong)
        return;
    // The best candidate solid, the others dashed; those out of view not at
    // all. Each start line carries the candidate's number and score, each
    // end line its number, a row apart so that close ones stay readable.
    const QFontMetrics metrics(font());
    const int row = RowHeight();
    // Counts down so that the best candidate, index 0, is drawn last and lies on top. The test
    // comes before the decrement because the index is unsigned.
    for (size_t i = mCandidates.size(); i-- > 0;) {
        const LoopCandidate& candidate = mCandidates[i];
        const QString number = QString::number(i + 1);
        const QString score = number + ": " + QString::number(candidate.mScore, 'f', 2);
        // Labels go round three rows, so the first and fourth candidates share one.
        const int labelTop = iRect.top() + 1 + int(i % 3) * row;
        for (const auto& [frame, color, label, top] :
             {std::tuple{candidate.mStart, kStartLineColor, score, labelTop},
              std::tuple{candidate.mEnd, kEndLineColor, number, iRect.bottom() - row - int(i % 3) * row}}) {
            if (frame < mViewStart || frame > mViewStart + mViewFrames)
                continue;
            iPainter.setPen(QPen(color, 1, i == 0 ? Qt::SolidLine : Qt::DashLine));
            const int x = FrameX(frame);
            iPainter.drawLine(x, iRect.top(), x, iRect.bottom());
            const int textWidth = metrics.horizontalAdvance(label) + 1;
            // A label that would run out of the view goes to the left of its line. In a width of
            // 600, a text of 40 pixels at x 580 would end at 623, so it starts at 537.
            const int left = x + 3 + textWidth <= width() ? x + 3 : std::max(0, x - 3 - textWidth);
            const QRect box(left, top, textWidth, row);
            // Covers the waveform and other candidates' lines behind the text.
            iPainter.fillRect(box, kBackground);
            iPainter.setPen(color);
            iPainter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }
    // With a loop set, this part of the strip belongs to the inset.
    if (mEditor.HasLoop())
        return;
    iPainter.setPen(kTextColor);
    const QRect inset = InsetRect();
    iPainter.drawText(
        QRect(inset.left() + 4, inset.top(), width() - inset.left() - 4, RowHeight()),
        Qt::AlignLeft | Qt::AlignVCenter, LoopCaption());
}

void WaveView::DrawWave(QPainter& iPainter, const QRect& iRect) const
{
    if (mEditor.HasLoop()) {
        const LoopRegion loop = mEditor.Loop();
        const int startX = loop.mStart <= mViewStart ? iRect.left() : FrameX(loop.mStart);
        // A loop that goes on past the view ends one column beyond the last, since FrameX would
        // stop at the last column and leave it unshaded.
        const int endX = loop.mEnd <= mViewStart                 ? iRect.left()
                         : loop.mEnd >= mViewStart + mViewFrames ? iRect.right() + 1
                                                                 : FrameX(loop.mEnd);
        // Three layers in turn: everything as the part before the loop, the loop over it, and what
        // follows the loop's end in the plain background.
        iPainter.fillRect(iRect, kIntroShade);
        iPainter.fillRect(QRect(startX, iRect.top(), endX - startX, iRect.height()), kLoopShade);
        if (loop.mEnd < mViewStart + mViewFrames)
            iPainter.fillRect(QRect(endX, iRect.top(), iRect.right() + 1 - endX, iRect.height()),
                              kBackground);
    } else {
        iPainter.fillRect(iRect, kIntroShade);
    }
    if (!mPeaks.mReadable || mPeaks.mBuckets == 0 || mViewFrames == 0) {
        iPainter.setPen(kTextColor);
        iPainter.drawText(iRect, Qt::AlignCenter, tr("波形なし"));
        return;
    }
    // Never divides by zero below: DrawLanes returns before it calls the function when the width
    // is 0.
    const uint64_t columns = uint64_t(iRect.width());
    DrawLanes(iPainter, iRect, mPeaks.mChannels, mPeaks.mFullScale,
              [&](int iLane, int iX, int32_t& oLow, int32_t& oHigh) {
                  // Column x covers frames [x * V / W, (x + 1) * V / W) of the view, at least one.
                  const uint64_t from = mViewStart + uint64_t(iX) * mViewFrames / columns;
                  // Zoomed in beyond one frame per column, the two bounds can be equal, so at
                  // least one frame is kept. With 100 frames over 400 columns, column 5 covers
                  // frame 1, as do columns 4, 6 and 7.
                  const uint64_t to =
                      std::max(from + 1, mViewStart + (uint64_t(iX) + 1) * mViewFrames / columns);
                  if (from >= mFrames)
                      return false;
                  return ColumnRange(iLane, from, std::min(to, mFrames), oLow, oHigh);
              });
}

void WaveView::DrawLoopLines(QPainter& iPainter, const QRect& iRect) const
{
    if (!mEditor.HasLoop())
        return;
    const QFontMetrics metrics(font());
    // Draws one line and its label. The start's label uses row 0 and the end's row 1, so they stay
    // apart even when both lines share a column.
    const auto line = [&](uint64_t iFrame, const QColor& iColor, const QString& iLabel, int iRow,
                          bool iSelected) {
        const bool inView = iFrame >= mViewStart && iFrame <= mViewStart + mViewFrames;
        const int x = FrameX(iFrame);
        const int row = RowHeight();
        if (inView) {
            iPainter.setPen(QPen(iColor, 1));
            // Starts halfway down the label's own row, so the line visibly belongs to that label.
            iPainter.drawLine(x, iRow * row + row / 2, x, iRect.bottom());
        }
        // The selected line's label is marked; a line out of view keeps its
        // label at the edge it lies beyond.
        const QString label = (iSelected ? QStringLiteral("◆ ") : QString()) + iLabel;
        const int textWidth = metrics.horizontalAdvance(label);
        const int left = x + 3 + textWidth <= width() ? x + 3 : std::max(0, x - 3 - textWidth);
        iPainter.setPen(iColor);
        iPainter.drawText(QRect(left, iRow * row, textWidth + 1, row),
                          Qt::AlignLeft | Qt::AlignVCenter, label);
    };
    const LoopRegion loop = mEditor.Loop();
    line(loop.mStart, kStartLineColor, StartLabel(), 0, mSelected == LoopLine::Start);
    line(loop.mEnd, kEndLineColor, EndLabel(), 1, mSelected == LoopLine::End);
}

void WaveView::DrawInset(QPainter& iPainter, const QRect& iRect) const
{
    const SeamCheck& seam = mEditor.Seam();
    // The waveform above, its time scale below.
    const int scaleHeight = InsetScaleHeight();
    const QRect wave = iRect.adjusted(0, 0, 0, -scaleHeight);
    iPainter.fillRect(wave, kLoopShade);
    iPainter.setPen(kFrameColor);
    iPainter.drawRect(wave.adjusted(0, 0, -1, -1));
    const int64_t frames = int64_t(seam.mInsetFrames);
    const int64_t columns = wave.width();
    // Returns before the divisions by either count below.
    if (frames == 0 || columns == 0 || wave.height() <= 0)
        return;
    DrawLanes(iPainter, wave.adjusted(0, 1, 0, -1), seam.mChannels, seam.mFullScale,
              [&](int iLane, int iX, int32_t& oLow, int32_t& oHigh) {
                  // Fewer frames than columns: a frame spans several columns.
                  const int64_t from = iX * frames / columns;
                  const int64_t to = std::max(from + 1, (iX + 1) * frames / columns);
                  oLow = std::numeric_limits<int32_t>::max();
                  oHigh = std::numeric_limits<int32_t>::min();
                  for (int64_t f = from; f < to && f < frames; ++f) {
                      // The inset's levels are interleaved by channel: in stereo, frame 10 of
                      // channel 1 is at index 21.
                      const int32_t level =
                          seam.mInset[size_t(f) * size_t(seam.mChannels) + size_t(iLane)];
                      oLow = std::min(oLow, level);
                      oHigh = std::max(oHigh, level);
                  }
                  return from < frames;
              });
    // The join is scaled like the columns: frame 882 of 1764 in a width of 240 falls on column
    // 120.
    const int joinX = wave.left() + int(int64_t(seam.mJoinFrame) * columns / frames);
    iPainter.setPen(QPen(kJoinColor, 1, Qt::DashLine));
    iPainter.drawLine(joinX, wave.top(), joinX, wave.bottom());
    DrawInsetScale(iPainter, QRect(wave.left(), wave.bottom() + 1, wave.width(), scaleHeight));
}

// Works out the ticks and labels under the inset in two passes: first the ticks from left to
// right, then the label places from right to left. A label without room keeps an empty rectangle
// while its tick stays. The result is empty when there is no verdict or nothing to scale.
std::vector<WaveView::ScaleTick> WaveView::InsetScale() const
{
    const SeamCheck& seam = mEditor.Seam();
    const QRect inset = InsetRect();
    std::vector<ScaleTick> ticks;
    if (!seam.mHasVerdict || seam.mInsetFrames == 0 || mRate == 0 || inset.width() <= 0)
        return ticks;
    // Milliseconds from the join, before it negative; ticks on round steps
    // far enough apart for their labels.
    const double msPerFrame = 1000.0 / mRate;
    const double before = double(seam.mJoinFrame) * msPerFrame;
    const double after = double(seam.mInsetFrames - seam.mJoinFrame) * msPerFrame;
    const double pixelsPerMs = inset.width() / (before + after);
    int step = 1;
    // Takes the first round step whose ticks are at least 48 pixels apart. At 6 pixels per
    // millisecond, 5 gives 30 and 10 gives 60, so the step is 10. If none is wide enough, 100
    // stays.
    for (const int candidate : {1, 2, 5, 10, 20, 50, 100}) {
        step = candidate;
        if (candidate * pixelsPerMs >= kScaleTickPixels)
            break;
    }
    // Starts at a multiple of the step, so one tick always falls on 0, the join. With 25 ms before
    // the join and a step of 10, the first tick is at -20.
    for (int ms = -int(before / step) * step; ms <= after; ms += step) {
        // The last tick falls on the inset's last column.
        const int x = std::min(inset.right(),
                               inset.left() + int(std::lround((ms + before) * pixelsPerMs)));
        if (x < inset.left())
            continue;
        const QString label = ms == 0 ? QStringLiteral("0")
                                      : (ms > 0 ? QStringLiteral("+") : QString()) +
                                            QString::number(ms);
        ticks.push_back(ScaleTick{x, ms, label, QRect()});
    }
    if (!ticks.empty())
        ticks.back().mLabel += QStringLiteral(" ms");
    // From the right: the last label, which names the unit, always; an
    // earlier one only where it leaves room before the next.
    const QFontMetrics metrics(font());
    const int top = inset.bottom() - InsetScaleHeight() + 4;
    const int height = InsetScaleHeight() - 3;
    // Far enough to the right that the last label passes the test below even when it ends at the
    // inset's edge.
    int nextLeft = inset.right() + 8;
    for (auto tick = ticks.rbegin(); tick != ticks.rend(); ++tick) {
        // Centred on the tick, kept inside the inset.
        const int textWidth = metrics.horizontalAdvance(tick->mLabel) + 1;
        const int left = std::clamp(tick->mX - textWidth / 2, inset.left(),
                                    std::max(inset.left(), inset.right() + 1 - textWidth));
        // Keeps at least 4 pixels before the label to the right. A skipped label does not move
        // nextLeft, so the next one to the left may still fit.
        if (left + textWidth + 4 > nextLeft)
            continue;
        tick->mLabelRect = QRect(left, top, textWidth, height);
        nextLeft = left;
    }
    return ticks;
}

// DrawInset reserves this height and InsetScale places the labels by it, so both must use the same
// value.
int WaveView::InsetScaleHeight() const
{
    return RowHeight() + 4;
}

// iRect gives the height and the base line, while the ticks' columns come from InsetRect through
// InsetScale, so the band must lie directly under the inset's waveform and share its left edge and
// width.
void WaveView::DrawInsetScale(QPainter& iPainter, const QRect& iRect) const
{
    iPainter.setPen(kTextColor);
    iPainter.drawLine(iRect.left(), iRect.top(), iRect.right(), iRect.top());
    for (const ScaleTick& tick : InsetScale()) {
        iPainter.drawLine(tick.mX, iRect.top(), tick.mX, iRect.top() + 3);
        if (!tick.mLabelRect.isEmpty())
            iPainter.drawText(tick.mLabelRect, Qt::AlignLeft | Qt::AlignVCenter, tick.mLabel);
    }
}
