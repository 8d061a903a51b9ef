// TOvk::Open of any bytes and ReadEntry of every entry, each name decoded
// from Shift-JIS; then the archive scan over the same file.
#include <cstring>

#include "FuzzFiles.h"
#include "Utf8.h"
#include "archive/OvkScan.h"
#include "archive/ovk.h"
#include "common/TextCodec.h"

namespace {

bool IsOpenMessage(const std::string& iMessage, const std::string& iPath)
{
    return iMessage == "Can't open file(" + iPath + ")" || iMessage == "Can't read headersize." ||
           iMessage == "Can't read header.";
}

// Bytes past the end count as 0, so a cut-off field still gives a value. The loop starts at the
// highest byte, so the byte at iPos ends up lowest: 01 02 then end of input gives 0x0201.
uint32_t Le32At(const uint8_t* iData, size_t iSize, uint64_t iPos)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | (iPos + uint64_t(i) < iSize ? iData[iPos + uint64_t(i)] : 0);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    static MemFile archive("ovk-input");
    archive.Put(iData, iSize);

    TOvk ovk;
    bool opened = true;
    try {
        ovk.Open(archive.Path());
    } catch (const OvkException& e) {
        FUZZ_CHECK(IsOpenMessage(e.Message, archive.Path()));
        // A failed Open leaves the count at 0, so the entry loop below still runs once, for index
        // 0.
        FUZZ_CHECK(ovk.GetCount() == 0);
        opened = false;
    }
    if (opened) {
        // The size 3 keeps the fourth byte out, leaving a 24-bit count of 256-byte blocks. Bytes
        // 02 00 00 give 512 header bytes, 512 / 3 = 170, so at most 169 entries; a zero field
        // forces the count to -1.
        const uint64_t headerBytes = iSize >= 3 ? uint64_t(Le32At(iData, 3, 0)) * 256 : 0;
        FUZZ_CHECK(ovk.GetCount() >= -1 && int64_t(ovk.GetCount()) <= int64_t(headerBytes / 3) - 1);
        FUZZ_CHECK(ovk.GetOffset(-1) == 0 && ovk.GetOffset(ovk.GetCount()) == 0);
        for (int32_t index = 0; index < ovk.GetCount(); ++index)
            FUZZ_CHECK(ovk.GetOffset(index) != 0 && ovk.GetOffset(index) % 256 == 0);
    }
    // The bound is inclusive to try one index past the last entry as well; a count of -1 skips the
    // loop.
    for (int32_t index = 0; index <= ovk.GetCount(); ++index) {
        // Values ReadEntry would not give for an empty entry, so the check for empty results
        // proves that it wrote all three.
        std::string name = "unset";
        uint32_t size = 1;
        uint32_t dataOffset = 1;
        try {
            ovk.ReadEntry(name, size, dataOffset, index);
        } catch (const OvkException& e) {
            FUZZ_CHECK(e.Message == "Can't read pageHeader." ||
                       e.Message == "Can't seek file(" + std::to_string(index) + ")" ||
                       (!opened && e.Message == "File is not opened."));
            continue;
        }
        const uint32_t offset = ovk.GetOffset(index);
        if (index == 0 || offset == 0) {
            FUZZ_CHECK(name.empty() && size == 0 && dataOffset == 0);
            continue;
        }
        // What the page header in the input says.
        FUZZ_CHECK(offset < iSize);
        // The first field is the page header's length: at most 16 fixed bytes and a 256-byte name,
        // 272 together. The offset check before it keeps iSize - offset from wrapping.
        const uint32_t length = Le32At(iData, iSize, offset);
        FUZZ_CHECK(length <= 272 && length <= iSize - offset);
        FUZZ_CHECK(dataOffset == offset + length);
        FUZZ_CHECK(size == Le32At(iData, iSize, uint64_t(offset) + 4));
        FUZZ_CHECK(name.size() <= 256 && name.find('\0') == std::string::npos);
        if (!name.empty())
            FUZZ_CHECK(std::memcmp(iData + offset + 16, name.data(), name.size()) == 0);
        FUZZ_CHECK(IsUtf8(DecodeShiftJis(name)));
    }
    ovk.Clear();
    FUZZ_CHECK(ovk.GetCount() == 0 && ovk.mHandle < 0 && !ovk.mTable);

    // The scan: every name it reports is UTF-8, and it always ends with its summary.
    OvkScanCalls calls;
    std::string last;
    calls.SetStatus = [&](const std::string& iText) { last = iText; };
    calls.AddStatus = [&](const std::string& iText) {
        FUZZ_CHECK(IsUtf8(iText));
        last = iText;
    };
    calls.AddSong = [&](const std::string& iFileName, const std::string& iName, int32_t) {
        FUZZ_CHECK(iFileName == archive.Path() && IsUtf8(iName));
    };
    const OvkScanEnd end = ScanOvk(archive.Path(), calls);
    // No Terminated callback is set, so nothing here can ask the scan to stop.
    FUZZ_CHECK(end != OvkScanEnd::Stopped);
    FUZZ_CHECK(last.rfind("ovk解析完了. add ", 0) == 0);
    return 0;
}
