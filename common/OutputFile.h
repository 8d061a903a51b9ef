#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/uio.h>
#include <vector>

#include "common/FileIo.h"

// Writes a new output file exactly (through TFileReplacement, whose rules
// apply: never in place, no symlink followed, only a regular file replaced),
// whatever its format. Small writes (headers) are gathered and go out with
// the next large one, so a failing device reports on the first data write.
class TOutputFile {
public:
    TOutputFile() = default;
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Opens the new file; false when the target may not be replaced.
    bool Create(const std::string& iPath);
    bool Write(const void* iData, size_t iCount);
    // The same for bytes that stay where they are until the file is
    // committed or abandoned: they go out with the gathering, uncopied.
    bool WriteHeld(const void* iData, size_t iCount);
    // Room for the next iCount bytes in the gathering, for the caller to
    // fill before anything else is written; null when they do not fit (then
    // Write them). Spares a copy of bytes made only to be written.
    uint8_t* Room(size_t iCount);
    // The bytes from here to the next write boundary: room asked for in
    // blocks that end there goes out with no bytes moved.
    size_t BytesToBoundary() const;
    // Writes iCount bytes iTimes in a row. iRead(offset, buffer, count) fills
    // the buffer with the count bytes at that offset of the iCount; each
    // piece is read once and written at each of its places, so the bytes are
    // read once however often they are written (but for the last bytes of a
    // run of one piece, read again to end its writes on a boundary).
    using PieceReader = std::function<void(uint64_t iOffset, uint8_t* oBuffer, size_t iCount)>;
    // With iMapFd, the bytes are iCount bytes of that open file from iMapPos,
    // handed to the kernel from a mapping of each piece: one copy of the
    // bytes, not a read and a write; a piece that cannot be mapped goes
    // through iRead. False with errno EFAULT when the file no longer holds
    // the bytes.
    bool WriteRepeated(uint64_t iCount, uint32_t iTimes, const PieceReader& iRead, int iMapFd = -1,
                       uint64_t iMapPos = 0);
    // The same for iCount bytes at iData, which stay there for the call: sent
    // out from where they are with one write.
    bool WriteRepeated(const uint8_t* iData, uint64_t iCount, uint32_t iTimes);
    // Rewrites bytes already written, at iPos from the file's start.
    bool WriteAt(uint64_t iPos, const void* iData, size_t iCount);
    uint64_t Position() const { return mPos; }
    // Closes the file and puts it in place.
    bool Commit();
    // Closes and removes what was written (never the target itself).
    void Abandon();

private:
    // Writes the queue, whole or (not iWhole) up to the last write boundary;
    // the rest is copied to the start of the gathering.
    bool Flush(bool iWhole);

    // Whether iCount more bytes would take the queue past kHeldBytes.
    bool HeldFull(size_t iCount) const;
    // Whether the queue reaches past a write boundary.
    bool PastBoundary() const;
    // The next bytes of mQueue: iCount from iData.
    void Queue(const void* iData, size_t iCount);

    TFileReplacement mFile;
    // The bytes from mFlushed on, not yet written, in order: parts of the
    // gathering, a buffer made on first use and left uncleared
    // (mPendingBytes of it used), and held bytes of the caller's. The rest
    // of a flush that lies partly in the gathering goes through mSpare,
    // which then takes the gathering's place.
    std::vector<struct iovec> mQueue;
    std::unique_ptr<uint8_t[]> mPending;
    std::unique_ptr<uint8_t[]> mSpare;
    size_t mPendingBytes = 0;
    uint64_t mFlushed = 0;
    uint64_t mPos = 0;
    bool mFailed = false; // a write of the queue failed
};
