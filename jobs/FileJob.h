#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/SongData.h"
#include "common/TThread.h"
#include "encode/FormatExport.h"

class QListWidget;

// The worker of one background job: the export of songs (mode 0) or the
// scan of an archive (mode 1). It owns itself and is deleted on its own
// thread when Execute returns. It never touches a window: status lines and
// songs reach the main thread through Synchronize, and there the main window
// (MainWindow) and the progress dialog.
class TFileJob : public TThread {
public:
    // Export of the songs selected in iSongList, copied now.
    TFileJob(const std::string& iFolder, QListWidget* iSongList, int32_t iLoopNum,
                double iFadeTime, const OutputChoice& iOutput = {});
    // Scan of the archive iFileName.
    explicit TFileJob(const std::string& iFileName);
    ~TFileJob() override;

    // Both status panes, the main window's first, in the windows' language
    // (WindowStatusLine); return once both show the text.
    void SetStatus(const std::string& iText);
    void AddStatus(const std::string& iText);
    // Items done out of items to do, shown in the dialog's progress bar by the
    // next AddStatus, in the same call (the line that ends the item).
    void CarryProgress(int32_t iDone, int32_t iTotal);
    // Adds a song to the main window's list; returns once it is there.
    void AddSong(const std::string& iFileName, const std::string& iName, int32_t iOffset);

    void ExportWav();
    void ScanArchive();

    uint8_t mMode = 0;
    std::string mMessage;
    std::string mPath;
    // Export: copies of the selected songs in list order.
    std::vector<SongData> mSongs;
    int32_t mLoopNum = 0;
    double mFadeTime = 0;
    OutputChoice mOutput;
    // The song AddSong is handing to the main window.
    SongData mNewSong;
    // Set by the dialog before Resume; the bar follows only its latest job.
    uint32_t mJobNumber = 0;

protected:
    void Execute() override;

private:
    struct Progress {
        int32_t mDone;
        int32_t mTotal;
    };
    std::optional<Progress> mProgress;

    // Reports a failure that no job caught, then lets Execute close the dialog.
    void ReportFailure(const std::string& iMessage);
};

// Installs the dispatcher that runs the workers' synchronous calls in the
// main thread's Qt event loop. TProgressDialog's constructor calls it.
void InstallWorkerDispatcher();

// The main thread serves the workers' calls in short batches; a call that
// ends an event loop (closes the dialog, quits) makes it return to the loop
// after that call.
void EndCallBatch();

// Program exit: call on the main thread after the main event loop has ended
// and before the windows are deleted. Stops the job attached to the dialog,
// then serves the synchronous calls of every worker still finishing its item
// until all of them have ended, so that no output file is left half-written.
void WaitForWorkers();
