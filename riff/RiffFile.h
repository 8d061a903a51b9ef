#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/FileIo.h"
#include "common/OutputFile.h"

// The chunk walk and the chunk writer of RIFF files over plain file I/O.
//
// A chunk on disk:
//   offset 0  4 bytes  identifier (ASCII)
//   offset 4  4 bytes  size of the data, little-endian, not counting the pad
//   offset 8  size     data; for the RIFF chunk the first 4 bytes are the form type
//   then      0 or 1   a pad byte when the size is odd

struct RiffChunk {
    char mId[4] = {};
    uint32_t mSize = 0;
    uint64_t mDataStart = 0; // file position of the chunk's data
    uint64_t End() const { return mDataStart + mSize; }
    uint64_t NextHeader() const { return mDataStart + mSize + (mSize & 1); }
};

// An open song file that several readers may share (one open per archive
// for all of its songs); reads are positioned, so sharing needs no lock.
class TSongFile {
public:
    // An existing regular file opened for reading; null when it cannot be.
    static std::shared_ptr<TSongFile> Open(const std::string& iPath);
    ~TSongFile();
    TSongFile(const TSongFile&) = delete;
    TSongFile& operator=(const TSongFile&) = delete;

    const std::string& Path() const { return mPath; }
    int Descriptor() const { return mFd; }
    // Up to iCount bytes at iPos; fewer only at the end of the file or on an error.
    size_t ReadAt(uint64_t iPos, void* oBuffer, size_t iCount) const;

private:
    TSongFile(int iFd, std::string iPath) : mFd(iFd), mPath(std::move(iPath)) {}
    int mFd;
    std::string mPath;
};

// The open song files of one export: a file stays open while a song of it
// is read and while it is one of the few files used last, so that an
// archive is opened once for all its songs, and thousands of single song
// files never hold thousands of descriptors.
class TSongFiles {
public:
    // The shared open file of iPath; null when it cannot be opened.
    std::shared_ptr<TSongFile> Get(const std::string& iPath);

private:
    static constexpr size_t kKeptOpen = 8;
    std::mutex mMutex;
    std::map<std::string, std::weak_ptr<TSongFile>> mOpen;
    std::vector<std::shared_ptr<TSongFile>> mRecent; // the last used first
};

class RiffReader {
public:
    RiffReader() = default;
    RiffReader(const RiffReader&) = delete;
    RiffReader& operator=(const RiffReader&) = delete;

    // Opens an existing regular file for reading.
    bool Open(const std::string& iPath);
    // Reads a file opened before; its status is taken afresh.
    bool Open(std::shared_ptr<TSongFile> iFile);
    void Close();
    const struct stat& Status() const { return mStat; }
    const std::shared_ptr<TSongFile>& File() const { return mFile; }

    uint64_t Position() const { return mPos; }
    void Seek(uint64_t iPos) { mPos = iPos; }
    // The bytes [iPos, iPos + iCount) when the walk has read them already, else null.
    const uint8_t* Buffered(uint64_t iPos, size_t iCount) const
    {
        return iPos >= mBufferStart && iPos - mBufferStart + iCount <= mBufferBytes
                   ? mBuffer.get() + (iPos - mBufferStart)
                   : nullptr;
    }
    // The walk's buffer, handed over with the bytes Buffered gave; the walk
    // reads into a new one if it goes on.
    std::unique_ptr<uint8_t[]> TakeBuffer()
    {
        mBufferBytes = 0;
        return std::move(mBuffer);
    }
    // Bytes the file still holds from the current position on.
    uint64_t Remaining() const;

    // From the current position, the first RIFF chunk of the form type; the
    // position is then after the form type.
    bool FindRiff(const char (&iForm)[5], RiffChunk& oChunk);
    // From the current position, the first chunk with the identifier inside
    // the parent; the position is then at its data.
    bool FindChunk(const char (&iId)[5], const RiffChunk& iParent, RiffChunk& oChunk);
    // The same, keeping in oPassed the first chunk with iPassedId stepped
    // over on the way (unless it holds one already).
    bool FindChunk(const char (&iId)[5], const RiffChunk& iParent, RiffChunk& oChunk,
                   const char (&iPassedId)[5], std::optional<RiffChunk>& oPassed);
    // Leaves a chunk: to its data end plus the pad byte.
    void Ascend(const RiffChunk& iChunk) { mPos = iChunk.NextHeader(); }

    // Reads exactly iCount bytes at the current position and moves past them.
    bool ReadExact(void* oBuffer, size_t iCount);

private:
    // Headers and small records come through a buffer, so that walking a file
    // of many tiny chunks costs memory speed, not a system call per chunk.
    // Points at iCount bytes at iPos, or null when the file ends before them.
    const uint8_t* Peek(uint64_t iPos, size_t iCount);
    bool ReadHeader(RiffChunk& oChunk);
    bool Find(const char* iId, const RiffChunk& iParent, RiffChunk& oChunk, const char* iPassedId,
              std::optional<RiffChunk>* oPassed);
    // Moves over the chunks whose headers lie in the buffer before iLimit and
    // do not carry iId, without a call per chunk: what follows the buffer is
    // met by the next header read.
    void StepOverInBuffer(const char* iId, uint64_t iLimit, const char* iPassedId = nullptr,
                          std::optional<RiffChunk>* oPassed = nullptr);

    std::shared_ptr<TSongFile> mFile;
    struct stat mStat {};
    uint64_t mPos = 0;
    std::unique_ptr<uint8_t[]> mBuffer; // kWalkBufferBytes, left uncleared
    uint64_t mBufferStart = 0;
    size_t mBufferBytes = 0;
    // The end of the RIFF chunk once found: reads stop there when they can.
    uint64_t mReadLimit = UINT64_MAX;
    void BufferTo(uint64_t iEnd);
};

// The chunk writer over a new output file: a chunk header with a
// provisional size (the data follows it), and the chunk left, which sets its
// real size from the bytes written into it and writes its pad byte.
bool CreateChunk(TOutputFile& ioOut, const char (&iId)[5], uint32_t iSize, RiffChunk& oChunk);
bool CreateRiff(TOutputFile& ioOut, const char (&iForm)[5], uint32_t iSize, RiffChunk& oChunk);
bool Ascend(TOutputFile& ioOut, RiffChunk& ioChunk);
