#include "ui/WaveView.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <new>
#include <optional>

#include "app/QtText.h"
#include "wave/FrameTime.h"
#include "wave/TWav.h"

namespace {

constexpr int kTextPixels = 10;
constexpr int kLabelRowHeight = 12;
constexpr int kWaveTop = 2 * kLabelRowHeight;
constexpr int kWaveHeight = 140;
constexpr int kStripGap = 4;
constexpr int kInsetWidth = 200;
// Often enough that the marker, drawn at the last look, is never more than
// a few milliseconds behind what is heard; only its columns are repainted.
constexpr int kPollMilliseconds = 10;

const QColor kBackground(248, 248, 248);
const QColor kIntroShade(222, 230, 240);
const QColor kLoopShade(255, 238, 196);
const QColor kWaveColor(40, 80, 140);
const QColor kFrameColor(150, 150, 150);
const QColor kTextColor(60, 60, 60);
const QColor kJoinColor(200, 0, 0);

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
    const double laneHeight = double(iRect.height()) / lanes;
    iPainter.setPen(kWaveColor);
    for (int lane = 0; lane < lanes; ++lane) {
        const double top = iRect.top() + lane * laneHeight;
        const double middle = top + laneHeight / 2;
        const double scale = (laneHeight / 2 - 1) / double(iFullScale);
        for (int x = 0; x < iRect.width(); ++x) {
            int32_t low = 0, high = 0;
            if (!iRange(lane, x, low, high))
                continue;
            const int y1 = int(middle - high * scale);
            const int y2 = int(middle - low * scale);
            iPainter.drawLine(iRect.left() + x, y1, iRect.left() + x, std::max(y1, y2));
        }
    }
}

} // namespace

const QColor WaveView::kStartLineColor(220, 0, 0);
const QColor WaveView::kEndLineColor(0, 150, 0);
const QColor WaveView::kPlayLineColor(230, 0, 230);

WaveView::WaveView(QWidget* iParent) : QWidget(iParent), mTimer(new QTimer(this))
{
    QFont small = font();
    small.setPixelSize(kTextPixels);
    setFont(small);
    setFocusPolicy(Qt::NoFocus);
    mTimer->setInterval(kPollMilliseconds);
    connect(mTimer, &QTimer::timeout, this, &WaveView::Poll);
}

void WaveView::ShowNoSong()
{
    PlayStopped();
    mHasSong = false;
    mIsLoop = false;
    mRate = 0;
    mFrames = 0;
    mLoopStart = mLoopEnd = 0;
    mPeaks = WavePeaks{};
    mSeam = SeamCheck{};
    mSearch = Search::None;
    mCandidates.clear();
    update();
}

void WaveView::LoopSearchStarted()
{
    mSearch = Search::Running;
    mCandidates.clear();
    update();
}

void WaveView::ShowLoopCandidates(const std::vector<LoopCandidate>& iLoops)
{
    mSearch = Search::Ended;
    mCandidates = iLoops;
    update();
}

QString WaveView::LoopCaption() const
{
    if (!mHasSong || mIsLoop)
        return QString();
    QString caption = tr("ループなし");
    if (mSearch == Search::Running)
        caption += "  " + tr("ループ検索中...");
    else if (mSearch == Search::Ended && mCandidates.empty())
        caption += "  " + tr("繰り返しなし");
    else if (mSearch == Search::Ended)
        caption += "  " + tr("ループ候補") + " " + QString::number(mCandidates.size()) + ": " +
                   QString::number(mCandidates[0].mStart) + " - " +
                   QString::number(mCandidates[0].mEnd);
    return caption;
}

void WaveView::ShowSong(const TWav& iWav)
{
    ShowNoSong();
    if (!iWav.mWave)
        return;
    try {
        mPeaks = ComputePeaks(iWav);
        mSeam = CheckSeam(iWav);
    } catch (const std::bad_alloc&) {
        // Only the picture is lost; the song still plays.
        mPeaks = WavePeaks{};
        mSeam = SeamCheck{};
    }
    mHasSong = true;
    mRate = iWav.mFormat.nSamplesPerSec;
    mFrames = iWav.mBlockSize > 0 ? iWav.mWaveSize / uint32_t(iWav.mBlockSize) : 0;
    mIsLoop = iWav.mIsLoop && mFrames > 0;
    if (mIsLoop) {
        mLoopStart = iWav.GetLoop(0).dwStart;
        mLoopEnd = iWav.GetLoop(0).dwEnd;
    }
}

