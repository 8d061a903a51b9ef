#include "common/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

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

TOutputFile::~TOutputFile()
{
    Abandon();
}

bool TOutputFile::Create(const std::string& iPath)
{
    Abandon();
    mPos = 0;
    mFlushed = 0;
    mFailed = false;
    return mFile.Create(iPath, TargetLink::Replace);
}

bool TOutputFile::Flush(bool iWhole)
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

bool TOutputFile::HeldFull(size_t iCount) const
{
    return mPos - mFlushed + iCount > kHeldBytes;
}

bool TOutputFile::PastBoundary() const
{
    return mPos - mPos % kBoundaryBytes > mFlushed;
}

size_t TOutputFile::BytesToBoundary() const
{
    return kBoundaryBytes - size_t(mPos % kBoundaryBytes);
}

void TOutputFile::Queue(const void* iData, size_t iCount)
{
    // Bytes that follow on from the last part in memory lengthen it.
    if (!mQueue.empty() &&
        static_cast<const uint8_t*>(mQueue.back().iov_base) + mQueue.back().iov_len == iData)
        mQueue.back().iov_len += iCount;
    else
        mQueue.push_back({const_cast<void*>(iData), iCount});
    mPos += iCount;
}

uint8_t* TOutputFile::Room(size_t iCount)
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

bool TOutputFile::Write(const void* iData, size_t iCount)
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

bool TOutputFile::WriteHeld(const void* iData, size_t iCount)
{
    // A few bytes are cheaper copied than written as a part of their own.
    if (iCount < kHeldPartBytes || iCount > kHeldBytes)
        return Write(iData, iCount);
    if (HeldFull(iCount) && !Flush(false))
        return false;
    Queue(iData, iCount);
    return true;
}

bool TOutputFile::WriteRepeated(uint64_t iCount, uint32_t iTimes, const PieceReader& iRead,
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

bool TOutputFile::WriteRepeated(const uint8_t* iData, uint64_t iCount, uint32_t iTimes)
{
    // In parts a write can take.
    constexpr uint64_t kPartBytes = uint64_t(1) << 30;
    for (uint32_t time = 0; time < iTimes; ++time)
        for (uint64_t done = 0; done < iCount; done += kPartBytes)
            Queue(iData + done, size_t(std::min(iCount - done, kPartBytes)));
    return Flush(false);
}

bool TOutputFile::WriteAt(uint64_t iPos, const void* iData, size_t iCount)
{
    if (iPos > mPos || iCount > mPos - iPos)
        return false;
    // Bytes not yet written go out first: some may be the caller's, held.
    if (iPos + iCount > mFlushed && !Flush(true))
        return false;
    return mFile.WriteAt(iPos, iData, iCount);
}

bool TOutputFile::Commit()
{
    if (!Flush(true)) {
        Abandon();
        return false;
    }
    return mFile.Commit();
}

void TOutputFile::Abandon()
{
    mFile.Abandon();
    mQueue.clear();
    mPendingBytes = 0;
}
