#include "decode/OggPages.h"

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "common/FileIo.h"
#include "common/LittleEndian.h"
#include "decode/FileHead.h"

namespace {

// An Ogg page header:
//   0  "OggS"        4  version (0)     5  flags (4: end of stream)
//   6  granule (64)  14 serial (32)     18 sequence (32)
//   22 CRC (32)      26 segments N      27 N lacing values, then the body
constexpr size_t kHeaderBytes = 27;
constexpr size_t kMaxPageBytes = kHeaderBytes + 255 + 255 * 255;
constexpr uint8_t kEndOfStream = 4;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes take one step (slicing by eight).
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

CrcTables MakeCrcTables()
{
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        tables[0][i] = r;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            tables[k][i] = tables[k - 1][i] << 8 ^ tables[0][tables[k - 1][i] >> 24];
    return tables;
}

const CrcTables kCrc = MakeCrcTables();

// The size of the page at iPage when its header and lacing lie in the
// iCount bytes there; 0 when they do not or it is no page.
size_t PageBytes(const uint8_t* iPage, size_t iCount)
{
    if (iCount < kHeaderBytes || std::memcmp(iPage, "OggS", 4) != 0 || iPage[4] != 0)
        return 0;
    const size_t segments = iPage[26];
    if (iCount < kHeaderBytes + segments)
        return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += iPage[kHeaderBytes + i];
    return kHeaderBytes + segments + body;
}

bool CrcHolds(const uint8_t* iPage, size_t iBytes)
{
    uint8_t header[kHeaderBytes];
    std::memcpy(header, iPage, kHeaderBytes);
    std::memset(header + 22, 0, 4);
    const uint32_t crc = OggCrc(iPage + kHeaderBytes, iBytes - kHeaderBytes,
                                OggCrc(header, kHeaderBytes));
    return crc == Le32(iPage + 22);
}

} // namespace

uint32_t OggCrc(const uint8_t* iData, size_t iCount, uint32_t iCrc)
{
    size_t i = 0;
    for (; i + 8 <= iCount; i += 8) {
        const uint8_t* b = iData + i;
        const uint32_t c = iCrc ^ (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 |
                                   uint32_t(b[2]) << 8 | uint32_t(b[3]));
        iCrc = kCrc[7][c >> 24] ^ kCrc[6][c >> 16 & 0xFF] ^ kCrc[5][c >> 8 & 0xFF] ^
               kCrc[4][c & 0xFF] ^ kCrc[3][b[4]] ^ kCrc[2][b[5]] ^ kCrc[1][b[6]] ^ kCrc[0][b[7]];
    }
    for (; i < iCount; ++i)
        iCrc = (iCrc << 8) ^ kCrc[0][((iCrc >> 24) ^ iData[i]) & 0xFF];
    return iCrc;
}

uint64_t OggPageHead::Bytes() const
{
    uint64_t body = 0;
    for (size_t i = 0; i < mSegments; ++i)
        body += mLacing[i];
    return kHeaderBytes + mSegments + body;
}

namespace {

void FillHead(const uint8_t* iHeader, uint64_t iPos, OggPageHead& oHead)
{
    oHead.mPos = iPos;
    oHead.mFlags = iHeader[5];
    oHead.mGranule = Le64(iHeader + 6);
    oHead.mSerial = Le32(iHeader + 14);
    oHead.mSequence = Le32(iHeader + 18);
    oHead.mSegments = iHeader[26];
    std::memcpy(oHead.mLacing, iHeader + kHeaderBytes, oHead.mSegments);
}

} // namespace

bool ReadOggPageHead(int iFd, uint64_t iSize, uint64_t iPos, OggPageHead& oHead)
{
    uint8_t header[kHeaderBytes + 255];
    const size_t got = iPos < iSize ? ReadFullAt(iFd, iPos, header, sizeof header) : 0;
    const size_t bytes = PageBytes(header, got);
    if (bytes == 0 || bytes > iSize - iPos)
        return false;
    FillHead(header, iPos, oHead);
    return true;
}

bool ReadOggPage(TFileHead& ioHead, uint64_t iPos, OggPageHead& oHead, const uint8_t*& oBody)
{
    const uint8_t* header = ioHead.Get(iPos, kHeaderBytes);
    if (!header || !(header = ioHead.Get(iPos, kHeaderBytes + header[26])))
        return false;
    const size_t bytes = PageBytes(header, kHeaderBytes + header[26]);
    const uint8_t* page = bytes == 0 ? nullptr : ioHead.Get(iPos, bytes);
    if (!page || !CrcHolds(page, bytes))
        return false;
    FillHead(page, iPos, oHead);
    oBody = page + kHeaderBytes + oHead.mSegments;
    return true;
}