void WaveView::PlayStarted(const TWav& iWav)
{
    PlayStopped();
    if (!mHasSong || !iWav.IsPlaying())
        return;
    mPlaying = &iWav;
    mPlan = PlanOf(iWav, iWav.PlayingLoopNum());
    mPlayFrame = 0;
    mTimer->start();
    update();
}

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
        update();
        return;
    }
    if (before >= 0 && FrameX(uint64_t(before)) == FrameX(uint64_t(mPlayFrame)))
        return;
    const QRect wave = WaveRect();
    if (before >= 0)
        update(QRect(FrameX(uint64_t(before)), wave.top(), 1, wave.height()));
    update(QRect(FrameX(uint64_t(mPlayFrame)), wave.top(), 1, wave.height()));
}

QRect WaveView::WaveRect() const
{
    return QRect(0, kWaveTop, width(), kWaveHeight);
}

QRect WaveView::InsetRect() const
{
    const int top = kWaveTop + kWaveHeight + kStripGap;
    return QRect(0, top, std::min(kInsetWidth, width()), std::max(0, height() - top));
}

int WaveView::FrameX(uint64_t iFrame) const
{
    const QRect rect = WaveRect();
    if (mFrames == 0)
        return rect.left();
    const uint64_t frame = std::min(iFrame, mFrames);
    // The end of the song falls on the last column, not beyond it.
    return std::min(rect.left() + int(frame * uint64_t(rect.width()) / mFrames), rect.right());
}

QString WaveView::StartLabel() const
{
    if (!mIsLoop)
        return QString();
    return "start " + QString::number(mLoopStart) + " " + ToQt(FrameTime(mLoopStart, mRate));
}

QString WaveView::EndLabel() const
{
    if (!mIsLoop)
        return QString();
    return "end " + QString::number(mLoopEnd) + " " + ToQt(FrameTime(mLoopEnd, mRate));
}

QString WaveView::SeamVerdict() const
{
    return ToQt(SeamText(mSeam));
}

void WaveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setPen(kFrameColor);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!mHasSong) {
        painter.setPen(kTextColor);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("no song"));
        return;
    }
    const QRect wave = WaveRect();
    DrawWave(painter, wave);
    DrawLoopLines(painter, wave);
    DrawCandidates(painter, wave);
    if (mPlayFrame >= 0) {
        painter.setPen(kPlayLineColor);
        const int x = FrameX(uint64_t(mPlayFrame));
        painter.drawLine(x, wave.top(), x, wave.bottom());
    }
    if (mSeam.mHasVerdict) {
        const QRect inset = InsetRect();
        DrawInset(painter, inset);
        painter.setPen(kTextColor);
        const QRect text(inset.right() + 8, inset.top(), width() - inset.right() - 8,
                         kLabelRowHeight);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, SeamVerdict());
        painter.drawText(text.translated(0, kLabelRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("inset: 20 ms before the end | 20 ms from the start"));
    }
}

void WaveView::DrawCandidates(QPainter& iPainter, const QRect& iRect) const
{
    if (!mHasSong || mIsLoop)
        return;
    // The best candidate solid, the others dashed.
    for (size_t i = mCandidates.size(); i-- > 0;) {
        for (const auto& [frame, color] : {std::pair{mCandidates[i].mStart, kStartLineColor},
                                           std::pair{mCandidates[i].mEnd, kEndLineColor}}) {
            iPainter.setPen(QPen(color, 1, i == 0 ? Qt::SolidLine : Qt::DashLine));
            const int x = FrameX(frame);
            iPainter.drawLine(x, iRect.top(), x, iRect.bottom());
        }
    }
    iPainter.setPen(kTextColor);
    const QRect inset = InsetRect();
    iPainter.drawText(
        QRect(inset.left() + 4, inset.top(), width() - inset.left() - 4, kLabelRowHeight),
        Qt::AlignLeft | Qt::AlignVCenter, LoopCaption());
}

