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

// Every file the song may write, or with iLoaded the files it writes.
std::vector<std::string> SongOutputs(const SongExportSettings& iSettings, const std::string& iName,
                                     const TWav* iLoaded = nullptr)
{
    if (iSettings.mWriter.Outputs)
        return iSettings.mWriter.Outputs(iName, iLoaded);
    return {OutputPath(iSettings.mFolder, iName)};
}

// The refusal of a song whose output would replace a song's source; empty
// when none would.
std::string SourceRefusal(const SongExportSettings& iSettings, const TFileSet& iSources,
                          const std::vector<std::string>& iOutputs)
{
    for (const std::string& output : iOutputs)
        if (iSources.Holds(output))
            return "Can't create " +
                   (iSettings.mWriter.mKind.empty() ? std::string("wav")
                                                    : iSettings.mWriter.mKind) +
                   " file(" + output + ").";
    return "";
}

// The status lines due before the song's "  done.".
std::vector<std::string> SaveSong(const TWav& iWav, const SongData& iSong,
                                  const SongExportSettings& iSettings)
{
    if (iSettings.mWriter.Write)
        return iSettings.mWriter.Write(iWav, iSong);
    iWav.Save(OutputPath(iSettings.mFolder, iSong.mName), iSettings.mLoopNum, iSettings.mFadeTime);
    return {};
}

void ReportSaving(const SongData& iSong, const SongExportCalls& iCalls)
{
    iCalls.AddStatus(" saving " + (iCalls.ShownName ? iCalls.ShownName(iSong.mName) : iSong.mName) +
                     "...");
}

// The song's notes, then its "  done." line and the files it wrote.
void ReportDone(const std::vector<std::string>& iNotes, const std::vector<std::string>& iWritten,
                size_t iIndex, size_t iCount, const SongExportCalls& iCalls)
{
    for (const std::string& note : iNotes)
        iCalls.AddStatus(note);
    if (iCalls.Progress)
        iCalls.Progress(int32_t(iIndex + 1), int32_t(iCount));
    iCalls.AddStatus("  done.");
    if (iCalls.Written)
        iCalls.Written(iWritten);
}

void ReportStop(const SongExportSettings& iSettings, const SongExportCalls& iCalls)
{
    Trace("terminated\n");
    iCalls.AddStatus(iSettings.mFormatWord + "出力中断.");
}

// The PCM is streamed from the song's file.
void LoadSong(TWav& ioWav, const SongData& iSong, TSongFiles& iFiles)
{
    ioWav.LoadForExport(iSong.mFileName, iSong.mOffset, &iFiles);
    // An edited loop takes the place of the file's, as if its smpl chunk held it.
    if (iSong.mEditedLoop)
        ioWav.SetLoop(iSong.mEditedLoop);
}

// What one song of an export written side by side gave, until its turn to report.
struct SongOutcome {
    std::string mRefusal; // its output is the source of a song of the export
    std::vector<std::string> mNotes; // its lines before "  done."
    std::vector<std::string> mWritten;
    std::exception_ptr mFailure;
    std::string mTraces; // what its load traced
};

