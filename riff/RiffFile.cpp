#include "riff/RiffFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "common/FileIo.h"
#include "common/LittleEndian.h"

namespace {

bool SameId(const char* iA, const char* iB)
{
    return std::memcmp(iA, iB, 4) == 0;
}

// Enough for the headers of a stretch of small chunks.
constexpr size_t kWalkBufferBytes = 65536;
// The first read of a walk: a song's first chunk headers. Once the RIFF
// chunk is found its size bounds the reads, so that a short entry of an
// archive is read whole, and nothing of the entries after it.
constexpr size_t kFirstReadBytes = 4096;

// Writes end on multiples of kBoundaryBytes (but for the last), as the
// kernel then caches the file in whole large pages: writes off those
// boundaries leave it in many small ones, at 10-30 % more system time. The
// gathering holds one stretch between boundaries and what is left of the last.
constexpr size_t kBoundaryBytes = 65536;
constexpr size_t kGatherBytes = 65536;
constexpr size_t kGatheringBytes = kBoundaryBytes + kGatherBytes;
// Held bytes go out with the gathering up to this many at a time, and as a
// part of their own from this many.
constexpr uint64_t kHeldBytes = uint64_t(1) << 20;
constexpr size_t kHeldPartBytes = 4096;
// Repeated bytes are read and written in pieces of this size.
constexpr size_t kRepeatPieceBytes = size_t(1) << 20;

} // namespace

std::shared_ptr<TSongFile> TSongFile::Open(const std::string& iPath)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<TSongFile>(new TSongFile(fd, iPath));
}

TSongFile::~TSongFile()
{
    ::close(mFd);
}

size_t TSongFile::ReadAt(uint64_t iPos, void* oBuffer, size_t iCount) const
{
    return ReadFullAt(mFd, iPos, oBuffer, iCount);
}

std::shared_ptr<TSongFile> TSongFiles::Get(const std::string& iPath)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::shared_ptr<TSongFile> file;
    auto found = mOpen.find(iPath);
    if (found != mOpen.end())
        file = found->second.lock();
    if (!file) {
        file = TSongFile::Open(iPath);
        // A file that does not open is tried again by the next song that names it.
        if (!file)
            return nullptr;
        mOpen[iPath] = file;
    }
    auto recent = std::find(mRecent.begin(), mRecent.end(), file);
    if (recent != mRecent.end())
        mRecent.erase(recent);
    mRecent.insert(mRecent.begin(), file);
    if (mRecent.size() > kKeptOpen)
        mRecent.pop_back();
    // Forget the files nobody holds any more.
    for (auto entry = mOpen.begin(); entry != mOpen.end();)
        entry = entry->second.expired() ? mOpen.erase(entry) : std::next(entry);
    return file;
}

bool RiffReader::Open(const std::string& iPath)
{
    return Open(TSongFile::Open(iPath));
}

bool RiffReader::Open(std::shared_ptr<TSongFile> iFile)
{
    Close();
    if (!iFile || ::fstat(iFile->Descriptor(), &mStat) != 0 || !S_ISREG(mStat.st_mode))
        return false;
    mFile = std::move(iFile);
    mPos = 0;
    return true;
}

void RiffReader::Close()
{
    mFile.reset();
    mBufferBytes = 0;
    mReadLimit = UINT64_MAX;
}

uint64_t RiffReader::Remaining() const
{
    uint64_t size = uint64_t(mStat.st_size);
    return mPos < size ? size - mPos : 0;
}

const uint8_t* RiffReader::Peek(uint64_t iPos, size_t iCount)
{
    if (iPos > uint64_t(INT64_MAX) - kWalkBufferBytes)
        return nullptr;
    if (iPos >= mBufferStart && iPos + iCount <= mBufferStart + mBufferBytes)
        return mBuffer.get() + (iPos - mBufferStart);
    size_t wanted = kWalkBufferBytes;
    if (mBufferBytes == 0 && mReadLimit == UINT64_MAX)
        wanted = kFirstReadBytes;
    else if (iPos < mReadLimit)
        wanted = size_t(std::min<uint64_t>(wanted, mReadLimit - iPos));
    wanted = std::max(wanted, iCount);
    if (!mBuffer)
        mBuffer.reset(new uint8_t[kWalkBufferBytes]);
    mBufferStart = iPos;
    mBufferBytes = mFile->ReadAt(iPos, mBuffer.get(), wanted);
    return mBufferBytes >= iCount ? mBuffer.get() : nullptr;
}

