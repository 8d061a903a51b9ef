#include "export/SongExport.h"

#include <map>
#include <memory>
#include <set>

#include "common/FileIo.h"
#include "common/OutputPath.h"
#include "common/SongOrder.h"
#include "common/Trace.h"
#include "riff/RiffFile.h"
#include "song/TWav.h"
#include "riff/WavException.h"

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
    const OutputChoice& choice = iSettings.mOutput;
    if (choice.mFormat == OutputFormat::Wav && choice.mMode == OutputMode::Out)
        return {OutputPath(iSettings.mFolder, OutputName(iName, ".wav"))};
    if (iLoaded)
        return SongOutputPaths(*iLoaded, iSettings.mFolder, iName, choice);
    return SongOutputPaths(iSettings.mFolder, iName, choice);
}

// The output of a song that would replace a song's source; empty when none would.
std::string SourceRefusal(const TFileSet& iSources, const std::vector<std::string>& iOutputs)
{
    for (const std::string& output : iOutputs)
        if (iSources.Holds(output))
            return output;
    return "";
}

// The PCM is streamed from the song's file.
void LoadSong(TWav& ioWav, const SongData& iSong, TSongFiles& iFiles,
              const SongExportSettings& iSettings)
{
    ioWav.SetRendering(iSettings.mRendering);
    ioWav.LoadForExport(iSong.mFileName, iSong.mOffset, &iFiles);
    // An edited loop takes the place of the file's, as if its smpl chunk held it.
    if (iSong.mEditedLoop)
        ioWav.SetLoop(iSong.mEditedLoop);
}

// What one song of an export gave, until its turn to report.
struct SongOutcome {
    std::string mRefusal;              // its output that is the source of a song of the export
    std::vector<std::string> mNotes;   // its lines before "  done."
    std::vector<std::string> mWritten; // the files it wrote
    std::exception_ptr mFailure;
    std::string mTraces; // what its load traced, when kept for its turn
};

// One song from its load to its written files. With iKeepTraces what it
// traces waits in the outcome for its turn.
void WriteSong(const SongData& iSong, const SongExportSettings& iSettings,
               const SongExportCalls& iCalls, const TFileSet& iSources, TSongFiles& iFiles,
               TExportFades& ioFades, SongsAtWork iAtWork, bool iKeepTraces, TWav& ioWav,
               SongOutcome& oOutcome)
{
    oOutcome = SongOutcome();
    std::optional<TTraceKeeper> keeper;
    if (iKeepTraces)
        keeper.emplace(oOutcome.mTraces);
    try {
        LoadSong(ioWav, iSong, iFiles, iSettings);
        // After Loaded, which may give the song a loop and so other files.
        if (iCalls.Loaded)
            iCalls.Loaded(ioWav);
        const std::vector<std::string> outputs = SongOutputs(iSettings, iSong.mName, &ioWav);
        oOutcome.mRefusal = SourceRefusal(iSources, outputs);
        if (oOutcome.mRefusal.empty()) {
            // A seam smoothed in the loop editor goes with the edited loop.
            ExportShape shape = iSettings.mShape;
            if (iSong.mEditedLoop && iSong.mSeamSmoothMillis > 0)
                shape.mCrossfadeMillis = iSong.mSeamSmoothMillis;
            oOutcome.mNotes = ExportSong(ioWav, iSettings.mFolder, iSong.mName, shape,
                                         iSettings.mOutput, iAtWork, &ioFades);
            if (!ioWav.LoopNote().empty())
                oOutcome.mNotes.insert(oOutcome.mNotes.begin(),
                                       " no loop: " + ioWav.LoopNote() + ".");
            oOutcome.mWritten = outputs;
        }
    } catch (...) {
        oOutcome.mFailure = std::current_exception();
    }
    // The song's file stays open only as long as other songs of it need it;
    // a failed song's PCM is let go before the failure is reported.
    ioWav.Clear();
}

