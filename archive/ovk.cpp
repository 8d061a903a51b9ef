#include "archive/ovk.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/LittleEndian.h"
#include "common/FileIo.h"

// Archive layout (little-endian, unsigned):
//   header at 0, H bytes:
//     0   3  H / 256
//     3i  3  pointer-table entry i: offset / 256 (entry 0 is the length field,
//            so it points just past the header); the first 0 ends the table
//   page header at an entry's offset O (at most kPageHeaderBytes are read):
//     0   4  page header length L: the entry's data begins at O + L
//     4   4  size field
//     8   8  unused
//     16  .. name, ended by a NUL

namespace {

constexpr size_t kLengthFieldBytes = 3;
constexpr size_t kPageHeaderBytes = 272;
constexpr size_t kNameOffset = 16;
// Positions in an archive are signed 32-bit.
constexpr uint32_t kLastPosition = uint32_t(std::numeric_limits<int32_t>::max());

// Reads up to iCount bytes at iPosition; fewer only at the end of the file
// (or on a read error, which the callers take as the file ending there).
int64_t ReadAt(int iHandle, uint8_t* oBuffer, size_t iCount, uint64_t iPosition)
{
    return int64_t(ReadFullAt(iHandle, iPosition, oBuffer, iCount));
}

} // namespace

void TOvk::Open(const std::string& iFileName)
{
    Clear();
    mFileName = iFileName;

    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; only a
    // regular file is accepted.
    int handle = ::open(iFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        throw OvkException(ErrorKind::CantOpenArchive, {iFileName});
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(handle);
        throw OvkException(ErrorKind::CantOpenArchive, {iFileName});
    }
    mHandle = handle;

    uint8_t lengthField[kLengthFieldBytes];
    if (ReadAt(mHandle, lengthField, sizeof lengthField, 0) != int64_t(sizeof lengthField))
        throw OvkException(ErrorKind::CantReadHeaderSize);
    const uint64_t headerBytes = uint64_t(Le24(lengthField)) * 256;

    // A header longer than the file is refused before anything is allocated.
    if (headerBytes > uint64_t(status.st_size))
        throw OvkException(ErrorKind::CantReadHeader);
    // The table is read in pieces up to its terminator and kept only that far:
    // a header field of 2^24 - 1 over a sparse file would otherwise ask for
    // 4 GB of zeros.
    constexpr uint64_t kPieceBytes = uint64_t(3) << 16;
    std::vector<uint8_t> table;
    // At most (2^24 - 1) * 256 / 3 entries: fits in 32 bits.
    const int32_t entries = int32_t(headerBytes / 3);
    int32_t index = 0;
    while (index < entries) {
        const uint64_t have = table.size();
        const uint64_t piece = std::min(kPieceBytes, headerBytes - have);
        table.resize(size_t(have + piece));
        if (ReadAt(mHandle, table.data() + have, size_t(piece), have) != int64_t(piece))
            throw OvkException(ErrorKind::CantReadHeader);
        while (index < entries && uint64_t(index) * 3 + 3 <= table.size() &&
               Le24(&table[size_t(index) * 3]) != 0)
            ++index;
        if (index < entries && uint64_t(index) * 3 + 3 <= table.size())
            break; // the terminator
    }
    mTable.reset(new uint8_t[table.size()]);
    std::copy(table.begin(), table.end(), mTable.get());
    mCount = index - 1;
}

uint32_t TOvk::GetOffset(int32_t iIndex) const
{
    if (!mTable || iIndex < 0 || iIndex >= mCount)
        return 0;
    return Le24(&mTable[size_t(iIndex) * 3]) * 256;
}

void TOvk::ReadEntry(std::string& oName, uint32_t& oSize, uint32_t& oDataOffset, int32_t iIndex)
{
    if (mHandle < 0)
        throw OvkException(ErrorKind::ArchiveNotOpened);
    oName.clear();
    oSize = 0;
    oDataOffset = 0;
    if (iIndex == 0)
        return;
    const uint32_t offset = GetOffset(iIndex);
    if (offset == 0)
        return;
    if (offset > kLastPosition)
        throw OvkException(ErrorKind::CantSeekEntry, {std::to_string(iIndex)});

    // Zero-filled, so that the size field of a page header cut short after its
    // length field reads as the bytes that are there.
    uint8_t pageHeader[kPageHeaderBytes] = {};
    const int64_t got = ReadAt(mHandle, pageHeader, sizeof pageHeader, offset);
    if (got < 4)
        throw OvkException(ErrorKind::CantReadPageHeader);
    const uint32_t headerLength = Le32(pageHeader);
    if (uint64_t(got) < headerLength)
        throw OvkException(ErrorKind::CantReadPageHeader);

    // The name ends at its NUL, or at the end of the bytes read.
    if (uint64_t(got) > kNameOffset) {
        const char* name = reinterpret_cast<const char*>(pageHeader + kNameOffset);
        oName.assign(name, ::strnlen(name, size_t(got) - kNameOffset));
    }
    oSize = Le32(pageHeader + 4);
    oDataOffset = offset + headerLength;
}

void TOvk::Close()
{
    if (mHandle >= 0) {
        ::close(mHandle);
        mHandle = -1;
    }
}

void TOvk::Clear()
{
    Close();
    mTable.reset();
    mFileName.clear();
    mCount = 0;
}