void WaveView::DrawWave(QPainter& iPainter, const QRect& iRect) const
{
    if (mIsLoop) {
        const int startX = FrameX(mLoopStart);
        const int endX = FrameX(mLoopEnd);
        iPainter.fillRect(QRect(iRect.left(), iRect.top(), startX - iRect.left(), iRect.height()),
                          kIntroShade);
        iPainter.fillRect(QRect(startX, iRect.top(), endX - startX, iRect.height()), kLoopShade);
    } else {
        iPainter.fillRect(iRect, kIntroShade);
    }
    if (!mPeaks.mReadable || mPeaks.mBuckets == 0) {
        iPainter.setPen(kTextColor);
        iPainter.drawText(iRect, Qt::AlignCenter, QStringLiteral("no preview"));
        return;
    }
    // Column x covers buckets [x * B / W, (x + 1) * B / W), at least one.
    const int64_t buckets = mPeaks.mBuckets;
    const int64_t columns = iRect.width();
    DrawLanes(iPainter, iRect, mPeaks.mChannels, mPeaks.mFullScale,
              [&](int iLane, int iX, int32_t& oLow, int32_t& oHigh) {
                  const int64_t from = iX * buckets / columns;
                  const int64_t to = std::max(from + 1, (iX + 1) * buckets / columns);
                  if (from >= buckets)
                      return false;
                  PeakRange(mPeaks, iLane, int32_t(from), int32_t(to), oLow, oHigh);
                  return true;
              });
}

void WaveView::DrawLoopLines(QPainter& iPainter, const QRect& iRect) const
{
    if (!mIsLoop)
        return;
    const QFontMetrics metrics(font());
    const auto line = [&](uint64_t iFrame, const QColor& iColor, const QString& iLabel, int iRow) {
        const int x = FrameX(iFrame);
        iPainter.setPen(iColor);
        iPainter.drawLine(x, iRow * kLabelRowHeight + kLabelRowHeight / 2, x, iRect.bottom());
        // The label sits right of its line, or left of it where it would not fit.
        const int textWidth = metrics.horizontalAdvance(iLabel);
        const int left = x + 3 + textWidth <= width() ? x + 3 : std::max(0, x - 3 - textWidth);
        iPainter.drawText(QRect(left, iRow * kLabelRowHeight, textWidth + 1, kLabelRowHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, iLabel);
    };
    line(mLoopStart, kStartLineColor, StartLabel(), 0);
    line(mLoopEnd, kEndLineColor, EndLabel(), 1);
}

void WaveView::DrawInset(QPainter& iPainter, const QRect& iRect) const
{
    iPainter.fillRect(iRect, kLoopShade);
    iPainter.setPen(kFrameColor);
    iPainter.drawRect(iRect.adjusted(0, 0, -1, -1));
    const int64_t frames = int64_t(mSeam.mInsetFrames);
    const int64_t columns = iRect.width();
    if (frames == 0 || columns == 0)
        return;
    DrawLanes(iPainter, iRect, mSeam.mChannels, mSeam.mFullScale,
              [&](int iLane, int iX, int32_t& oLow, int32_t& oHigh) {
                  // Fewer frames than columns: a frame spans several columns.
                  const int64_t from = iX * frames / columns;
                  const int64_t to = std::max(from + 1, (iX + 1) * frames / columns);
                  oLow = std::numeric_limits<int32_t>::max();
                  oHigh = std::numeric_limits<int32_t>::min();
                  for (int64_t f = from; f < to && f < frames; ++f) {
                      const int32_t level =
                          mSeam.mInset[size_t(f) * size_t(mSeam.mChannels) + size_t(iLane)];
                      oLow = std::min(oLow, level);
                      oHigh = std::max(oHigh, level);
                  }
                  return from < frames;
              });
    const int joinX = iRect.left() + int(int64_t(mSeam.mJoinFrame) * columns / frames);
    iPainter.setPen(QPen(kJoinColor, 1, Qt::DashLine));
    iPainter.drawLine(joinX, iRect.top(), joinX, iRect.bottom());
}
