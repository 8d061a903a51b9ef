#include "wave/RiffFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool SameId(const char* iA, const char* iB)
{
    return std::memcmp(iA, iB, 4) == 0;
}

uint32_t ReadLe32(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16 |
           uint32_t(iBytes[3]) << 24;
}

bool WriteAll(int iFd, const void* iData, size_t iCount)
{
    const char* data = static_cast<const char*>(iData);
    while (iCount > 0) {
        ssize_t written = ::write(iFd, data, iCount);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        iCount -= size_t(written);
    }
    return true;
}

constexpr size_t kGatherBytes = 65536;

std::string TempPathBeside(const std::string& iPath)
{
    static std::atomic<unsigned> sCounter{0};
    size_t slash = iPath.rfind('/');
    std::string dir = slash == std::string::npos ? "" : iPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? iPath : iPath.substr(slash + 1);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", int(::getpid()), sCounter++);
    // Keep the name within NAME_MAX however long the target's name is.
    if (base.size() > 200)
        base.resize(200);
    return dir + "." + base + suffix;
}

} // namespace

RiffReader::~RiffReader()
{
    Close();
}

bool RiffReader::Open(const std::string& iPath)
{
    Close();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    mFd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (mFd < 0)
        return false;
    if (::fstat(mFd, &mStat) != 0 || !S_ISREG(mStat.st_mode)) {
        Close();
        return false;
    }
    mPos = 0;
    return true;
}

void RiffReader::Close()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}

uint64_t RiffReader::Remaining() const
{
    uint64_t size = uint64_t(mStat.st_size);
    return mPos < size ? size - mPos : 0;
}