bool RiffReader::ReadExact(void* oBuffer, size_t iCount)
{
    if (iCount == 0)
        return true;
    if (!mFile || mPos > uint64_t(INT64_MAX) - iCount)
        return false;
    if (iCount <= kWalkBufferBytes / 4) {
        const uint8_t* bytes = Peek(mPos, iCount);
        if (!bytes)
            return false;
        std::memcpy(oBuffer, bytes, iCount);
        mPos += iCount;
        return true;
    }
    size_t got = mFile->ReadAt(mPos, oBuffer, iCount);
    mPos += got;
    return got == iCount;
}

bool RiffReader::ReadHeader(RiffChunk& oChunk)
{
    const uint8_t* header = mFile ? Peek(mPos, 8) : nullptr;
    if (!header)
        return false;
    std::memcpy(oChunk.mId, header, 4);
    oChunk.mSize = Le32(header + 4);
    oChunk.mDataStart = mPos + 8;
    return true;
}

void RiffReader::StepOverInBuffer(const char* iId, uint64_t iLimit, const char* iPassedId,
                                  std::optional<RiffChunk>* oPassed)
{
    if (mPos < mBufferStart || mBufferBytes < 8)
        return;
    const uint8_t* buffer = mBuffer.get();
    // Below stop a whole header lies in the buffer and before the limit.
    const uint64_t stop = std::min(iLimit, mBufferStart + mBufferBytes - 7);
    uint32_t wanted;
    std::memcpy(&wanted, iId, 4);
    // Looked for only until one is kept.
    uint32_t passed = wanted;
    if (oPassed && !oPassed->has_value())
        std::memcpy(&passed, iPassedId, 4);
    uint64_t pos = mPos;
    while (pos < stop) {
        const uint8_t* header = buffer + (pos - mBufferStart);
        uint32_t id;
        std::memcpy(&id, header, 4);
        if (id == wanted)
            break;
        const uint32_t size = Le32(header + 4);
        if (id == passed) {
            RiffChunk& chunk = oPassed->emplace();
            std::memcpy(chunk.mId, header, 4);
            chunk.mSize = size;
            chunk.mDataStart = pos + 8;
            passed = wanted;
        }
        pos += 8 + uint64_t(size) + (size & 1);
    }
    mPos = pos;
}

bool RiffReader::FindRiff(const char (&iForm)[5], RiffChunk& oChunk)
{
    for (;;) {
        StepOverInBuffer("RIFF", UINT64_MAX);
        if (!ReadHeader(oChunk))
            return false;
        if (SameId(oChunk.mId, "RIFF")) {
            const uint8_t* form = Peek(oChunk.mDataStart, 4);
            if (form && SameId(reinterpret_cast<const char*>(form), iForm)) {
                mPos = oChunk.mDataStart + 4;
                BufferTo(oChunk.NextHeader());
                return true;
            }
        }
        mPos = oChunk.NextHeader();
    }
}

void RiffReader::BufferTo(uint64_t iEnd)
{
    mReadLimit = iEnd;
    const uint64_t bufferEnd = mBufferStart + mBufferBytes;
    // The rest of a chunk that fits the buffer joins what it holds already.
    if (mBufferBytes == 0 || iEnd <= bufferEnd || iEnd - mBufferStart > kWalkBufferBytes ||
        mBufferBytes < kFirstReadBytes)
        return;
    mBufferBytes +=
        mFile->ReadAt(bufferEnd, mBuffer.get() + mBufferBytes, size_t(iEnd - bufferEnd));
}

bool RiffReader::FindChunk(const char (&iId)[5], const RiffChunk& iParent, RiffChunk& oChunk)
{
    return Find(iId, iParent, oChunk, nullptr, nullptr);
}

bool RiffReader::FindChunk(const char (&iId)[5], const RiffChunk& iParent, RiffChunk& oChunk,
                           const char (&iPassedId)[5], std::optional<RiffChunk>& oPassed)
{
    return Find(iId, iParent, oChunk, iPassedId, &oPassed);
}

