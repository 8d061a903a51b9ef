/*
 * Serves ranges of a song's bytes from memory or from its file. TPcmSource::Read clips a request
 * to the source's size, lets the derived ReadData fetch the part inside and zeroes the rest.
 * Sources tied to a file also keep its status from loading, which TFileState::Unchanged compares
 * with the present one.
 */
#include "song/PcmSource.h"

#include <algorithm>
#include <cstring>

#include "riff/RiffFile.h"
#include "riff/WavException.h"

namespace {

// A buffer the source owns beside the bytes it points at.
class TOwnedPcm : public TMemoryPcm {
public:
    TOwnedPcm(std::unique_ptr<uint8_t[]> iBuffer, const uint8_t* iData, uint64_t iSize)
        : TMemoryPcm(iData, iSize, true), mBuffer(std::move(iBuffer))
    {
    }

private:
    // Moving the pointer leaves the heap block in place, so the iData given to the base stays
    // valid.
    std::unique_ptr<uint8_t[]> mBuffer;
};

} // namespace

void TPcmSource::Read(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const
{
    // Comparing iPos first keeps mSize - iPos from wrapping. With 100 bytes, a read of 20 at 90
    // fetches 10 and zeroes 10.
    const uint64_t inside = iPos < mSize ? std::min<uint64_t>(iCount, mSize - iPos) : 0;
    if (inside > 0 && !ReadData(iPos, oBuffer, size_t(inside)))
        throw WavException(ErrorKind::ReadFailed);
    std::memset(oBuffer + inside, 0, iCount - size_t(inside));
}

std::unique_ptr<TMemoryPcm> TMemoryPcm::Owning(std::unique_ptr<uint8_t[]> iBuffer,
                                               const uint8_t* iData, uint64_t iSize)
{
    return std::make_unique<TOwnedPcm>(std::move(iBuffer), iData, iSize);
}

bool TMemoryPcm::ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const
{
    std::memcpy(oBuffer, mData + iPos, iCount);
    return true;
}

bool TFileState::Unchanged() const
{
    struct stat now {};
    return ::fstat(mFile->Descriptor(), &now) == 0 && now.st_dev == mStatus.st_dev &&
           now.st_ino == mStatus.st_ino && now.st_size == mStatus.st_size &&
           now.st_mtim.tv_sec == mStatus.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == mStatus.st_mtim.tv_nsec;
}

bool TFilePcm::ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const
{
    return mFile.File()->ReadAt(mDataStart + iPos, oBuffer, iCount) == iCount;
}

bool TFilePcm::InFile(int& oFd, uint64_t& oPos) const
{
    oFd = mFile.File()->Descriptor();
    oPos = mDataStart;
    return true;
}
