#pragma once
// The progress dialog: starts a background job, shows its status lines while
// it runs modally, and stops the job with its stop button.
#include <QDialog>
#include <cstdint>
#include <string>

#include "app/StatusPane.h"
#include "export/ExportSong.h"
#include "jobs/JobReport.h"

class QListWidget;
class QProgressBar;
class QPushButton;
class TFileJob;
class TOuterSize;

class TProgressDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the dialog's size from the settings file and installs the
    // workers' dispatcher into the Qt event loop.
    explicit TProgressDialog(QWidget* iParent = nullptr);
    // Stops the attached job and waits for every job still reporting here.
    ~TProgressDialog() override;

    // Both return when the dialog has closed.
    void StartExport(const std::string& iFolder, QListWidget* iSongList, const ExportShape& iShape,
                     const OutputChoice& iOutput = {});
    // The loop count and fade alone.
    void StartExport(const std::string& iFolder, QListWidget* iSongList, int32_t iLoopNum,
                     double iFadeTime, const OutputChoice& iOutput = {})
    {
        StartExport(iFolder, iSongList, LoopsAndFade(iLoopNum, iFadeTime), iOutput);
    }
    void StartScan(const std::string& iFileName);

    // The calls of the next job to start. Its progress is ignored once a
    // newer job has its calls, so an older stopped worker that is still
    // finishing its item cannot move a newer job's bar.
    TJobReport NextJobReport();

    // Stops the attached worker, forgets it and closes the dialog.
    void StopButtonClick();
    // Writes the dialog's size; runs each time the modal loop ends.
    void FormClose();
    // The completion call of iJob: closes the dialog only when iJob is still
    // its job, and otherwise tells iJob to stop.
    void EndJob(TFileJob& iJob);

    void done(int iResult) override;

    TStatusPane* Memo1 = nullptr;
    QPushButton* StopButton = nullptr;
    // Songs written out of songs to write, or entries read out of entries to read.
    QProgressBar* ProgressBar1 = nullptr;

    TFileJob* mJob = nullptr;

    // Shows the dialog again in front of the window it blocks, also when the
    // window manager let the user minimise it.
    void BringToFront();

protected:
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;

private:
    void Start(TFileJob* iJob, const QString& iCaption, int32_t iItems);
    void SetProgress(int32_t iDone, int32_t iTotal);
    void LayOutAnchored();
    // True while the dialog runs modally and a window it blocks is iWindow.
    bool Blocks(const QWidget* iWindow) const;

    TOuterSize* mOuterSize = nullptr;
    class TBlockedClicks;
    TBlockedClicks* mBlockedClicks = nullptr;
    // Jobs given their calls so far; the latest job's number is this count.
    uint32_t mJobCount = 0;
};

extern TProgressDialog* ProgressDialog;

// Program exit: call on the main thread after the main event loop has ended
// and before the windows are deleted. Stops the job attached to the dialog,
// then serves the synchronous calls of every worker still finishing its item
// until all of them have ended, so that no output file is left half-written.
void WaitForWorkers();