size_t RiffReader::ReadAt(uint64_t iPos, void* oBuffer, size_t iCount) const
{
    size_t done = 0;
    char* buffer = static_cast<char*>(oBuffer);
    while (done < iCount) {
        ssize_t got = ::pread(mFd, buffer + done, iCount - done, off_t(iPos + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

bool RiffReader::ReadExact(void* oBuffer, size_t iCount)
{
    if (iCount == 0)
        return true;
    if (mPos > uint64_t(INT64_MAX) - iCount)
        return false;
    size_t got = ReadAt(mPos, oBuffer, iCount);
    mPos += got;
    return got == iCount;
}

bool RiffReader::ReadHeader(RiffChunk& oChunk)
{
    uint8_t header[8];
    if (mPos > uint64_t(INT64_MAX) - 8 || ReadAt(mPos, header, 8) != 8)
        return false;
    std::memcpy(oChunk.mId, header, 4);
    oChunk.mSize = ReadLe32(header + 4);
    oChunk.mDataStart = mPos + 8;
    return true;
}

bool RiffReader::FindRiff(const char (&iForm)[5], RiffChunk& oChunk)
{
    for (;;) {
        if (!ReadHeader(oChunk))
            return false;
        if (SameId(oChunk.mId, "RIFF")) {
            char form[4];
            if (ReadAt(oChunk.mDataStart, form, 4) == 4 && SameId(form, iForm)) {
                mPos = oChunk.mDataStart + 4;
                return true;
            }
        }
        mPos = oChunk.NextHeader();
    }
}

bool RiffReader::FindChunk(const char (&iId)[5], const RiffChunk& iParent, RiffChunk& oChunk)
{
    // The bound holds for the header at the start too: a search that starts
    // at or after the parent's end (the previous chunk ran to it) finds
    // nothing, even where more chunks follow in the file.
    const uint64_t parentEnd = iParent.End();
    for (;;) {
        if (mPos >= parentEnd || !ReadHeader(oChunk))
            return false;
        if (SameId(oChunk.mId, iId)) {
            mPos = oChunk.mDataStart;
            return true;
        }
        mPos = oChunk.NextHeader();
    }
}

RiffWriter::~RiffWriter()
{
    Abandon();
}

bool RiffWriter::Create(const std::string& iPath)
{
    Abandon();
    mPath = iPath;
    mPos = 0;
    mFlushed = 0;
    mPending.clear();
    struct stat status {};
    if (::stat(iPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode))
            return false;
        mInPlace = true;
        mFd = ::open(iPath.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        return mFd >= 0;
    }
    mInPlace = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        mTempPath = TempPathBeside(iPath);
        mFd = ::open(mTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (mFd >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    mTempPath.clear();
    return false;
}

bool RiffWriter::Flush()
{
    if (mPending.empty())
        return true;
    if (!WriteAll(mFd, mPending.data(), mPending.size()))
        return false;
    mFlushed += mPending.size();
    mPending.clear();
    return true;
}

bool RiffWriter::Write(const void* iData, size_t iCount)
{
    if (iCount == 0)
        return true;
    const uint8_t* data = static_cast<const uint8_t*>(iData);
    if (mPending.size() + iCount <= kGatherBytes) {
        mPending.insert(mPending.end(), data, data + iCount);
    } else {
        if (!Flush() || !WriteAll(mFd, data, iCount))
            return false;
        mFlushed += iCount;
    }
    mPos += iCount;
    return true;
}

bool RiffWriter::PatchLe32(uint64_t iPos, uint32_t iValue)
{
    uint8_t bytes[4] = {uint8_t(iValue), uint8_t(iValue >> 8), uint8_t(iValue >> 16),
                        uint8_t(iValue >> 24)};
    return WriteAt(iPos, bytes, 4);
}

bool RiffWriter::WriteAt(uint64_t iPos, const void* iData, size_t iCount)
{
    if (iPos > mPos || iCount > mPos - iPos)
        return false;
    const uint8_t* data = static_cast<const uint8_t*>(iData);
    if (iPos < mFlushed) {
        // A device written in place cannot seek back.
        size_t onDisk = size_t(std::min<uint64_t>(iCount, mFlushed - iPos));
        if (mInPlace || ::pwrite(mFd, data, onDisk, off_t(iPos)) != ssize_t(onDisk))
            return false;
        data += onDisk;
        iPos += onDisk;
        iCount -= onDisk;
    }
    if (iCount > 0)
        std::memcpy(mPending.data() + (iPos - mFlushed), data, iCount);
    return true;
}

bool RiffWriter::CreateChunk(const char (&iId)[5], uint32_t iSize, RiffChunk& oChunk)
{
    std::memcpy(oChunk.mId, iId, 4);
    oChunk.mSize = iSize;
    uint8_t header[8] = {uint8_t(iId[0]),      uint8_t(iId[1]),     uint8_t(iId[2]),
                         uint8_t(iId[3]),      uint8_t(iSize),      uint8_t(iSize >> 8),
                         uint8_t(iSize >> 16), uint8_t(iSize >> 24)};
    if (!Write(header, 8))
        return false;
    oChunk.mDataStart = mPos;
    return true;
}

bool RiffWriter::CreateRiff(const char (&iForm)[5], uint32_t iSize, RiffChunk& oChunk)
{
    return CreateChunk("RIFF", iSize, oChunk) && Write(iForm, 4);
}

bool RiffWriter::Ascend(RiffChunk& ioChunk)
{
    uint64_t size = mPos - ioChunk.mDataStart;
    if (size > UINT32_MAX)
        return false;
    if (size & 1) {
        const uint8_t pad = 0;
        if (!Write(&pad, 1))
            return false;
    }
    if (ioChunk.mSize == uint32_t(size))
        return true;
    ioChunk.mSize = uint32_t(size);
    return PatchLe32(ioChunk.mDataStart - 4, ioChunk.mSize);
}

bool RiffWriter::Commit()
{
    bool ok = Flush();
    int fd = mFd;
    mFd = -1;
    ok = ::close(fd) == 0 && ok;
    if (mInPlace)
        return ok;
    if (ok && ::rename(mTempPath.c_str(), mPath.c_str()) == 0) {
        mTempPath.clear();
        return true;
    }
    ::unlink(mTempPath.c_str());
    mTempPath.clear();
    return false;
}

void RiffWriter::Abandon()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    if (!mTempPath.empty())
        ::unlink(mTempPath.c_str());
    mTempPath.clear();
}
