#include "wave/SongExport.h"

#include <map>
#include <memory>

#include "common/OutputPath.h"
#include "common/SongOrder.h"
#include "common/Trace.h"
#include "wave/RiffFile.h"
#include "wave/TWav.h"
#include "wave/WavException.h"

namespace {

// What one song of an export written side by side gave, until its turn to report.
struct SongOutcome {
    bool mSaving = false; // loaded: its " saving " line is due
    std::exception_ptr mFailure;
};

void WriteSong(const SongData& iSong, const std::string& iOutput,
               const SongExportSettings& iSettings, TSongFiles& iFiles, TWav& ioWav,
               SongOutcome& oOutcome)
{
    oOutcome = SongOutcome();
    try {
        ioWav.LoadForExport(iSong.mFileName, iSong.mOffset, &iFiles);
        oOutcome.mSaving = true;
        ioWav.Save(iOutput, iSettings.mLoopNum, iSettings.mFadeTime);
    } catch (...) {
        oOutcome.mFailure = std::current_exception();
    }
    // The song's file stays open only as long as other songs of it need it.
    ioWav.Clear();
}

bool IsWriteFailure(const std::exception_ptr& iFailure)
{
    try {
        std::rethrow_exception(iFailure);
    } catch (const WavException& e) {
        return e.Message == "mmioWrite failed.";
    } catch (...) {
        return false;
    }
}

SongExportEnd ExportSideBySide(const std::vector<SongData>& iSongs,
                               const SongExportSettings& iSettings, const SongExportCalls& iCalls)
{
    std::vector<std::string> outputs;
    for (const SongData& song : iSongs)
        outputs.push_back(OutputPath(iSettings.mFolder, song.mName));
    // A song waits for the song before it with the same output, so that the
    // later one's file is the one that stays.
    std::vector<size_t> after(iSongs.size(), iSongs.size());
    std::map<std::string, size_t> lastWriter;
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto [found, added] = lastWriter.emplace(outputs[i], i);
        if (!added) {
            after[i] = found->second;
            found->second = i;
        }
    }
    TSongFiles files;
    std::vector<std::unique_ptr<TWav>> wavs;
    for (size_t w = 0; w < std::min<size_t>(iSettings.mJobs, iSongs.size()); ++w)
        wavs.push_back(std::make_unique<TWav>());
    std::vector<SongOutcome> outcomes(iSongs.size());
    // A write that failed beside other songs' writes (a file system that
    // filled up) is tried once more alone, as one song after another would
    // have written it.
    TSongGate gate;
    auto work = [&](size_t iIndex, unsigned iWorker) {
        TWav& wav = *wavs[iWorker];
        gate.EnterShared();
        WriteSong(iSongs[iIndex], outputs[iIndex], iSettings, files, wav, outcomes[iIndex]);
        gate.LeaveShared();
        if (outcomes[iIndex].mFailure && IsWriteFailure(outcomes[iIndex].mFailure)) {
            gate.EnterAlone();
            WriteSong(iSongs[iIndex], outputs[iIndex], iSettings, files, wav, outcomes[iIndex]);
            gate.LeaveAlone();
        }
    };
    SongExportEnd end = SongExportEnd::Completed;
    auto deliver = [&](size_t iIndex) {
        if (iCalls.Terminated && iCalls.Terminated()) {
            Trace("terminated\n");
            iCalls.AddStatus("wav出力中断.");
            end = SongExportEnd::Stopped;
            return false;
        }
        const SongOutcome& outcome = outcomes[iIndex];
        if (outcome.mSaving)
            iCalls.AddStatus(" saving " + iSongs[iIndex].mName + "...");
        if (outcome.mFailure) {
            try {
                std::rethrow_exception(outcome.mFailure);
            } catch (const std::exception& e) {
                const AfterSongFailure afterFailure =
                    iCalls.Failed ? iCalls.Failed(e) : AfterSongFailure::PassOut;
                if (afterFailure == AfterSongFailure::PassOut)
                    throw;
                if (afterFailure == AfterSongFailure::EndExport) {
                    if (iIndex + 1 < iSongs.size())
                        end = SongExportEnd::Ended;
                    return false;
                }
            }
            return true;
        }
        if (iCalls.Progress)
            iCalls.Progress(int32_t(iIndex + 1), int32_t(iSongs.size()));
        iCalls.AddStatus("  done.");
        return true;
    };
    RunInSongOrder(
        iSongs.size(), iSettings.mJobs, [&](size_t iIndex) { return after[iIndex]; }, work,
        deliver);
    if (end != SongExportEnd::Stopped)
        iCalls.AddStatus("wav出力完了.");
    return end;
}

} // namespace

SongExportEnd ExportSongs(const std::vector<SongData>& iSongs, const SongExportSettings& iSettings,
                          const SongExportCalls& iCalls)
{
    if (iSettings.mJobs > 1) {
        iCalls.SetStatus("wav出力中...\r\nフォルダ:" + iSettings.mFolder);
        return ExportSideBySide(iSongs, iSettings, iCalls);
    }
    iCalls.SetStatus("wav出力中...\r\nフォルダ:" + iSettings.mFolder);
    SongExportEnd end = SongExportEnd::Completed;
    TWav wav;
    TSongFiles files;
    for (size_t index = 0; index < iSongs.size(); ++index) {
        if (iCalls.Terminated && iCalls.Terminated()) {
            Trace("terminated\n");
            iCalls.AddStatus("wav出力中断.");
            return SongExportEnd::Stopped;
        }
        const SongData& song = iSongs[index];
        try {
            wav.LoadForExport(song.mFileName, song.mOffset, &files);
            iCalls.AddStatus(" saving " + song.mName + "...");
            wav.Save(OutputPath(iSettings.mFolder, song.mName), iSettings.mLoopNum,
                     iSettings.mFadeTime);
        } catch (const std::exception& e) {
            // The failed song's PCM is let go before the failure is reported.
            wav.Clear();
            const AfterSongFailure after =
                iCalls.Failed ? iCalls.Failed(e) : AfterSongFailure::PassOut;
            if (after == AfterSongFailure::PassOut)
                throw;
            if (after == AfterSongFailure::EndExport) {
                if (index + 1 < iSongs.size())
                    end = SongExportEnd::Ended;
                break;
            }
            continue;
        }
        if (iCalls.Progress)
            iCalls.Progress(int32_t(index + 1), int32_t(iSongs.size()));
        iCalls.AddStatus("  done.");
    }
    wav.Clear();
    iCalls.AddStatus("wav出力完了.");
    return end;
}
