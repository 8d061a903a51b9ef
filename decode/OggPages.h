#pragma once
// What libvorbisfile and opusfile do not check of an Ogg file: that it ends
// with a whole page closing its stream (a file cut mid-stream decodes on
// without an error there), and that no packet outgrows a bound (the
// libraries gather a packet in memory whatever its size).
#include <cstdint>
#include <string>

// A packet larger than this is refused before a library gathers it.
constexpr uint64_t kMaxOggPacketBytes = uint64_t(16) << 20;

// Why the file's end is not the end of an Ogg stream ("the stream is cut
// (...)"), or empty: its last page must end the file exactly, have its CRC,
// and carry the end-of-stream flag.
// When oLast is given and there is no problem, the last page's header goes
// there.
struct OggPageHead;
std::string OggEndProblem(int iFd, uint64_t iSize, OggPageHead* oLast = nullptr);

// A page's header and lacing values, without its body.
struct OggPageHead {
    uint64_t mPos = 0; // where the page starts in the file
    uint8_t mFlags = 0; // 1: continues a packet, 2: begins a stream, 4: ends it
    uint64_t mGranule = 0; // as stored (all ones: no packet ends here)
    uint32_t mSerial = 0;
    uint32_t mSequence = 0;
    uint8_t mSegments = 0;
    uint8_t mLacing[255] = {};
    uint64_t BodyPos() const { return mPos + 27 + mSegments; }
    uint64_t Bytes() const;
};

// Reads the header of the page at iPos; false when there is no whole page
// there (its CRC is not checked).
bool ReadOggPageHead(int iFd, uint64_t iSize, uint64_t iPos, OggPageHead& oHead);

class TFileHead;
// The page at iPos of the file's head, with its body (oBody), when a whole
// page whose CRC holds lies there; false otherwise.
bool ReadOggPage(TFileHead& ioHead, uint64_t iPos, OggPageHead& oHead, const uint8_t*& oBody);

// Walks the pages from iPos to the end of the file, or until iPackets
// packets (counted over all streams) are complete when not 0. Returns why
// the file is damaged (no page where one must be, a page running past the
// end, a page whose CRC fails or that is missing from its stream's
// sequence, a chained stream of a serial number seen before, a packet
// beyond kMaxOggPacketBytes), or empty.
std::string OggWalkProblem(int iFd, uint64_t iSize, uint64_t iPos = 0, uint32_t iPackets = 0);

// The CRC of an Ogg page whose CRC field holds zeros.
uint32_t OggCrc(const uint8_t* iData, size_t iCount, uint32_t iCrc = 0);
