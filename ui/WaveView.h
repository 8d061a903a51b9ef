#pragma once
// The song loaded for test playback, drawn: the waveform per channel, the
// intro and the loop body shaded apart, the loop's bounds with their frames
// and times, the seam around the join with its verdict, and the play
// position while the song sounds. It reads the song only when told that a
// song was loaded; what it draws afterwards comes from its own summary.
#include <QWidget>
#include <cstdint>

#include "wave/LoopFinder.h"
#include "wave/PlayPlan.h"
#include "wave/Seam.h"
#include "wave/WavePeaks.h"

class QTimer;
class TWav;

class WaveView : public QWidget {
    Q_OBJECT
public:
    explicit WaveView(QWidget* iParent = nullptr);

    // Summarises the song now in iWav; an empty iWav shows "no song".
    void ShowSong(const TWav& iWav);
    void ShowNoSong();
    // iWav has just started playing: follow its position until it has all
    // sounded or PlayStopped is called. iWav must outlive the playback.
    void PlayStarted(const TWav& iWav);
    void PlayStopped();

    // For a song without a loop: a search for loops has begun, or has
    // ended with iLoops (best first), which the view marks.
    void LoopSearchStarted();
    void ShowLoopCandidates(const std::vector<LoopCandidate>& iLoops);
    const std::vector<LoopCandidate>& LoopCandidates() const { return mCandidates; }
    // "ループなし" (no loop) and how the search stands; empty for a song with
    // a loop or no song.
    QString LoopCaption() const;

    bool HasSong() const { return mHasSong; }
    bool IsLoop() const { return mIsLoop; }
    // The column of the waveform at which frame iFrame begins.
    int FrameX(uint64_t iFrame) const;
    QRect WaveRect() const;
    QRect InsetRect() const;
    // The texts beside the loop's bounds, and the seam's verdict (empty
    // without a loop).
    QString StartLabel() const;
    QString EndLabel() const;
    QString SeamVerdict() const;
    // The song frame under the play position; -1 when nothing plays.
    int64_t PlayFrame() const { return mPlayFrame; }
    bool Following() const;
    // One look at the song's play position, as the timer takes it.
    void Poll();

    static const QColor kStartLineColor;
    static const QColor kEndLineColor;
    static const QColor kPlayLineColor;

protected:
    void paintEvent(QPaintEvent* iEvent) override;

private:
    void DrawWave(QPainter& iPainter, const QRect& iRect) const;
    void DrawLoopLines(QPainter& iPainter, const QRect& iRect) const;
    void DrawInset(QPainter& iPainter, const QRect& iRect) const;
    void DrawCandidates(QPainter& iPainter, const QRect& iRect) const;

    bool mHasSong = false;
    bool mIsLoop = false;
    uint32_t mRate = 0;
    uint64_t mFrames = 0;
    uint64_t mLoopStart = 0;
    uint64_t mLoopEnd = 0;
    WavePeaks mPeaks;
    SeamCheck mSeam;
    enum class Search { None, Running, Ended };
    Search mSearch = Search::None;
    std::vector<LoopCandidate> mCandidates;

    const TWav* mPlaying = nullptr;
    PlayPlan mPlan;
    int64_t mPlayFrame = -1;
    QTimer* mTimer = nullptr;
};
