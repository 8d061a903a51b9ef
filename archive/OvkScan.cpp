#include "archive/OvkScan.h"

#include "archive/ovk.h"
#include "common/SongFiles.h"
#include "common/TextCodec.h"
#include "common/Trace.h"

namespace {

const char* Plural(int32_t iCount)
{
    return iCount == 1 ? "" : "s";
}

} // namespace

OvkScanEnd ScanOvk(const std::string& iPath, const OvkScanCalls& iCalls)
{
    const auto shown = [&](const std::string& iText) {
        return iCalls.ShownName ? iCalls.ShownName(iText) : iText;
    };
    // The path and the messages that name it may hold control characters too.
    iCalls.SetStatus("ovk解析中...\r\nファイル:" + shown(iPath));
    int32_t added = 0;
    int32_t skipped = 0;
    OvkScanEnd end = OvkScanEnd::Completed;
    try {
        // Scoped to the try block, so the archive is closed before the handler runs.
        TOvk ovk;
        ovk.Open(iPath);
        for (int32_t index = 1; index < ovk.GetCount(); ++index) {
            if (iCalls.Terminated && iCalls.Terminated()) {
                Trace("terminated\n");
                iCalls.AddStatus("ovk解析中断.");
                return OvkScanEnd::Stopped;
            }
            std::string storedName;
            uint32_t size = 0;
            uint32_t dataOffset = 0;
            ovk.ReadEntry(storedName, size, dataOffset, index);
            const std::string name = DecodeShiftJis(storedName);
            if (iCalls.Progress)
                iCalls.Progress(index, ovk.GetCount() - 1);
            if (KindOfSongFile(name) != SongFileKind::Wave) {
                iCalls.AddStatus(" skip " + shown(name));
                ++skipped;
            } else {
                iCalls.AddStatus(" add " + shown(name));
                // Offsets are signed 32-bit; one past that range fails on loading.
                iCalls.AddSong(iPath, name, int32_t(dataOffset));
                ++added;
            }
        }
        ovk.Close();
    } catch (const OvkException& e) {
        iCalls.AddStatus("\r\nerror!\r\n" + shown(e.Message));
        end = OvkScanEnd::Failed;
    }
    iCalls.AddStatus("ovk解析完了. add " + std::to_string(added) + " file" + Plural(added) +
                     "  skip " + std::to_string(skipped) + " file" + Plural(skipped));
    return end;
}
