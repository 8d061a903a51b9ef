#pragma once
// The main window: the song list, the status pane, test playback and the
// export settings.
#include <QHash>
#include <QList>
#include <QRect>
#include <QPersistentModelIndex>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "app/StatusPane.h"
#include "common/LoopList.h"
#include "common/SongData.h"
#include "export/ExportSong.h"
#include "playback/SeamPreview.h"
#include "playback/SongPlayer.h"
#include "ui/LoopSearch.h"
#include "analysis/LoopEdit.h"
#include "analysis/LoopHistory.h"
#include "song/TWav.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class TOuterSize;
class TSpinButton;
class TSplitHandle;
class WaveView;

class TPlayerWindow : public QWidget, public TMainWindow {
    Q_OBJECT
public:
    explicit TPlayerWindow(QWidget* iParent = nullptr);
    ~TPlayerWindow() override;

    void SetStatus(const std::string& iText) override;
    void AddStatus(const std::string& iText) override;
    void AddSong(const std::string& iFileName, const std::string& iName, int32_t iOffset) override;

    // Re-read the loop count or fade length from its edit, add iDelta,
    // clamp, keep it in mLoopNum or mFadeTime and show it in the edit.
    void UpdateLoopNum(int32_t iDelta);
    void UpdateFadeTime(double iDelta);
    // The same for the length, in seconds, when the loop count comes from it.
    void UpdateLength(double iDelta);
    // The loop count, fade, ending and length as chosen: what the export
    // takes, as brelvo-export's -l, -f, --ending and --length.
    ExportShape ChosenShape() const;

    // The next selected song after ioIndex in the given direction, wrapping
    // around the list; false, and ioIndex unchanged, when none is selected.
    bool FindSelected(int32_t& ioIndex, bool iForward) const;

    // Each chosen ".wav" becomes a song at once; each ".ovk" is scanned for
    // songs under the progress dialog, one after another; others are ignored.
    void AddFiles(const std::vector<std::string>& iFiles);
    // The local files of a drop, in order, without folders: what AddFiles
    // gets for it.
    static std::vector<std::string> DroppedFiles(const QList<QUrl>& iUrls);

    void AddButtonClick();
    void ConvertButtonClick();
    void PlayButtonClick();
    void StopButtonClick();
    // Space: stops what sounds (the song or the seam preview), else plays.
    void PlayOrStop();
    void PrevSongButtonClick();
    void NextSongButtonClick();
    void SongListClick();
    void SongListDblClick();
    void SelectAllButtonClick();
    void FirstSongButtonClick();
    void LastSongButtonClick();
    // Writes the settings, then frees the songs (their rows stay); raises
    // Exception when the settings cannot be written, and the songs then stay.
    void FormClose();
    void SelectSaveFolderButtonClick();
    void LoopNumButtonDownClick();
    void FadeTimeButtonDownClick();
    void LoopNumButtonUpClick();
    void FadeTimeButtonUpClick();
    void RemoveButtonClick();

    // The loop editor in the waveform view.
    // Gives the song of row iRow an edited loop, or its file's loop back for
    // nullopt: the row shows the mark, and when the song is the one loaded,
    // playback and the view take the loop at once. False, and nothing
    // changed, for a row without a song or a region the loaded song refuses.
    bool SetSongLoop(int iRow, const std::optional<LoopRegion>& iLoop);
    // The row whose song was last loaded for playing; -1 once it has gone.
    int LoadedRow() const;
    void WaveView1LoopEdited(const LoopRegion& iLoop);
    // Starts the seam preview of the loaded song's loop, or stops it.
    void SeamPreviewButtonClick();
    void RevertLoopButtonClick();
    void SaveLoopButtonClick();
    // The loop editor's seam smoothing: kept with the loaded row's edited
    // loop (the file's loop becomes an edited one), heard in the preview.
    void SeamSmoothingChange();
    // The smoothing the controls give, 0 when it is off.
    uint32_t ChosenSmoothing() const;
    // Writes the loop list's changes now, as the timer after an edit does;
    // iRaise: a failed write raises (the close), else the pane says it once.
    void WriteKeptLoops(bool iRaise = false);
    // Searches the loaded song for loops again, when the view shows it without one.
    void FindLoopClick();
    // Enter in a loop field: the bound typed becomes the loop's, as a drag
    // would move it (a song without a loop needs both).
    void LoopBoundEntered(LoopLine iLine);
    // The candidate chosen in the list becomes the loop.
    void UseCandidateClick();
    // Every loop edit of the loaded song can be undone and redone.
    void UndoLoopEdit();
    void RedoLoopEdit();

