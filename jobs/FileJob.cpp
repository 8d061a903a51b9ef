/*
 * Runs an export of songs or a scan of a file on a worker thread and shows its course in the main
 * window and the job's report. TFileJob::Execute calls the subclass's Run, turns what it throws
 * into a status line, makes the completion call and then waits to be terminated. The two Run
 * methods only fill a table of callbacks and hand it to ExportSongs or ScanOvk, which call back
 * into the job. Everything that touches the window goes through Synchronize, with the text or song
 * passed in a member of the job.
 */
#include "jobs/FileJob.h"

#include <QListWidget>

#include "app/MainWindow.h"
#include "app/SongItem.h"
#include "app/Translation.h"
#include "archive/OvkScan.h"
#include "common/ShownText.h"
#include "common/Trace.h"
#include "export/SongExport.h"

TFileJob::TFileJob(TJobReport iReport)
    : TThread([this] { Execute(); }), mReport(std::move(iReport))
{
    Trace("TFileJob ctor%p\n", static_cast<void*>(this));
    FreeOnTerminate = true;
}

TFileJob::~TFileJob()
{
    Trace("TFileJob dtor:%p\n", static_cast<void*>(this));
}

void TFileJob::Execute()
{
    try {
        Run();
    } catch (const Exception& e) {
        ReportFailure(e.Message);
    } catch (const std::exception& e) {
        ReportFailure(e.what());
    } catch (...) {
        ReportFailure("unknown failure");
    }
    if (!Terminated()) {
        // The completion call: closes the dialog as the stop button would.
        Synchronize([this] { mReport.JobFinished(*this); });
    }
    // Execute returns only once termination is asked for, so the job outlasts its completion call.
    // The loop suspends again if the thread is resumed without that.
    while (!Terminated())
        Suspend();
}

void TFileJob::ReportFailure(const std::string& iMessage)
{
    // Called from Execute's handlers, where a further exception would leave Execute and skip the
    // completion call, so a standard one ends here in the trace.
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
        mReport.SetStatus(line);
    });
}

void TFileJob::AddStatus(const std::string& iText)
{
    mMessage = iText;
    // Takes the carried progress and clears it, so a count is shown once, after the line it came
    // with. After CarryProgress(3, 10) the next AddStatus shows 3 of 10, and the one after that
    // leaves the progress alone.
    const std::optional<ItemProgress> progress = std::exchange(mProgress, std::nullopt);
    Synchronize([this, progress] {
        const std::string line = WindowStatusLine(mMessage);
        MainWindow->AddStatus(line);
        mReport.AddStatus(line);
        if (progress)
            mReport.ShowProgress(progress->mDone, progress->mTotal);
    });
}

void TFileJob::CarryProgress(int32_t iDone, int32_t iTotal)
{
    // Shows nothing by itself: the count waits for the next AddStatus, and a second call before
    // then replaces it.
    mProgress = ItemProgress{iDone, iTotal};
}

namespace {

// The line after a song's "  done." for each file it wrote.
std::string WrittenLine(const std::string& iPath)
{
    // "/out/a.wav" gives "a.wav". Without a slash, npos + 1 wraps to 0 and the whole path is kept.
    return "  書いたファイル: " + ControlPictures(iPath.substr(iPath.rfind('/') + 1));
}

// The last line of an export in which iFailed songs failed.
std::string FailedCountLine(int32_t iFailed)
{
    return std::to_string(iFailed) + "曲を書き出せませんでした.";
}

} // namespace

TExportJob::TExportJob(TJobReport iReport, const std::string& iFolder,
                       const QListWidget* iSongList, const ExportShape& iShape,
                       const OutputChoice& iOutput)
    : TFileJob(std::move(iReport)), mFolder(iFolder), mShape(iShape), mOutput(iOutput)
{
    // The selected songs are taken here, in row order, so that Run works from mSongs and not from
    // the list widget.
    for (int row = 0; row < iSongList->count(); ++row) {
        const QListWidgetItem* item = iSongList->item(row);
        if (!item->isSelected())
            continue;
        if (const SongData* song = ItemSong(item))
            mSongs.push_back(*song);
    }
}

void TExportJob::Run()
{
    SongExportCalls calls;
    calls.SetStatus = [this](const std::string& iText) { SetStatus(iText); };
    calls.AddStatus = [this](const std::string& iText) { AddStatus(iText); };
    calls.Terminated = [this] { return Terminated(); };
    calls.Progress = [this](int32_t iDone, int32_t iTotal) { CarryProgress(iDone, iTotal); };
    calls.ShownName = ControlPictures;
    // A failing song is reported under its " saving " line and the export
    // goes on with the next one, as the command-line exporter does.
    int32_t failed = 0;
    calls.Failed = [this, &failed](const std::exception& iError) {
        ++failed;
        AddStatus("\r\nerror!\r\n" + ControlPictures(iError.what()));
        return AfterSongFailure::NextSong;
    };
    calls.Written = [this](const std::vector<std::string>& iPaths) {
        for (const std::string& path : iPaths)
            AddStatus(WrittenLine(path));
    };
    SongExportSettings settings{mFolder, mShape, mOutput};
    settings.mFormatWord = FormatWord(mOutput.mFormat);
    // ExportSongs has to run before failed is tested, as its Failed calls raise the count. A
    // stopped export gets no closing count, even if songs failed before the stop.
    if (ExportSongs(mSongs, settings, calls) != SongExportEnd::Stopped && failed > 0)
        AddStatus(FailedCountLine(failed));
}

TScanJob::TScanJob(TJobReport iReport, const std::string& iFileName)
    : TFileJob(std::move(iReport)), mFileName(iFileName)
{
}

void TScanJob::AddSong(const std::string& iFileName, const std::string& iName, int32_t iOffset)
{
    mNewSong = SongData(iFileName, iName, iOffset);
    Synchronize(
        [this] { MainWindow->AddSong(mNewSong.mFileName, mNewSong.mName, mNewSong.mOffset); });
}

void TScanJob::Run()
{
    OvkScanCalls calls;
    calls.SetStatus = [this](const std::string& iText) { SetStatus(iText); };
    calls.AddStatus = [this](const std::string& iText) { AddStatus(iText); };
    calls.AddSong = [this](const std::string& iFileName, const std::string& iName,
                           int32_t iOffset) { AddSong(iFileName, iName, iOffset); };
    calls.Terminated = [this] { return Terminated(); };
    calls.Progress = [this](int32_t iRead, int32_t iToRead) { CarryProgress(iRead, iToRead); };
    calls.ShownName = ControlPictures;
    ScanOvk(mFileName, calls);
}