bool IsWriteFailure(const std::exception_ptr& iFailure)
{
    try {
        std::rethrow_exception(iFailure);
    } catch (const Exception& e) {
        return e.Kind() == ErrorKind::WriteFailed;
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

} // namespace

SongExportEnd ExportSongs(const std::vector<SongData>& iSongs, const SongExportSettings& iSettings,
                          const SongExportCalls& iCalls)
{
    iCalls.SetStatus(iSettings.mFormatWord + "出力中...\r\nフォルダ:" +
                     (iCalls.ShownName ? iCalls.ShownName(iSettings.mFolder) : iSettings.mFolder));
    // Side by side when the caller asks for it and songs that share an
    // output can wait for each other; else one song after another, each
    // written in its turn.
    std::vector<size_t> after(iSongs.size(), iSongs.size());
    bool sideBySide = false;
    if (iSettings.mJobs > 1) {
        std::vector<std::vector<std::string>> outputs;
        for (const SongData& song : iSongs)
            outputs.push_back(SongOutputs(iSettings, song.mName));
        sideBySide = SongsAfter(outputs, after);
    }
    const unsigned jobs = sideBySide ? iSettings.mJobs : 1;
    const TFileSet sources = SourceFiles(iSongs);
    TSongFiles files;
    TExportFades fades;
    std::vector<std::unique_ptr<TWav>> wavs;
    for (size_t w = 0; w < std::max<size_t>(1, std::min<size_t>(jobs, iSongs.size())); ++w)
        wavs.push_back(std::make_unique<TWav>());
    std::vector<SongOutcome> outcomes(iSongs.size());
    auto announce = [&](size_t iIndex) {
        const std::string& name = iSongs[iIndex].mName;
        iCalls.AddStatus(" saving " + (iCalls.ShownName ? iCalls.ShownName(name) : name) + "...");
    };
    // A write that failed beside other songs' writes (a file system that
    // filled up) is tried once more alone, as one song after another would
    // have written it.
    TSongGate gate;
    auto work = [&](size_t iIndex, unsigned iWorker) {
        if (!sideBySide)
            return; // written in its turn
        TWav& wav = *wavs[iWorker];
        gate.EnterShared();
        WriteSong(iSongs[iIndex], iSettings, iCalls, sources, files, fades, SongsAtWork::Several,
                  true, wav, outcomes[iIndex]);
        gate.LeaveShared();
        if (outcomes[iIndex].mFailure && IsWriteFailure(outcomes[iIndex].mFailure)) {
            gate.EnterAlone();
            WriteSong(iSongs[iIndex], iSettings, iCalls, sources, files, fades, SongsAtWork::One,
                      true, wav, outcomes[iIndex]);
            gate.LeaveAlone();
        }
    };
    SongExportEnd end = SongExportEnd::Completed;
    auto deliver = [&](size_t iIndex) {
        if (iCalls.Terminated && iCalls.Terminated()) {
            Trace("terminated\n");
            iCalls.AddStatus(iSettings.mFormatWord + "出力中断.");
            end = SongExportEnd::Stopped;
            return false;
        }
        SongOutcome& outcome = outcomes[iIndex];
        announce(iIndex);
        if (sideBySide)
            WriteKeptTraces(outcome.mTraces);
        else
            WriteSong(iSongs[iIndex], iSettings, iCalls, sources, files, fades, SongsAtWork::One,
                      false, *wavs[0], outcome);
        if (!outcome.mRefusal.empty()) {
            // Refused alone, whatever Failed says of other failures.
            if (iCalls.Failed)
                iCalls.Failed(
                    WavException(ErrorKind::CantCreateFile,
                                 {FormatName(iSettings.mOutput.mFormat), outcome.mRefusal}));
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
        for (const std::string& note : outcome.mNotes)
            iCalls.AddStatus(note);
        if (iCalls.Progress)
            iCalls.Progress(int32_t(iIndex + 1), int32_t(iSongs.size()));
        iCalls.AddStatus("  done.");
        if (iCalls.Written)
            iCalls.Written(outcome.mWritten);
        return true;
    };
    RunInSongOrder(
        iSongs.size(), jobs, [&](size_t iIndex) { return after[iIndex]; }, work, deliver);
    if (end != SongExportEnd::Stopped)
        iCalls.AddStatus(iSettings.mFormatWord + "出力完了.");
    return end;
}
