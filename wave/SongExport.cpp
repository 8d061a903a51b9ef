#include "wave/SongExport.h"

#include "common/OutputPath.h"
#include "common/Trace.h"
#include "wave/RiffFile.h"
#include "wave/TWav.h"

SongExportEnd ExportSongs(const std::vector<SongData>& iSongs, const SongExportSettings& iSettings,
                          const SongExportCalls& iCalls)
{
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
