#include "wave/SongExport.h"

#include <map>
#include <memory>
#include <set>

#include "common/FileIo.h"
#include "common/OutputPath.h"
#include "common/SongOrder.h"
#include "common/Trace.h"
#include "wave/RiffFile.h"
#include "wave/TWav.h"
#include "wave/WavException.h"

namespace {

// The songs' source files: no output of the export may replace one of them,
// or a later song would be read from what an earlier one wrote.
TFileSet SourceFiles(const std::vector<SongData>& iSongs)
{
    TFileSet sources;
    std::set<std::string> seen;
    for (const SongData& song : iSongs)
        if (seen.insert(song.mFileName).second)
            sources.Add(song.mFileName);
    return sources;
}

// A song handed to Loaded holds its PCM; any other is streamed from its file.
void LoadSong(TWav& ioWav, const SongData& iSong, const SongExportCalls& iCalls, TSongFiles& iFiles)
{
    if (iCalls.Loaded)
        ioWav.Load(iSong.mFileName, iSong.mOffset);
    else
        ioWav.LoadForExport(iSong.mFileName, iSong.mOffset, &iFiles);
    // An edited loop takes the place of the file's, as if its smpl chunk held it.
    if (iSong.mEditedLoop)
        ioWav.SetLoop(iSong.mEditedLoop);
}

// What one song of an export written side by side gave, until its turn to report.
struct SongOutcome {
    bool mSaving = false;  // loaded: its " saving " line is due
    bool mRefused = false; // its output is the source of a song of the export
    std::exception_ptr mFailure;
};

void WriteSong(const SongData& iSong, const std::string& iOutput,
               const SongExportSettings& iSettings, const SongExportCalls& iCalls,
               const TFileSet& iSources, TSongFiles& iFiles, TWav& ioWav, SongOutcome& oOutcome)
{
    oOutcome = SongOutcome();
    try {
        LoadSong(ioWav, iSong, iCalls, iFiles);
        oOutcome.mSaving = true;
        if (iSources.Holds(iOutput))
            oOutcome.mRefused = true;
        else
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
    const TFileSet sources = SourceFiles(iSongs);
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
        WriteSong(iSongs[iIndex], outputs[iIndex], iSettings, iCalls, sources, files, wav,
                  outcomes[iIndex]);
        gate.LeaveShared();
        if (outcomes[iIndex].mFailure && IsWriteFailure(outcomes[iIndex].mFailure)) {
            gate.EnterAlone();
            WriteSong(iSongs[iIndex], outputs[iIndex], iSettings, iCalls, sources, files, wav,
                      outcomes[iIndex]);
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
        const SongData& song = iSongs[iIndex];
        const SongOutcome& outcome = outcomes[iIndex];
        if (outcome.mSaving)
            iCalls.AddStatus(" saving " +
                             (iCalls.ShownName ? iCalls.ShownName(song.mName) : song.mName) +
                             "...");
        if (outcome.mRefused) {
            // Refused alone, whatever Failed says of other failures.
            if (iCalls.Failed)
                iCalls.Failed(WavException("Can't create wav file(" + outputs[iIndex] + ")."));
            return true;
        }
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
    iCalls.SetStatus("wav出力中...\r\nフォルダ:" +
                     (iCalls.ShownName ? iCalls.ShownName(iSettings.mFolder) : iSettings.mFolder));
    // Loaded works on the song in the calling thread, one song after another.
    if (iSettings.mJobs > 1 && !iCalls.Loaded)
        return ExportSideBySide(iSongs, iSettings, iCalls);
    const TFileSet sources = SourceFiles(iSongs);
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
            LoadSong(wav, song, iCalls, files);
            iCalls.AddStatus(" saving " +
                             (iCalls.ShownName ? iCalls.ShownName(song.mName) : song.mName) +
                             "...");
            const std::string output = OutputPath(iSettings.mFolder, song.mName);
            if (sources.Holds(output)) {
                // Refused alone, whatever Failed says of other failures.
                wav.Clear();
                if (iCalls.Failed)
                    iCalls.Failed(WavException("Can't create wav file(" + output + ")."));
                continue;
            }
            if (iCalls.Loaded)
                iCalls.Loaded(wav);
            wav.Save(output, iSettings.mLoopNum, iSettings.mFadeTime);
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
