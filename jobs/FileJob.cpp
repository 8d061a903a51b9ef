#include "jobs/FileJob.h"

#include <QListWidget>

#include "app/MainWindow.h"
#include "app/SongItem.h"
#include "app/Translation.h"
#include "archive/OvkScan.h"
#include "common/ShownText.h"
#include "common/Trace.h"
#include "jobs/ProgressDialog.h"
#include "wave/SongExport.h"
#include "wave/WavException.h"

TFileJob::TFileJob(const std::string& iFolder, QListWidget* iSongList, int32_t iLoopNum,
                         double iFadeTime, const OutputChoice& iOutput)
    : mOutput(iOutput)
{
    mMode = 0;
    Trace("TFileJob ctor%p\n", static_cast<void*>(this));
    FreeOnTerminate = true;
    mPath = iFolder;
    mLoopNum = iLoopNum;
    mFadeTime = iFadeTime;
    for (int row = 0; row < iSongList->count(); ++row) {
        const QListWidgetItem* item = iSongList->item(row);
        if (!item->isSelected())
            continue;
        if (const SongData* song = ItemSong(item))
            mSongs.push_back(*song);
    }
}

TFileJob::TFileJob(const std::string& iFileName)
{
    mMode = 1;
    Trace("TFileJob ctor%p\n", static_cast<void*>(this));
    FreeOnTerminate = true;
    mPath = iFileName;
}

TFileJob::~TFileJob()
{
    Trace("TFileJob dtor:%p\n", static_cast<void*>(this));
}

void TFileJob::Execute()
{
    try {
        if (mMode == 0)
            ExportWav();
        else if (mMode == 1)
            ScanArchive();
    } catch (const Exception& e) {
        ReportFailure(e.Message);
    } catch (const std::exception& e) {
        ReportFailure(e.what());
    } catch (...) {
        ReportFailure("unknown failure");
    }
    if (!Terminated()) {
        // The completion call: closes the dialog as the stop button would.
        Synchronize([this] {
            if (ProgressDialog)
                ProgressDialog->WorkerFinished(this);
            else
                Terminate();
        });
    }
    while (!Terminated())
        Suspend();
}

void TFileJob::ReportFailure(const std::string& iMessage)
{
    try {
        AddStatus("\r\nerror!\r\n" + iMessage);
    } catch (const std::exception& e) {
        Trace("can't report a failure: %s\n", e.what());
    }
}

void TFileJob::SetStatus(const std::string& iText)
{
    mMessage = iText;
    Synchronize([this] {
        const std::string line = WindowStatusLine(mMessage);
        MainWindow->SetStatus(line);
        ProgressDialog->SetStatus(line);
    });
}

void TFileJob::AddStatus(const std::string& iText)
{
    mMessage = iText;
    const std::optional<Progress> progress = std::exchange(mProgress, std::nullopt);
    Synchronize([this, progress] {
        const std::string line = WindowStatusLine(mMessage);
        MainWindow->AddStatus(line);
        ProgressDialog->AddStatus(line);
        if (progress)
            ProgressDialog->ShowProgress(*this, progress->mDone, progress->mTotal);
    });
}

void TFileJob::CarryProgress(int32_t iDone, int32_t iTotal)
{
    mProgress = Progress{iDone, iTotal};
}

void TFileJob::AddSong(const std::string& iFileName, const std::string& iName, int32_t iOffset)
{
    mNewSong = SongData(iFileName, iName, iOffset);
    Synchronize(
        [this] { MainWindow->AddSong(mNewSong.mFileName, mNewSong.mName, mNewSong.mOffset); });
}

void TFileJob::ExportWav()
{
    SongExportCalls calls;
    calls.SetStatus = [this](const std::string& iText) { SetStatus(iText); };
    calls.AddStatus = [this](const std::string& iText) { AddStatus(iText); };
    calls.Terminated = [this] { return Terminated(); };
    calls.Progress = [this](int32_t iDone, int32_t iTotal) { CarryProgress(iDone, iTotal); };
    calls.ShownName = ControlPictures;
    // The engine's failures end the export; others end the job (Execute). A
    // song the chosen format cannot hold is skipped alone.
    calls.Failed = [this](const std::exception& iError) {
        const auto* wavError = dynamic_cast<const WavException*>(&iError);
        if (!wavError)
            return AfterSongFailure::PassOut;
        AddStatus("\r\nerror!\r\n" + ControlPictures(wavError->Message));
        return dynamic_cast<const EncodeRefused*>(&iError) ? AfterSongFailure::NextSong
                                                           : AfterSongFailure::EndExport;
    };
    ExportSongs(mSongs, FormatExportSettings(mPath, mLoopNum, mFadeTime, mOutput), calls);
}

void TFileJob::ScanArchive()
{
    OvkScanCalls calls;
    calls.SetStatus = [this](const std::string& iText) { SetStatus(iText); };
    calls.AddStatus = [this](const std::string& iText) { AddStatus(iText); };
    calls.AddSong = [this](const std::string& iFileName, const std::string& iName,
                           int32_t iOffset) { AddSong(iFileName, iName, iOffset); };
    calls.Terminated = [this] { return Terminated(); };
    calls.Progress = [this](int32_t iRead, int32_t iToRead) { CarryProgress(iRead, iToRead); };
    calls.ShownName = ControlPictures;
    ScanOvk(mPath, calls);
}
