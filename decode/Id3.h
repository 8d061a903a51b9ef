#pragma once
// The TXXX frames of an ID3v2 tag (versions 2.2 to 2.4) at the start of a
// file, as key and value in UTF-8. Only frame headers and TXXX frames of up
// to kMaxId3FrameBytes are read; the tag's declared size is bounded by the
// file.
#include <cstdint>

#include "decode/TagLoop.h"

constexpr uint32_t kMaxId3FrameBytes = 1u << 16;

struct Id3Tag {
    TagList mTxxx;
    uint64_t mEnd = 0; // the byte after the tag; 0 when the file starts with none
    // The header sets flags its version does not define: readers differ on
    // where such a tag ends (libmpg123 takes a footer for any version).
    bool mOddFlags = false;
};

// The tag at the start of the file, or none when it starts with no "ID3"
// header or the header is not a tag's.
Id3Tag ReadId3v2(int iFd, uint64_t iSize);

// The bytes an ID3v2 header of 10 bytes says its tag takes, header and
// footer included; 0 when they are no such header.
uint64_t Id3v2Bytes(const uint8_t* iHeader);
