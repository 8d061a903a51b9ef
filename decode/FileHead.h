#pragma once
// The first bytes of a file, read once and grown on demand up to a bound:
// the header parsers of the coded kinds read from here, so that a listing
// reads each file's start in one or two calls.
#include <cstddef>
#include <cstdint>
#include <vector>

class TFileHead {
public:
    // Nothing beyond iLimit bytes from the start is ever read; the first
    // read takes iFirst bytes.
    TFileHead(int iFd, uint64_t iSize, size_t iFirst, size_t iLimit = size_t(1) << 20);
    // The iCount bytes at iPos, or null when they lie past the file's end
    // or the bound, or cannot be read.
    const uint8_t* Get(uint64_t iPos, size_t iCount);
    uint64_t FileSize() const { return mSize; }
    // Reads iCount bytes at iPos, beyond the bound too (straight from the
    // file there); false when the file does not hold them.
    bool ReadAt(uint64_t iPos, uint8_t* oData, size_t iCount);

private:
    int mFd;
    uint64_t mSize;
    size_t mFirst;
    size_t mLimit;
    std::vector<uint8_t> mData;
};