void WriteSong(const SongData& iSong, const SongExportSettings& iSettings,
               const SongExportCalls& iCalls, const TFileSet& iSources, TSongFiles& iFiles,
               TWav& ioWav, SongOutcome& oOutcome)
{
    oOutcome = SongOutcome();
    TTraceKeeper keeper(oOutcome.mTraces);
    try {
        LoadSong(ioWav, iSong, iFiles);
        // After Loaded, which may give the song a loop and so other files.
        if (iCalls.Loaded)
            iCalls.Loaded(ioWav);
        const std::vector<std::string> outputs = SongOutputs(iSettings, iSong.mName, &ioWav);
        oOutcome.mRefusal = SourceRefusal(iSettings, iSources, outputs);
        if (oOutcome.mRefusal.empty()) {
            oOutcome.mNotes = SaveSong(ioWav, iSong, iSettings);
            oOutcome.mWritten = outputs;
        }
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

// A song waits for the latest song before it that shares an output, so that
// the later one's file is the one that stays. False when that is not enough:
// a song shares outputs with two earlier songs of which one need not be done
// when the other is.
bool SongsAfter(const std::vector<std::vector<std::string>>& iOutputs, std::vector<size_t>& oAfter)
{
    const size_t none = iOutputs.size();
    oAfter.assign(iOutputs.size(), none);
    std::map<std::string, size_t> lastWriter;
    for (size_t i = 0; i < iOutputs.size(); ++i) {
        std::set<size_t> earlier;
        for (const std::string& output : iOutputs[i]) {
            auto [found, added] = lastWriter.emplace(output, i);
            if (!added) {
                earlier.insert(found->second);
                found->second = i;
            }
        }
        if (earlier.empty())
            continue;
        oAfter[i] = *earlier.rbegin();
        // Each other one must come before on the chain of waits.
        for (size_t k : earlier) {
            size_t on = oAfter[i];
            while (on != none && on > k)
                on = oAfter[on];
            if (on != k)
                return false;
        }
    }
    return true;
}

SongExportEnd ExportSideBySide(const std::vector<SongData>& iSongs,
                               const SongExportSettings& iSettings, const SongExportCalls& iCalls,
                               const std::vector<size_t>& iAfter)
{
    const TFileSet sources = SourceFiles(iSongs);
    const std::vector<size_t>& after = iAfter;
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
        WriteSong(iSongs[iIndex], iSettings, iCalls, sources, files, wav, outcomes[iIndex]);
        gate.LeaveShared();
        if (outcomes[iIndex].mFailure && IsWriteFailure(outcomes[iIndex].mFailure)) {
            gate.EnterAlone();
            WriteSong(iSongs[iIndex], iSettings, iCalls, sources, files, wav, outcomes[iIndex]);
            gate.LeaveAlone();
        }
    };
    SongExportEnd end = SongExportEnd::Completed;
    auto deliver = [&](size_t iIndex) {
        if (iCalls.Terminated && iCalls.Terminated()) {
            ReportStop(iSettings, iCalls);
            end = SongExportEnd::Stopped;
            return false;
        }
        const SongOutcome& outcome = outcomes[iIndex];
        ReportSaving(iSongs[iIndex], iCalls);
        WriteKeptTraces(outcome.mTraces);
        if (!outcome.mRefusal.empty()) {
            // Refused alone, whatever Failed says of other failures.
            if (iCalls.Failed)
                iCalls.Failed(WavException(outcome.mRefusal));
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
        ReportDone(outcome.mNotes, outcome.mWritten, iIndex, iSongs.size(), iCalls);
        return true;
    };
    RunInSongOrder(
        iSongs.size(), iSettings.mJobs, [&](size_t iIndex) { return after[iIndex]; }, work,
        deliver);
    if (end != SongExportEnd::Stopped)
        iCalls.AddStatus(iSettings.mFormatWord + "出力完了.");
    return end;
}

} // namespace

SongExportEnd ExportSongs(const std::vector<SongData>& iSongs, const SongExportSettings& iSettings,
                          const SongExportCalls& iCalls)
{
    iCalls.SetStatus(iSettings.mFormatWord + "出力中...\r\nフォルダ:" +
                     (iCalls.ShownName ? iCalls.ShownName(iSettings.mFolder) : iSettings.mFolder));
    if (iSettings.mJobs > 1) {
        std::vector<std::vector<std::string>> outputs;
        for (const SongData& song : iSongs)
            outputs.push_back(SongOutputs(iSettings, song.mName));
        std::vector<size_t> after;
        if (SongsAfter(outputs, after))
            return ExportSideBySide(iSongs, iSettings, iCalls, after);
    }
    const TFileSet sources = SourceFiles(iSongs);
    SongExportEnd end = SongExportEnd::Completed;
    TWav wav;
    TSongFiles files;
    for (size_t index = 0; index < iSongs.size(); ++index) {
        if (iCalls.Terminated && iCalls.Terminated()) {
            ReportStop(iSettings, iCalls);
            return SongExportEnd::Stopped;
        }
        const SongData& song = iSongs[index];
        std::vector<std::string> notes;
        std::vector<std::string> outputs;
        try {
            ReportSaving(song, iCalls);
            LoadSong(wav, song, files);
            // After Loaded, which may give the song a loop and so other files.
            if (iCalls.Loaded)
                iCalls.Loaded(wav);
            outputs = SongOutputs(iSettings, song.mName, &wav);
            const std::string refusal = SourceRefusal(iSettings, sources, outputs);
            if (!refusal.empty()) {
                // Refused alone, whatever Failed says of other failures.
                wav.Clear();
                if (iCalls.Failed)
                    iCalls.Failed(WavException(refusal));
                continue;
            }
            notes = SaveSong(wav, song, iSettings);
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
        ReportDone(notes, outputs, index, iSongs.size(), iCalls);
    }
    wav.Clear();
    iCalls.AddStatus(iSettings.mFormatWord + "出力完了.");
    return end;
}
