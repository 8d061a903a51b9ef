#pragma once
// The song loaded for test playback, drawn and edited: the waveform per
// channel, the intro and the loop body shaded apart, the loop's bounds with
// their frames and times, the seam around the join with its verdict, and the
// play position while the song sounds. The wheel zooms around the pointer
// (down to single frames), a drag or the scroll bar moves the view, Home or
// a double click shows the whole song again. The loop's lines are dragged,
// or moved by the arrow keys once selected (Shift: 10 ms, Ctrl: the next zero
// crossing of the first channel); L makes the view's span the loop. What it
// draws comes from its summaries, and at fine zoom from the PCM of the
// visible frames of the song it was shown, which must stay loaded until the
// next ShowSong or ShowNoSong.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/LoopRegion.h"
#include "playback/PlayPlan.h"
#include "analysis/LoopEdit.h"
#include "analysis/LoopFinder.h"
#include "analysis/WavePeaks.h"

class QMenu;
class QPushButton;
class QScrollBar;
class QTimer;
class TSongPlayer;
class TWav;

class WaveView : public QWidget {
    Q_OBJECT
public:
    explicit WaveView(QWidget* iParent = nullptr);

    // Summarises the song now in iWav and shows all of it; an empty iWav
    // shows "曲なし" (no song).
    void ShowSong(const TWav& iWav);
    void ShowNoSong();
    // The loop of the song shown has changed in iWav (edited or given back).
    void ShowLoop(const TWav& iWav);
    // iPlayer has just started playing iWav: follow its position until it
    // has all sounded or PlayStopped is called. iPlayer must outlive the playback.
    void PlayStarted(const TWav& iWav, const TSongPlayer& iPlayer);
    void PlayStopped();

    // For a song without a loop: a search for loops has begun, or has
    // ended with iLoops (best first), which the view marks.
    void LoopSearchStarted();
    void ShowLoopCandidates(const std::vector<LoopCandidate>& iLoops);
    const std::vector<LoopCandidate>& LoopCandidates() const { return mCandidates; }
    // "ループなし" (no loop) and how the search stands; empty for a song with
    // a loop or no song.
    QString LoopCaption() const;
    // Candidate iIndex becomes the loop, as its key (1-5), the context menu
    // and the window's list do; false when there is none or the editor
    // refuses it.
    bool TakeLoopCandidate(size_t iIndex);
    // Candidate iIndex as a text: its number, score and bounds.
    QString CandidateText(size_t iIndex) const;
    // iLoop becomes the loop as a move does: taken, or refused with the reason shown.
    bool TryLoop(const LoopRegion& iLoop);
    // Shows why something the user asked of the loop was not done.
    void ShowRefusal(const QString& iText);
    uint32_t Rate() const { return mRate; }
    // The drag of a loop line in progress (a new number for each), or 0:
    // the steps of one drag make one step to undo.
    uint64_t EditGesture() const { return mDragLine ? mGesture : 0; }

    bool HasSong() const { return mHasSong; }
    bool IsLoop() const { return mEditor.HasLoop(); }
    LoopRegion Loop() const { return mEditor.Loop(); }
    const TLoopEditor& Editor() const { return mEditor; }

    // The frames shown: [ViewStart, ViewStart + ViewFrames).
    uint64_t ViewStart() const { return mViewStart; }
    uint64_t ViewFrames() const { return mViewFrames; }
    // Shows iFrames frames from iStart, kept within the song and the zoom limits.
    void SetView(uint64_t iStart, uint64_t iFrames);
    void ShowWholeSong();
    // Zooms in (iSteps > 0) or out around column iX, which keeps its frame.
    void ZoomAt(int iX, double iSteps);
    // The fewest frames the view shows.
    static constexpr uint64_t kMinViewFrames = 16;

    // The column of the waveform at which frame iFrame begins (the first or
    // last column for frames outside the view), and the frame boundary
    // nearest to column iX.
    int FrameX(uint64_t iFrame) const;
    uint64_t FrameAt(int iX) const;
    QRect WaveRect() const;
    // The seam inset with its time scale, at the bottom left.
    QRect InsetRect() const;
    // Row iRow of the texts beside the inset (verdict, caption, refusal).
    QRect TextRect(int iRow) const;
    // The inset's time scale: a tick's column, its time from the join in
    // milliseconds, its label and where the label is drawn (empty where it
    // would run into the next one); none without a verdict.
    struct ScaleTick {
        int mX = 0;
        int mMillis = 0;
        QString mLabel;
        QRect mLabelRect;
    };
    std::vector<ScaleTick> InsetScale() const;
    // The view's buttons, in their row from left to right.
    QList<QPushButton*> Buttons() const;

    // The line the arrow keys move; none until one is clicked or chosen.
    std::optional<LoopLine> SelectedLine() const { return mSelected; }
    void SelectLine(std::optional<LoopLine> iLine);
    // The view's span becomes the loop, as L and the context menu do.
    bool SetLoopFromView();
    // The selected bound (the end when none is) moves to the best seam
    // within 300 ms, as S and the seam search button do; false when there is
    // no loop, nothing to compare or the editor refuses it.
    bool SearchSeamNearby();

