/*
 * Opens song files as shared descriptors, walks the RIFF chunks in them and writes new chunks out.
 * A reader keeps one position and one buffer; a search moves the position from header to header,
 * using what is buffered before reading more, and leaves it at the contents found, for the reads
 * that follow. Searches go forward from the position, so FindRiff comes first and the chunks
 * inside are then sought in file order. On the writing side a chunk starts with a stated size, and
 * Ascend pads it and corrects that size once its data is written, inner chunks before the one
 * around them.
 */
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

} // namespace

std::shared_ptr<TSongFile> TSongFile::Open(const std::string& iPath)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    // Asked of the descriptor, not the path, so the file checked is the one that was opened.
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

// mOpen holds weak references by path, so a file still in use is shared; mRecent holds strong
// ones, newest first, which keep the last few files open between songs.
std::shared_ptr<TSongFile> TSongFiles::Get(const std::string& iPath)
{
    // Held through the opening too, so two threads asking for one path at once share one
    // descriptor.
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
    // Dropping the last holder here closes the file, and the sweep below then removes its entry in
    // the same call.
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
    // Done before the checks, so a failed Open leaves the reader closed, not on its former file.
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
    // An empty buffer with no read limit is how Peek knows the first read of a walk, so both are
    // reset together.
    mBufferBytes = 0;
    mReadLimit = UINT64_MAX;
}

uint64_t RiffReader::Remaining() const
{
    // The size as it was at Open; a file that grows later is not noticed.
    uint64_t size = uint64_t(mStat.st_size);
    return mPos < size ? size - mPos : 0;
}

// Gives iCount bytes at iPos from the buffer, refilling it from iPos when they are not all there.
// The pointer holds until the next refill. iCount must not exceed kWalkBufferBytes, the buffer's
// whole size. Null means too few bytes could be read.
const uint8_t* RiffReader::Peek(uint64_t iPos, size_t iCount)
{
    // Keeps the sums of position and count below from overflowing.
    if (iPos > uint64_t(INT64_MAX) - kWalkBufferBytes)
        return nullptr;
    if (iPos >= mBufferStart && iPos + iCount <= mBufferStart + mBufferBytes)
        return mBuffer.get() + (iPos - mBufferStart);
    size_t wanted = kWalkBufferBytes;
    if (mBufferBytes == 0 && mReadLimit == UINT64_MAX)
        wanted = kFirstReadBytes;
    else if (iPos < mReadLimit)
        wanted = size_t(std::min<uint64_t>(wanted, mReadLimit - iPos));
    // The limit must not cut a request short: with 3 bytes left before it and 8 asked for, 8 are
    // read.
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
    // Up to 16384 bytes go through the buffer, and failure leaves mPos alone. Larger reads go
    // straight to oBuffer, and a short one still moves mPos by what it got.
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

// Leaves mPos on the header, so the caller decides whether to enter the chunk or pass it.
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

// Moves mPos past unwanted chunks without reading the file. It stops at a header with iId, at one
// not wholly buffered, or at or past iLimit; the caller then reads the header there itself.
void RiffReader::StepOverInBuffer(const char* iId, uint64_t iLimit, const char* iPassedId,
                                  std::optional<RiffChunk>* oPassed)
{
    // Outside these bounds the offset into the buffer or the subtraction of 7 below would go
    // wrong. With 4096 bytes from position 0, stop is 4089 and the last header taken starts at
    // 4088.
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
            // Switches this test off, since a header with the wanted id has already left the loop.
            passed = wanted;
        }
        // Odd data is followed by a pad byte its size leaves out: size 5 at 12 leads to 12 + 8 + 5
        // + 1 = 26. The sum is 64-bit, so a huge size cannot wrap.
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
                // Past the form, where the first inner header stands. A RIFF chunk of another form
                // is stepped over like any other chunk.
                mPos = oChunk.mDataStart + 4;
                BufferTo(oChunk.NextHeader());
                return true;
            }
        }
        mPos = oChunk.NextHeader();
    }
}

// With 4096 bytes held from position 0 and iEnd 50008, the other 45912 are appended in one read. A
// buffer shorter than the first read is left as it is.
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

// On success mPos is at the chunk's data, which must be passed before the next search. On failure
// mPos has moved on, and oPassed may still have been filled.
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
        // The same first-one-kept rule as in StepOverInBuffer, for a header that was not yet
        // buffered there.
        if (oPassed && !oPassed->has_value() && SameId(oChunk.mId, iPassedId))
            *oPassed = oChunk;
        mPos = oChunk.NextHeader();
    }
}

bool CreateChunk(TOutputFile& ioOut, const char (&iId)[5], uint32_t iSize, RiffChunk& oChunk)
{
    std::memcpy(oChunk.mId, iId, 4);
    oChunk.mSize = iSize;
    uint8_t header[8];
    std::memcpy(header, iId, 4);
    PutLe32(header + 4, iSize);
    if (!ioOut.Write(header, 8))
        return false;
    oChunk.mDataStart = ioOut.Position();
    return true;
}

bool CreateRiff(TOutputFile& ioOut, const char (&iForm)[5], uint32_t iSize, RiffChunk& oChunk)
{
    // The form is written after mDataStart is taken, so its 4 bytes count in the chunk's size.
    return CreateChunk(ioOut, "RIFF", iSize, oChunk) && ioOut.Write(iForm, 4);
}

// Must be called with the output at the end of the chunk's data. For 5 bytes a pad byte is written
// but the size stays 5; the enclosing chunk counts all 6, so it is closed afterwards.
bool Ascend(TOutputFile& ioOut, RiffChunk& ioChunk)
{
    uint64_t size = ioOut.Position() - ioChunk.mDataStart;
    if (size > UINT32_MAX)
        return false;
    if (size & 1) {
        const uint8_t pad = 0;
        if (!ioOut.Write(&pad, 1))
            return false;
    }
    // A size stated correctly at the start needs no write back into the header.
    if (ioChunk.mSize == uint32_t(size))
        return true;
    ioChunk.mSize = uint32_t(size);
    uint8_t bytes[4];
    PutLe32(bytes, ioChunk.mSize);
    // The size field is the 4 bytes just before the data.
    return ioOut.WriteAt(ioChunk.mDataStart - 4, bytes, 4);
}
