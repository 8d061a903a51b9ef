/*
 * Holds one contiguous run of bytes from the file's start and serves requests out of it, reading
 * on from its end when one goes further. What Get refuses, ReadAt reads from the file without
 * keeping it.
 */
#include "decode/FileHead.h"

#include <algorithm>
#include <cstring>

#include "common/FileIo.h"

TFileHead::TFileHead(int iFd, uint64_t iSize, size_t iFirst, size_t iLimit)
    : mFd(iFd), mSize(iSize), mFirst(iFirst), mLimit(size_t(std::min<uint64_t>(iLimit, iSize)))
{
}

const uint8_t* TFileHead::Get(uint64_t iPos, size_t iCount)
{
    if (iPos > mLimit || iCount > mLimit - iPos)
        return nullptr;
    const size_t end = size_t(iPos) + iCount;
    if (end > mData.size()) {
        const size_t have = mData.size();
        // Whole 4 KiB pages, half as much again as held: few reads, little
        // copied that is not asked for.
        const size_t want =
            std::min(mLimit, std::max({(end + 4095) / 4096 * 4096, have + have / 2, mFirst}));
        // Growing may move the buffer, so a pointer from an earlier Get is no longer valid.
        mData.resize(want);
        // After a short read only the bytes that arrived are kept.
        mData.resize(have + ReadFullAt(mFd, have, mData.data() + have, want - have));
        if (end > mData.size())
            return nullptr;
    }
    return mData.data() + iPos;
}

bool TFileHead::ReadAt(uint64_t iPos, uint8_t* oData, size_t iCount)
{
    if (const uint8_t* held = Get(iPos, iCount)) {
        std::memcpy(oData, held, iCount);
        return true;
    }
    return iPos <= mSize && iCount <= mSize - iPos &&
           ReadFullAt(mFd, iPos, oData, iCount) == iCount;
}
