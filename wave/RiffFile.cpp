/*
 * Walks the chunks of a RIFF file through positioned reads, and builds a new RIFF file whose chunk
 * sizes are filled in afterwards. The reader keeps its own position, which the searches move from
 * header to header. The writer counts the bytes handed to it and holds small pieces in memory
 * until a larger write or the commit sends them out. A chunk is created, filled and then ascended
 * from, inner chunks before their parent, since a size is the distance from the chunk's data start
 * to the current position.
 */
#include "wave/RiffFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/FileIo.h"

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

constexpr size_t kGatherBytes = 65536;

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
    // Checks the descriptor already opened, so the type tested is that of the file that will be
    // read; the size for Remaining comes from here too.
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
    // Seek and NextHeader may put the position past the end, where a plain subtraction would wrap.
    return mPos < size ? size - mPos : 0;
}

size_t RiffReader::ReadAt(uint64_t iPos, void* oBuffer, size_t iCount) const
{
    return ReadFullAt(mFd, iPos, oBuffer, iCount);
}

bool RiffReader::ReadExact(void* oBuffer, size_t iCount)
{
    if (iCount == 0)
        return true;
    // Keeps the end of the read within a signed 64-bit file offset.
    if (mPos > uint64_t(INT64_MAX) - iCount)
        return false;
    size_t got = ReadAt(mPos, oBuffer, iCount);
    // A short read still moves the position, by the bytes it got.
    mPos += got;
    return got == iCount;
}

// Leaves mPos at the header; the callers move it.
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
        // Skips a RIFF chunk of another form whole. Each step advances at least 8 bytes, so the
        // search ends when no full header is left.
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
    mPos = 0;
    mFlushed = 0;
    mPending.clear();
    return mFile.Create(iPath, TargetLink::Replace);
}

bool RiffWriter::Flush()
{
    if (mPending.empty())
        return true;
    if (!mFile.Write(mPending.data(), mPending.size()))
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
    // With an 8-byte header pending, 65536 bytes of data exceed the limit: the header is flushed
    // first to keep the order, then the data goes out uncopied.
    if (mPending.size() + iCount <= kGatherBytes) {
        mPending.insert(mPending.end(), data, data + iCount);
    } else {
        if (!Flush() || !mFile.Write(data, iCount))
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
    // A chunk header is gathered whole and Flush empties the whole buffer, so a size field is
    // never split between file and memory.
    if (iPos >= mFlushed) {
        std::memcpy(mPending.data() + (iPos - mFlushed), bytes, 4);
        return true;
    }
    return mFile.WriteAt(iPos, bytes, 4);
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
    // The pad byte is left out of this size but counts in the parent's: 5 data bytes store size 5
    // and add 8 + 5 + 1 = 14 to the parent.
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
    if (!Flush()) {
        Abandon();
        return false;
    }
    return mFile.Commit();
}

void RiffWriter::Abandon()
{
    mFile.Abandon();
    mPending.clear();
}