std::string OggEndProblem(int iFd, uint64_t iSize, OggPageHead* oLast)
{
    // The last page is the one that ends exactly at the end of the file:
    // looked for in the last 4 KiB, where it mostly lies, then in 16 KiB,
    // then in as much as the largest page takes.
    for (size_t reach : {size_t(4 * 1024), size_t(16 * 1024), kMaxPageBytes}) {
        const size_t count = size_t(std::min<uint64_t>(iSize, reach));
        std::vector<uint8_t> tail(count);
        if (ReadFullAt(iFd, iSize - count, tail.data(), count) != count)
            return "the file could not be read";
        for (size_t pos = count >= kHeaderBytes ? count - kHeaderBytes + 1 : 0; pos-- > 0;) {
            if (tail[pos] != 'O')
                continue;
            const size_t bytes = PageBytes(tail.data() + pos, count - pos);
            if (bytes == 0 || bytes != count - pos || !CrcHolds(tail.data() + pos, bytes))
                continue;
            if (!(tail[pos + 5] & kEndOfStream))
                return "the stream is cut (its last page does not end it)";
            if (oLast)
                FillHead(tail.data() + pos, iSize - count + pos, *oLast);
            return {};
        }
        if (count == iSize)
            break;
    }
    return "the stream is cut (bytes after its last whole page)";
}

std::string OggWalkProblem(int iFd, uint64_t iSize, uint64_t iPos, uint32_t iPackets)
{
    struct Stream {
        uint64_t mPacketBytes = 0; // of the packet in progress
        uint32_t mNextSequence = 0;
    };
    std::map<uint32_t, Stream> open;
    constexpr size_t kMaxStreams = 256;
    uint32_t packets = 0;
    // Whole pages: libogg drops one whose CRC fails, and a library may then
    // decode on past the hole without a word (libFLAC's Ogg layer does).
    // They are read in blocks of several pages; a walk over the headers only
    // reads a little more than they take.
    const size_t chunk = iPackets != 0 ? size_t(8 * 1024) : 4 * kMaxPageBytes;
    std::vector<uint8_t> block;
    uint64_t blockPos = 0; // pos never precedes it
    uint64_t pos = iPos;
    while (pos < iSize) {
        size_t offset = size_t(pos - blockPos);
        size_t bytes = offset < block.size() ? PageBytes(block.data() + offset, block.size() - offset) : 0;
        for (size_t want = chunk; bytes == 0 || bytes > block.size() - offset; want = bytes) {
            blockPos = pos;
            offset = 0;
            block.resize(size_t(std::min<uint64_t>(iSize - pos, std::max(want, kHeaderBytes + 255))));
            block.resize(ReadFullAt(iFd, pos, block.data(), block.size()));
            bytes = PageBytes(block.data(), block.size());
            if (bytes == 0 || bytes > iSize - pos || bytes <= block.size())
                break;
        }
        if (bytes == 0)
            return "no Ogg page at byte " + std::to_string(pos);
        if (bytes > iSize - pos)
            return "the stream is cut (its last page runs past the end)";
        const uint8_t* page = block.data() + offset;
        const uint32_t serial = Le32(page + 14);
        const uint32_t sequence = Le32(page + 18);
        auto it = open.find(serial);
        if (it == open.end()) {
            if (open.size() >= kMaxStreams)
                return "more than " + std::to_string(kMaxStreams) + " streams";
            it = open.emplace(serial, Stream{0, sequence}).first;
        } else if (page[5] & 2) {
            // The libraries take a chained stream of the same serial for the
            // one before and leave it out.
            return "its chained streams share a serial number";
        }
        if (!CrcHolds(page, bytes) || sequence != it->second.mNextSequence)
            return "the stream has a gap (a page is missing or damaged)";
        it->second.mNextSequence = sequence + 1;
        for (size_t i = 0; i < page[26]; ++i) {
            const uint8_t lacing = page[kHeaderBytes + i];
            it->second.mPacketBytes += lacing;
            if (it->second.mPacketBytes > kMaxOggPacketBytes)
                return "a packet of more than " + std::to_string(kMaxOggPacketBytes) + " bytes";
            if (lacing < 255) {
                it->second.mPacketBytes = 0;
                if (iPackets != 0 && ++packets == iPackets)
                    return {};
            }
        }
        pos += bytes;
    }
    return {};
}
