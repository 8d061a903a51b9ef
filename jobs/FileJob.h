#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/SongData.h"
#include "common/TThread.h"
#include "export/ExportSong.h"
#include "jobs/JobReport.h"

class QListWidget;

// A background job of the windows: the export of songs (TExportJob) or the
// scan of an archive (TScanJob). It owns itself and is deleted on its own
// thread when Execute returns. It never touches a window: status lines and
// songs reach the main thread through Synchronize, and there the main window
// (MainWindow) and the dialog's calls it was given (TJobReport).
class TFileJob : public TThread {
public:
    ~TFileJob() override;

    // Both status panes, the main window's first, in the windows' language
    // (WindowStatusLine); return once both show the text.
    void SetStatus(const std::string& iText);
    void AddStatus(const std::string& iText);
    // Items done out of items to do, shown in the dialog's progress bar by the
    // next AddStatus, in the same call (the line that ends the item).
    void CarryProgress(int32_t iDone, int32_t iTotal);

protected:
    explicit TFileJob(TJobReport iReport);
    // The job's work; a failure it throws is reported as the last line.
    virtual void Run() = 0;

private:
    struct ItemProgress {
        int32_t mDone;
        int32_t mTotal;
    };
    std::optional<ItemProgress> mProgress;
    const TJobReport mReport;
    // The line SetStatus or AddStatus is handing to the main thread.
    std::string mMessage;

    // The thread's body: the work, then the completion call, then the wait
    // for the stop request.
    void Execute();
    // Reports a failure that no job caught, then lets Execute close the dialog.
    void ReportFailure(const std::string& iMessage);
};

class TExportJob : public TFileJob {
public:
    // Export of the songs selected in iSongList, copied now, into iFolder.
    TExportJob(TJobReport iReport, const std::string& iFolder, const QListWidget* iSongList,
               const ExportShape& iShape, const OutputChoice& iOutput = {});

    // Copies of the selected songs in list order.
    std::vector<SongData> mSongs;

protected:
    void Run() override;

private:
    std::string mFolder;
    ExportShape mShape;
    OutputChoice mOutput;
};

class TScanJob : public TFileJob {
public:
    // Scan of the archive iFileName; each song found is added to the main window's list.
    TScanJob(TJobReport iReport, const std::string& iFileName);

protected:
    void Run() override;

private:
    // Adds a song to the main window's list; returns once it is there.
    void AddSong(const std::string& iFileName, const std::string& iName, int32_t iOffset);

    std::string mFileName;
    // The song AddSong is handing to the main window.
    SongData mNewSong;
};