bool RiffReader::Find(const char* iId, const RiffChunk& iParent, RiffChunk& oChunk,
                      const char* iPassedId, std::optional<RiffChunk>* oPassed)
{
    // The bound holds for the header at the start too: a search that starts
    // at or after the parent's end (the previous chunk ran to it) finds
    // nothing, even where more chunks follow in the file.
    const uint64_t parentEnd = iParent.End();
    for (;;) {
        StepOverInBuffer(iId, parentEnd, iPassedId, oPassed);
        if (mPos >= parentEnd || !ReadHeader(oChunk))
            return false;
        if (SameId(oChunk.mId, iId)) {
            mPos = oChunk.mDataStart;
            return true;
        }
        if (oPassed && !oPassed->has_value() && SameId(oChunk.mId, iPassedId))
            *oPassed = oChunk;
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
    mFailed = false;
    return mFile.Create(iPath, TargetLink::Replace);
}

bool RiffWriter::Flush(bool iWhole)
{
    if (mFailed)
        return false;
    if (mQueue.empty())
        return true;
    const uint64_t end = iWhole ? mPos : mPos - mPos % kBoundaryBytes;
    // The parts up to end go out, the one it falls in cut there.
    size_t parts = 0;
    if (end > mFlushed) {
        uint64_t left = end - mFlushed;
        while (parts < mQueue.size() && left >= mQueue[parts].iov_len)
            left -= mQueue[parts++].iov_len;
        const size_t cut = size_t(left);
        const struct iovec whole = cut > 0 ? mQueue[parts] : iovec{};
        if (cut > 0)
            mQueue[parts].iov_len = cut;
        // The write moves the parts it takes past their bytes; after a
        // failure they are no longer whole, and nothing more is written.
        if (!mFile.WriteAt(mFlushed, mQueue.data(), parts + (cut > 0))) {
            mFailed = true;
            return false;
        }
        if (cut > 0)
            mQueue[parts] = {static_cast<uint8_t*>(whole.iov_base) + cut, whole.iov_len - cut};
        mFlushed = end;
    }
    if (mFlushed == mPos) {
        mQueue.clear();
        mPendingBytes = 0;
        return true;
    }
    // The rest, short of a boundary, is the caller's until this returns or in
    // the gathering: it moves to the gathering's start, through the spare
    // buffer where it is some of each (a part could be overwritten before it
    // is moved).
    if (!mPending)
        mPending.reset(new uint8_t[kGatheringBytes]);
    auto inGathering = [this](const struct iovec& iPart) {
        const auto* bytes = static_cast<const uint8_t*>(iPart.iov_base);
        return bytes >= mPending.get() && bytes < mPending.get() + kGatheringBytes;
    };
    size_t inside = 0;
    for (size_t part = parts; part < mQueue.size(); ++part)
        inside += inGathering(mQueue[part]);
    const size_t rests = mQueue.size() - parts;
    uint8_t* to = mPending.get();
    if (inside != 0 && !(inside == 1 && rests == 1)) {
        if (!mSpare)
            mSpare.reset(new uint8_t[kGatheringBytes]);
        to = mSpare.get();
    }
    size_t rest = 0;
    for (size_t part = parts; part < mQueue.size(); ++part) {
        std::memmove(to + rest, mQueue[part].iov_base, mQueue[part].iov_len);
        rest += mQueue[part].iov_len;
    }
    if (to != mPending.get())
        std::swap(mPending, mSpare);
    mPendingBytes = rest;
    mQueue.assign(1, {mPending.get(), rest});
    return true;
}

bool RiffWriter::HeldFull(size_t iCount) const
{
    return mPos - mFlushed + iCount > kHeldBytes;
}

bool RiffWriter::PastBoundary() const
{
    return mPos - mPos % kBoundaryBytes > mFlushed;
}

size_t RiffWriter::BytesToBoundary() const
{
    return kBoundaryBytes - size_t(mPos % kBoundaryBytes);
}

void RiffWriter::Queue(const void* iData, size_t iCount)
{
    // Bytes that follow on from the last part in memory lengthen it.
    if (!mQueue.empty() &&
        static_cast<const uint8_t*>(mQueue.back().iov_base) + mQueue.back().iov_len == iData)
        mQueue.back().iov_len += iCount;
    else
        mQueue.push_back({const_cast<void*>(iData), iCount});
    mPos += iCount;
}

uint8_t* RiffWriter::Room(size_t iCount)
{
    if (iCount > kGatherBytes || (PastBoundary() && !Flush(false)))
        return nullptr;
    if ((mPendingBytes + iCount > kGatheringBytes || HeldFull(iCount)) && !Flush(true))
        return nullptr;
    if (!mPending)
        mPending.reset(new uint8_t[kGatheringBytes]);
    uint8_t* room = mPending.get() + mPendingBytes;
    mPendingBytes += iCount;
    Queue(room, iCount);
    return room;
}

bool RiffWriter::Write(const void* iData, size_t iCount)
{
    if (iCount == 0)
        return true;
    if (iCount <= kGatherBytes) {
        uint8_t* room = Room(iCount);
        if (room)
            std::memcpy(room, iData, iCount);
        return room != nullptr;
    }
    // Written from where it is up to the last boundary, the rest copied.
    Queue(iData, iCount);
    return Flush(false);
}

bool RiffWriter::WriteHeld(const void* iData, size_t iCount)
{
    // A few bytes are cheaper copied than written as a part of their own.
    if (iCount < kHeldPartBytes || iCount > kHeldBytes)
        return Write(iData, iCount);
    if (HeldFull(iCount) && !Flush(false))
        return false;
    Queue(iData, iCount);
    return true;
}

bool RiffWriter::WriteRepeated(uint64_t iCount, uint32_t iTimes, const PieceReader& iRead,
                               int iMapFd, uint64_t iMapPos)
{
    if (iTimes == 0 || iCount == 0)
        return true;
    // Left uncleared: each piece is read in before it is written.
    std::unique_ptr<uint8_t[]> buffer;
    TFileWindow window;
    auto piece = [&](uint64_t iOffset, size_t iBytes) -> const uint8_t* {
        if (iMapFd >= 0 && window.Map(iMapFd, iMapPos + iOffset, iBytes))
            return static_cast<const uint8_t*>(window.Data());
        if (!buffer)
            buffer.reset(new uint8_t[size_t(std::min<uint64_t>(iCount, kRepeatPieceBytes))]);
        iRead(iOffset, buffer.get(), iBytes);
        return buffer.get();
    };
    if (iCount <= kRepeatPieceBytes) {
        // One piece, queued at each of its places and sent out with the
        // gathering up to the last boundary. A mapping is never read
        // directly: the bytes past that boundary are read again into the
        // gathering, rather than copied from it.
        const size_t count = size_t(iCount);
        const uint8_t* bytes = piece(0, count);
        if (bytes == buffer.get())
            return WriteRepeated(bytes, iCount, iTimes);
        const uint64_t end = mPos + iCount * iTimes;
        // A mapped run (256 KiB and more) always reaches past a boundary.
        const size_t rest = size_t(std::min<uint64_t>(end % kBoundaryBytes, iCount));
        for (uint32_t time = 0; time + 1 < iTimes; ++time)
            Queue(bytes, count);
        if (count > rest)
            Queue(bytes, count - rest);
        if (!Flush(false))
            return false;
        if (rest == 0)
            return true;
        uint8_t* room = Room(rest);
        if (!room)
            return false;
        iRead(count - rest, room, rest);
        return true;
    }
    // Longer: each piece is read once and written at each of its places.
    if (!Flush(true))
        return false;
    const uint64_t start = mPos;
    for (uint64_t offset = 0; offset < iCount; offset += kRepeatPieceBytes) {
        const size_t bytes = size_t(std::min<uint64_t>(iCount - offset, kRepeatPieceBytes));
        const uint8_t* data = piece(offset, bytes);
        for (uint32_t time = 0; time < iTimes; ++time)
            if (!mFile.WriteAt(start + iCount * time + offset, data, bytes))
                return false;
    }
    mPos = mFlushed = start + iCount * iTimes;
    return true;
}

bool RiffWriter::WriteRepeated(const uint8_t* iData, uint64_t iCount, uint32_t iTimes)
{
    // In parts a write can take.
    constexpr uint64_t kPartBytes = uint64_t(1) << 30;
    for (uint32_t time = 0; time < iTimes; ++time)
        for (uint64_t done = 0; done < iCount; done += kPartBytes)
            Queue(iData + done, size_t(std::min(iCount - done, kPartBytes)));
    return Flush(false);
}

bool RiffWriter::PatchLe32(uint64_t iPos, uint32_t iValue)
{
    uint8_t bytes[4];
    PutLe32(bytes, iValue);
    return WriteAt(iPos, bytes, 4);
}

bool RiffWriter::WriteAt(uint64_t iPos, const void* iData, size_t iCount)
{
    if (iPos > mPos || iCount > mPos - iPos)
        return false;
    // Bytes not yet written go out first: some may be the caller's, held.
    if (iPos + iCount > mFlushed && !Flush(true))
        return false;
    return mFile.WriteAt(iPos, iData, iCount);
}

bool RiffWriter::CreateChunk(const char (&iId)[5], uint32_t iSize, RiffChunk& oChunk)
{
    std::memcpy(oChunk.mId, iId, 4);
    oChunk.mSize = iSize;
    uint8_t header[8];
    std::memcpy(header, iId, 4);
    PutLe32(header + 4, iSize);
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
    if (!Flush(true)) {
        Abandon();
        return false;
    }
    return mFile.Commit();
}

void RiffWriter::Abandon()
{
    mFile.Abandon();
    mQueue.clear();
    mPendingBytes = 0;
}
