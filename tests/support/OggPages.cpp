/*
 * Walks a byte buffer as a run of Ogg pages and reads or blanks fields at fixed places in each
 * page's header. The walker checks that a page is whole before its callback gets the page's
 * offset, so callbacks need no bounds checks of their own; bytes that do not fit end the walk with
 * a test failure.
 */
#include "support/OggPages.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Page header: "OggS", version, flags, granule (8), serial (4) at 14, page
// number (4), CRC (4) at 22, segment count at 26, then the segment table.
template <typename Visit> void EachPage(const Bytes& iFile, Visit iVisit)
{
    size_t pos = 0;
    while (pos < iFile.size()) {
        if (iFile.size() - pos < 27 || std::memcmp(iFile.data() + pos, "OggS", 4) != 0) {
            ADD_FAILURE() << "no Ogg page at byte " << pos;
            return;
        }
        const size_t segments = iFile[pos + 26];
        if (iFile.size() - pos < 27 + segments) {
            ADD_FAILURE() << "cut Ogg page at byte " << pos;
            return;
        }
        size_t body = 0;
        for (size_t s = 0; s < segments; ++s)
            body += iFile[pos + 27 + s];
        // The table's bytes add up to the body length: two segments of 255 and 10 give 27 + 2 +
        // 265 = 294.
        const size_t size = 27 + segments + body;
        if (iFile.size() - pos < size) {
            ADD_FAILURE() << "cut Ogg page at byte " << pos;
            return;
        }
        iVisit(pos);
        pos += size;
    }
}

} // namespace

Bytes OggLessSerialAndCrc(const Bytes& iFile)
{
    Bytes out = iFile;
    EachPage(iFile, [&](size_t iPage) {
        std::memset(out.data() + iPage + 14, 0, 4);
        std::memset(out.data() + iPage + 22, 0, 4);
    });
    return out;
}

std::set<uint32_t> OggSerials(const Bytes& iFile)
{
    std::set<uint32_t> serials;
    EachPage(iFile, [&](size_t iPage) {
        uint32_t serial;
        std::memcpy(&serial, iFile.data() + iPage + 14, 4);
        serials.insert(serial);
    });
    return serials;
}
