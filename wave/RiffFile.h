#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/FileIo.h"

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

class RiffReader {
public:
    RiffReader() = default;
    ~RiffReader();
    RiffReader(const RiffReader&) = delete;
    RiffReader& operator=(const RiffReader&) = delete;

    // Opens an existing regular file for reading.
    bool Open(const std::string& iPath);
    void Close();
    const struct stat& Status() const { return mStat; }

    uint64_t Position() const { return mPos; }
    void Seek(uint64_t iPos) { mPos = iPos; }
    // Bytes the file still holds from the current position on.
    uint64_t Remaining() const;

    // From the current position, the first RIFF chunk of the form type; the
    // position is then after the form type.
    bool FindRiff(const char (&iForm)[5], RiffChunk& oChunk);
    // From the current position, the first chunk with the identifier inside
    // the parent; the position is then at its data.
    bool FindChunk(const char (&iId)[5], const RiffChunk& iParent, RiffChunk& oChunk);
    // Leaves a chunk: to its data end plus the pad byte.
    void Ascend(const RiffChunk& iChunk) { mPos = iChunk.NextHeader(); }

    // Reads exactly iCount bytes at the current position and moves past them.
    bool ReadExact(void* oBuffer, size_t iCount);

private:
    bool ReadHeader(RiffChunk& oChunk);
    size_t ReadAt(uint64_t iPos, void* oBuffer, size_t iCount) const;

    int mFd = -1;
    struct stat mStat {};
    uint64_t mPos = 0;
};

// Writes a new file exactly (through TFileReplacement, whose rules apply:
// never in place, no symlink followed, only a regular file replaced). Small
// writes (chunk headers) are gathered and go out with the next large one, so
// a failing device reports on the first data write. Chunk sizes are set when
// each chunk is left, from the bytes written into it.
class RiffWriter {
public:
    RiffWriter() = default;
    ~RiffWriter();
    RiffWriter(const RiffWriter&) = delete;
    RiffWriter& operator=(const RiffWriter&) = delete;

    // Opens the new file; false when the target may not be replaced.
    bool Create(const std::string& iPath);
    // Writes a chunk header with a provisional size; Ascend sets the real one.
    bool CreateChunk(const char (&iId)[5], uint32_t iSize, RiffChunk& oChunk);
    bool CreateRiff(const char (&iForm)[5], uint32_t iSize, RiffChunk& oChunk);
    // Sets the chunk's size and writes its pad byte.
    bool Ascend(RiffChunk& ioChunk);
    bool Write(const void* iData, size_t iCount);
    // Closes the file and puts it in place.
    bool Commit();
    // Closes and removes what was written (never the target itself).
    void Abandon();

private:
    bool Flush();
    bool PatchLe32(uint64_t iPos, uint32_t iValue);

    TFileReplacement mFile;
    std::vector<uint8_t> mPending; // bytes from mFlushed on, not yet written
    uint64_t mFlushed = 0;
    uint64_t mPos = 0;
};
