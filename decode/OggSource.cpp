/*
 * Serves reads at a moving position in an open file and reports whether its Ogg pages can be
 * decoded. Read and Seek share mPos; a seek only moves it, and small reads come from one block
 * kept between calls. The page checks leave mPos alone.
 */
#include "decode/OggSource.h"

#include <cstdio>
#include <cstring>

#include "common/FileIo.h"
#include "decode/OggPages.h"

namespace {

constexpr size_t kBlockBytes = 64 * 1024;

} // namespace

size_t TOggSource::Read(void* oData, size_t iCount)
{
    if (mPos >= mSize)
        return 0;
    const size_t count = size_t(std::min<uint64_t>(iCount, mSize - mPos));
    if (count >= kBlockBytes) {
        const size_t got = ReadFullAt(mFd, mPos, oData, count);
        mPos += got;
        return got;
    }
    // The block is cut to the bytes really read, so a short or failed read gives a smaller count
    // below.
    if (mPos < mBlockPos || mPos + count > mBlockPos + mBlock.size()) {
        mBlock.resize(kBlockBytes);
        mBlock.resize(ReadFullAt(mFd, mPos, mBlock.data(), kBlockBytes));
        mBlockPos = mPos;
    }
    const size_t got = size_t(std::min<uint64_t>(count, mBlockPos + mBlock.size() - mPos));
    std::memcpy(oData, mBlock.data() + (mPos - mBlockPos), got);
    mPos += got;
    return got;
}

int TOggSource::Seek(int64_t iOffset, int iWhence)
{
    const int64_t base = iWhence == SEEK_SET ? 0 : iWhence == SEEK_CUR ? int64_t(mPos) : int64_t(mSize);
    if (iWhence != SEEK_SET && iWhence != SEEK_CUR && iWhence != SEEK_END)
        return -1;
    if ((iOffset < 0 && -iOffset > base) || (iOffset > 0 && iOffset > INT64_MAX - base))
        return -1;
    mPos = uint64_t(base + iOffset);
    return 0;
}

std::string TOggSource::OpenProblem(uint32_t iPackets) const
{
    std::string problem = OggEndProblem(mFd, mSize);
    if (problem.empty())
        problem = OggWalkProblem(mFd, mSize, 0, iPackets);
    return problem;
}

std::string TOggSource::DecodeProblem()
{
    if (mWalked)
        return {};
    // Set before the walk: a problem is returned only once, so the caller must act on it.
    mWalked = true;
    return OggWalkProblem(mFd, mSize);
}