    QPushButton* PlayButton = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* AddButton = nullptr;
    TStatusPane* Memo1 = nullptr;
    QPushButton* ConvertButton = nullptr;
    QListWidget* SongList = nullptr;
    QPushButton* PrevSongButton = nullptr;
    QPushButton* NextSongButton = nullptr;
    QPushButton* SelectAllButton = nullptr;
    QPushButton* FirstSongButton = nullptr;
    QPushButton* LastSongButton = nullptr;
    QLineEdit* SaveFolderEdit = nullptr;
    QPushButton* SelectSaveFolderButton = nullptr;
    QLabel* Label1 = nullptr;
    // A loop count, or the length the count is worked out from.
    QComboBox* LoopKindBox = nullptr;
    TSpinButton* LoopNumButton = nullptr;
    QLineEdit* LoopNumEdit = nullptr;
    QLineEdit* LengthEdit = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* FadeTimeEdit = nullptr;
    TSpinButton* FadeTimeButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label4 = nullptr;
    // The song loaded for playing, drawn in the free area above the buttons.
    WaveView* WaveView1 = nullptr;
    // The loop's bounds typed, and the loops found for a song without one.
    QLabel* Label7 = nullptr;
    QLineEdit* LoopStartEdit = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* LoopEndEdit = nullptr;
    QTreeWidget* CandidateList = nullptr;
    QPushButton* UseCandidateButton = nullptr;
    // The loop editor's seam smoothing (checked: on) and its length in
    // milliseconds, right of the test-play buttons.
    QPushButton* SmoothSeamButton = nullptr;
    QSpinBox* SmoothMillisBox = nullptr;
    // The bar between the view with the controls and the status pane.
    TSplitHandle* Splitter1 = nullptr;
    // The output format and what is written of a loop, beside the fade edit.
    QLabel* Label5 = nullptr;
    QComboBox* FormatBox = nullptr;
    QLabel* Label6 = nullptr;
    QComboBox* ModeBox = nullptr;
    // What follows the last loop: the fade, or the song's own ending.
    QLabel* Label9 = nullptr;
    QComboBox* EndingBox = nullptr;

    TWav mWav;
    // Plays mWav's PCM; stopped before mWav changes.
    TSongPlayer mPlayer;
    // Loops of mWav's song when it has none; stopped before mWav changes.
    TLoopSearch mLoopSearch;
    TSeamPreview mSeamPreview;
    std::unique_ptr<SongData> mCurrentSong;
    int32_t mCurrentIndex = 0;
    std::string mLoadFolder;
    std::string mSaveFolder;
    int32_t mLoopNum = 0;
    double mFadeTime = 0;
    double mLength = 0;

protected:
    bool event(QEvent* iEvent) override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void ReadSettings();
    void WriteSettings();
    // Says in the pane when the settings file cannot hold a folder's name.
    void ReportUnstorableFolder(const std::string& iFolder);
    void DeleteSongs();
    // The view, the song list and the status pane grow with the window; the
    // other controls move with them.
    void LayOutAnchored();
    struct Heights {
        int mView = 0;
        int mMemo = 0;
    };
    Heights SplitHeights() const;
    // The user gives the status pane a height (kept within the window).
    void MoveSplitter(int iStatusHeight);
    // Where each control stands at the designed size.
    QHash<QWidget*, QRect> mDesignedRects;
    // The status pane's height as the user set it with the bar; none until then.
    std::optional<int> mStatusHeight;
    int mDragStartHeight = 0;
    // The choice of the two boxes; Set shows iChoice in them.
    OutputChoice ChosenOutput() const;
    void SetOutputChoice(const OutputChoice& iChoice);
    // After a format was chosen: the modes it cannot keep are not
    // selectable, and the export button names the format.
    void OutputChoiceChange();
    // The smoothing controls show iMillis (0: off) without telling.
    void ShowSmoothing(uint32_t iMillis);
    // The count's or the length's edit is shown, as the box says.
    void LoopKindChange();
    bool LengthChosen() const;
    // Moves the cursor to the next selected song in the direction and plays it.
    void PlayNextSelected(bool iForward);

    void StopSeamPreview();
    // The row's edited loop, nullopt for the file's.
    std::optional<LoopRegion> RowLoop(int iRow) const;
    // The loaded row's loop becomes iLoop, as a step that can be undone.
    void EditLoop(const std::optional<LoopRegion>& iLoop, uint64_t iGesture);
    // The fields and the candidate list show what the view shows.
    void ShowLoopState();
    void StepLoopHistory(bool iForward);
    TLoopHistory mLoopHistory;
    // Looks for loops in mWav in the background; the view shows what it finds.
    void StartLoopSearch();
    // Playback takes the row's edited loop, or the file's; iReport: a song
    // just loaded shows its edited loop in the status pane.
    void ApplySongLoop(const SongData& iSong, bool iReport);
    // The loop list beside the settings file: read at start, written
    // shortly after a row's edited loop changed (WriteKeptLoops), and at
    // close. False, said in the pane, for a list that cannot be read.
    bool ReadKeptLoops();
    void KeepLoop(const SongData& iSong);
    std::vector<LoopListRow> mKeptLoops;
    // Changes not written yet: a song's row, kept or forgotten (false).
    std::vector<std::pair<LoopListRow, bool>> mPendingKeeps;
    QTimer* mKeepTimer = nullptr;
    // The list could not be read: it is left as it is.
    bool mKeptLoopsUnreadable = false;
    // A change is not written yet; the pane said so once.
    bool mKeptLoopsUnsaved = false;

    // Where the row loaded last stands, through moves and removals.
    QPersistentModelIndex mLoadedRow;

    // Songs were added since the list last laid its items out.
    bool mSongListLayoutDue = false;

    TOuterSize* mOuterSize = nullptr;
};

extern TPlayerWindow* PlayerWindow;