    // The texts beside the loop's bounds, and the seam's verdict (empty
    // without a loop).
    QString StartLabel() const;
    QString EndLabel() const;
    QString SeamVerdict() const;
    // The verdict's numbers, in its tooltip: the jump at the seam and the
    // 99th percentile of the song's frame-to-frame steps.
    QString SeamDetails() const;
    // The caption beside the seam inset, and what shows without a song.
    QString InsetCaption() const;
    static QString NoSongCaption();
    // Why the last move was refused; empty after a move that was taken.
    QString Refusal() const { return mRefusal; }
    // The song frame under the play position; -1 when nothing plays.
    int64_t PlayFrame() const { return mPlayFrame; }
    bool Following() const;
    // One look at the song's play position, as the timer takes it.
    void Poll();

    // The entries of the context menu, built for the state the view is in.
    QMenu* CreateContextMenu();
    // Opens it at iAt on the screen, or for the keyboard at the selected
    // line; it closes itself.
    void ShowContextMenu(std::optional<QPoint> iAt = std::nullopt);
    // The texts a screen reader gets, each in a place of its own (see
    // WaveViewAccessible.h): start label, end label, verdict, inset
    // caption, caption, refusal, candidates 1 to 5.
    static constexpr int kAccessibleTexts = 6 + int(kMaxLoopCandidates);
    QString AccessibleText(int iIndex) const;
    QObject* AccessibleTextPlace(int iIndex) const;
    // The context menu while it is open.
    QMenu* OpenMenu() const;

    static const QColor kStartLineColor;
    static const QColor kEndLineColor;
    static const QColor kPlayLineColor;

    QScrollBar* ScrollBar1 = nullptr;
    QPushButton* SeamPreviewButton = nullptr;
    QPushButton* SeamSearchButton = nullptr;
    QPushButton* RevertLoopButton = nullptr;
    QPushButton* SaveLoopButton = nullptr;
    // The seam smoothed over iMillis (0: not), as the window's smoothing
    // controls say: the verdict and inset are then the smoothed body's.
    uint32_t Smoothing() const { return mEditor.Smoothing(); }
    void SetSmoothing(uint32_t iMillis);

signals:
    // What the view shows of the loop, its candidates or a refusal changed.
    void StateChanged();
    // The user moved or set the loop; the view already shows it.
    void LoopEdited(LoopRegion iLoop);
    void SeamPreviewClicked();
    void RevertLoopClicked();
    void SaveLoopClicked();
    // The user asks for a search of loops in the song without one.
    void FindLoopClicked();
    // M: the user asks to turn the seam's smoothing on or off.
    void SmoothingToggled();

protected:
    bool event(QEvent* iEvent) override;
    void paintEvent(QPaintEvent* iEvent) override;
    void changeEvent(QEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;
    void wheelEvent(QWheelEvent* iEvent) override;
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;

private:
    // A row of text in the view's font, the buttons' height, and the strip
    // at the bottom that holds the inset, the texts and the buttons.
    int RowHeight() const;
    int ButtonHeight() const;
    int StripHeight() const;
    void LayOutChildren();
    void DrawWave(QPainter& iPainter, const QRect& iRect) const;
    void DrawLoopLines(QPainter& iPainter, const QRect& iRect) const;
    void DrawInset(QPainter& iPainter, const QRect& iRect) const;
    void DrawInsetScale(QPainter& iPainter, const QRect& iRect) const;
    int InsetScaleHeight() const;
    void DrawCandidates(QPainter& iPainter, const QRect& iRect) const;
    // Min and max of channel iChannel over frames [iFrom, iTo): from the
    // coarsest summary whose buckets are no wider, else from the PCM.
    bool ColumnRange(int32_t iChannel, uint64_t iFrom, uint64_t iTo, int32_t& oLow,
                     int32_t& oHigh) const;
    // The line whose column lies within a few pixels of iX, the nearer first.
    std::optional<LoopLine> LineNear(int iX) const;
    // Takes a move's result: the edit is told, a refusal shown.
    void Moved(bool iTaken, const LoopRegion& iTried);
    void UpdateScrollBar();
    void ScrollBarMoved(int iValue);
    void UpdateButtons();
    // Repaints and tells of a change.
    void Changed();

    bool mHasSong = false;
    uint32_t mRate = 0;
    uint64_t mFrames = 0;
    WavePeaks mPeaks;     // whole-song buckets
    WavePeaks mFinePeaks; // buckets of kFineBucketFrames
    TLoopEditor mEditor;
    // Not "None": X11, which the window-manager tests include, defines that.
    enum class Search { Idle, Running, Ended };
    Search mSearch = Search::Idle;
    std::vector<LoopCandidate> mCandidates;

    uint64_t mViewStart = 0;
    uint64_t mViewFrames = 0;
    // The scroll bar counts in units of this many frames, so that its int
    // range holds any song.
    uint64_t mScrollUnit = 1;

    std::optional<LoopLine> mSelected;
    QString mRefusal;
    // A drag in progress: of a loop line, or of the view from where it began.
    std::optional<LoopLine> mDragLine;
    uint64_t mGesture = 0;
    bool mPanning = false;
    int mPanX = 0;
    uint64_t mPanStart = 0;

    const TSongPlayer* mPlaying = nullptr;
    PlayPlan mPlan;
    int64_t mPlayFrame = -1;
    QTimer* mTimer = nullptr;
    QPointer<QMenu> mMenu;
    std::vector<QObject*> mTextPlaces;
    // What the places last told a screen reader.
    std::vector<QString> mToldTexts;
};
