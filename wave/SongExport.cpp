#include "wave/SongExport.h"

#include <set>

#include "common/FileIo.h"
#include "common/OutputPath.h"
#include "common/Trace.h"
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

} // namespace

SongExportEnd ExportSongs(const std::vector<SongData>& iSongs, const SongExportSettings& iSettings,
                          const SongExportCalls& iCalls)
{
    iCalls.SetStatus("wav出力中...\r\nフォルダ:" + iSettings.mFolder);
    const TFileSet sources = SourceFiles(iSongs);
    SongExportEnd end = SongExportEnd::Completed;
    TWav wav;
    for (size_t index = 0; index < iSongs.size(); ++index) {
        if (iCalls.Terminated && iCalls.Terminated()) {
            Trace("terminated\n");
            iCalls.AddStatus("wav出力中断.");
            return SongExportEnd::Stopped;
        }
        const SongData& song = iSongs[index];
        try {
            wav.Load(song.mFileName, song.mOffset);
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
