/*
 * Walks the frames of an ID3v2 tag and collects its TXXX frames as UTF-8 key and value pairs.
 * ReadId3v2 checks the 10-byte header through Id3v2Bytes, then chooses whether the frames come
 * from memory or straight from the file; FrameBytes hides that choice from ReadFrames. ReadFrames
 * steps from header to header and hands each accepted TXXX body to ReadTxxx, which decodes its two
 * strings with ReadText. Frame positions count from the end of the tag header, not from the file's
 * start.
 */
#include "decode/Id3.h"

#include <cstring>
#include <vector>

#include "common/FileIo.h"
#include "common/LittleEndian.h"

namespace {

// The ID3v2 header:
//   0 "ID3"   3 major version (2, 3, 4)   4 revision   5 flags (0x80
//   unsynchronisation, 0x40 extended header, 0x10 footer)   6 size, 4 x 7 bits
// Frames of 2.3 and 2.4: 4-byte id, 4-byte size (2.4: 7 bits a byte), 2 flag
// bytes; of 2.2: 3-byte id, 3-byte size.
constexpr size_t kHeaderBytes = 10;
// An unsynchronised tag is read whole up to this size to undo it.
constexpr uint64_t kMaxUnsyncTagBytes = uint64_t(1) << 20;
// Up to this size the tag is loaded whole; a larger one is read frame by frame, unless the whole
// tag is unsynchronised.
constexpr uint64_t kWholeTagBytes = 64 * 1024;

// Each byte gives its low 7 bits, highest first: 00 00 02 01 is 2 * 128 + 1 = 257.
uint32_t SyncSafe(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0] & 0x7F) << 21 | uint32_t(iBytes[1] & 0x7F) << 14 |
           uint32_t(iBytes[2] & 0x7F) << 7 | uint32_t(iBytes[3] & 0x7F);
}

// Appends one code point in one to four bytes; 0xE9 becomes C3 A9.
void PutUtf8(std::string& ioText, uint32_t iCode)
{
    if (iCode < 0x80) {
        ioText += char(iCode);
    } else if (iCode < 0x800) {
        ioText += char(0xC0 | iCode >> 6);
        ioText += char(0x80 | (iCode & 0x3F));
    } else if (iCode < 0x10000) {
        ioText += char(0xE0 | iCode >> 12);
        ioText += char(0x80 | (iCode >> 6 & 0x3F));
        ioText += char(0x80 | (iCode & 0x3F));
    } else {
        ioText += char(0xF0 | iCode >> 18);
        ioText += char(0x80 | (iCode >> 12 & 0x3F));
        ioText += char(0x80 | (iCode >> 6 & 0x3F));
        ioText += char(0x80 | (iCode & 0x3F));
    }
}

// The text of iCount bytes in ID3 encoding iEncoding (0 Latin-1, 1 UTF-16
// with a byte-order mark, 2 UTF-16BE, 3 UTF-8) up to its terminator; iPos
// moves past the terminator.
std::string ReadText(const uint8_t* iData, size_t iCount, size_t& ioPos, uint8_t iEncoding)
{
    std::string text;
    if (iEncoding == 1 || iEncoding == 2) {
        bool bigEndian = iEncoding == 2;
        // Each string is checked for its own mark, since ReadText runs once for the key and once
        // for the value. Encoding 1 without a mark is read as little-endian.
        if (ioPos + 2 <= iCount && iEncoding == 1) {
            if (iData[ioPos] == 0xFE && iData[ioPos + 1] == 0xFF) {
                bigEndian = true;
                ioPos += 2;
            } else if (iData[ioPos] == 0xFF && iData[ioPos + 1] == 0xFE) {
                ioPos += 2;
            }
        }
        uint32_t high = 0;
        while (ioPos + 2 <= iCount) {
            const uint32_t unit = bigEndian ? uint32_t(iData[ioPos] << 8 | iData[ioPos + 1])
                                            : uint32_t(iData[ioPos + 1] << 8 | iData[ioPos]);
            ioPos += 2;
            if (unit == 0)
                return text;
            if (unit >= 0xD800 && unit < 0xDC00) {
                high = unit;
                continue;
            }
            if (unit >= 0xDC00 && unit < 0xE000) {
                // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. A low half with no high half before it becomes the replacement
                // character.
                PutUtf8(text, high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD);
                high = 0;
                continue;
            }
            PutUtf8(text, unit);
            high = 0;
        }
        // No terminator was found: the text runs to the end, and an odd last byte is dropped.
        ioPos = iCount;
        return text;
    }
    while (ioPos < iCount) {
        const uint8_t byte = iData[ioPos++];
        if (byte == 0)
            return text;
        // A Latin-1 byte is its own code point and needs recoding; UTF-8 bytes are copied as they
        // stand.
        if (iEncoding == 0)
            PutUtf8(text, byte);
        else
            text += char(byte);
    }
    return text;
}

// The body is an encoding byte, the key, its terminator and the value. One position runs through
// both reads, so a key without a terminator leaves the value empty.
void ReadTxxx(const uint8_t* iData, size_t iCount, TagList& ioTags)
{
    if (iCount < 1)
        return;
    const uint8_t encoding = iData[0];
    if (encoding > 3)
        return;
    size_t pos = 1;
    std::string key = ReadText(iData, iCount, pos, encoding);
    std::string value = ReadText(iData, iCount, pos, encoding);
    ioTags.emplace_back(std::move(key), std::move(value));
}

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
void Resync(std::vector<uint8_t>& ioData)
{
    size_t out = 0;
    // Works in place, as the write index never passes the read index. Only one zero goes after
    // each 0xFF: FF 00 00 becomes FF 00.
    for (size_t i = 0; i < ioData.size(); ++i) {
        ioData[out++] = ioData[i];
        if (ioData[i] == 0xFF && i + 1 < ioData.size() && ioData[i + 1] == 0)
            ++i;
    }
    ioData.resize(out);
}

// Where the frames read from: the file, or an unsynchronised tag in memory.
struct FrameBytes {
    int mFd = -1;
    // The file offset of position 0; not used when the bytes come from memory.
    uint64_t mBase = 0;
    const std::vector<uint8_t>* mMemory = nullptr;
    uint64_t mSize = 0;

    bool Read(uint64_t iPos, uint8_t* oData, size_t iCount) const
    {
        // Comparing with what is left, rather than adding the two, can't overflow.
        if (iPos > mSize || iCount > mSize - iPos)
            return false;
        if (iCount == 0)
            return true;
        if (mMemory) {
            std::memcpy(oData, mMemory->data() + iPos, iCount);
            return true;
        }
        return ReadFullAt(mFd, mBase + iPos, oData, iCount) == iCount;
    }
};

void ReadFrames(const FrameBytes& iBytes, uint8_t iVersion, uint64_t iPos, TagList& ioTags)
{
    const size_t idBytes = iVersion == 2 ? 3 : 4;
    const size_t headerBytes = iVersion == 2 ? 6 : 10;
    uint8_t header[10];
    std::vector<uint8_t> data;
    while (iBytes.Read(iPos, header, headerBytes)) {
        if (header[0] == 0) // padding
            return;
        const uint32_t size = iVersion == 2   ? Be24(header + 3)
                              : iVersion == 4 ? SyncSafe(header + 4)
                                              : Be32(header + 4);
        const uint64_t dataPos = iPos + headerBytes;
        // A frame that claims more than the tag still holds ends the walk; the tags found before
        // it stay.
        if (size > iBytes.mSize - std::min(iBytes.mSize, dataPos))
            return;
        // Moved on before the checks below, so that each continue lands on the next frame header.
        iPos = dataPos + size;
        const bool txxx = std::memcmp(header, iVersion == 2 ? "TXX" : "TXXX", idBytes) == 0;
        if (!txxx || size > kMaxId3FrameBytes)
            continue;
        // Compressed or encrypted frames are passed over.
        size_t skip = 0;
        if (iVersion == 3) {
            if (header[9] & 0xC0)
                continue;
            skip = header[9] & 0x20 ? 1 : 0;
        } else if (iVersion == 4) {
            if (header[9] & 0x0C)
                continue;
            // In 2.4 a group byte and a 4-byte data length may stand before the body; both count
            // in the frame's size.
            skip = (header[9] & 0x40 ? 1 : 0) + (header[9] & 0x01 ? 4 : 0);
        }
        data.resize(size);
        if (!iBytes.Read(dataPos, data.data(), size) || skip > size)
            return;
        data.erase(data.begin(), data.begin() + std::ptrdiff_t(skip));
        if (iVersion == 4 && (header[9] & 0x02))
            Resync(data);
        ReadTxxx(data.data(), data.size(), ioTags);
    }
}

} // namespace

uint64_t Id3v2Bytes(const uint8_t* iHeader)
{
    // A size byte with its top bit set is not a 7-bit one, so the header is refused.
    if (std::memcmp(iHeader, "ID3", 3) != 0 || iHeader[3] < 2 || iHeader[3] > 4 ||
        iHeader[4] == 0xFF || (iHeader[6] | iHeader[7] | iHeader[8] | iHeader[9]) & 0x80)
        return 0;
    const bool footer = iHeader[3] == 4 && (iHeader[5] & 0x10);
    // The size field leaves out header and footer: 257 means 267 bytes, or 277 with a footer.
    return kHeaderBytes + SyncSafe(iHeader + 6) + (footer ? kHeaderBytes : 0);
}

Id3Tag ReadId3v2(int iFd, uint64_t iSize)
{
    Id3Tag tag;
    uint8_t header[kHeaderBytes];
    if (ReadFullAt(iFd, 0, header, kHeaderBytes) != kHeaderBytes)
        return tag;
    const uint64_t bytes = Id3v2Bytes(header);
    if (bytes == 0)
        return tag;
    tag.mEnd = std::min(bytes, iSize);
    const uint8_t version = header[3];
    const uint8_t flags = header[5];
    // The masks pick the undefined bits: 2.4 defines the upper four flags, 2.3 the upper three,
    // 2.2 the upper two.
    tag.mOddFlags = (flags & (version == 4 ? 0x0F : version == 3 ? 0x1F : 0x3F)) != 0;
    FrameBytes frames{iFd, kHeaderBytes, nullptr, std::min<uint64_t>(SyncSafe(header + 6),
                                                                     iSize - kHeaderBytes)};
    std::vector<uint8_t> whole;
    // 2.4 unsynchronises frame by frame; 2.2 and 2.3 the whole tag. A tag
    // of a usual size is read in one go.
    const bool unsync = (flags & 0x80) && version != 4;
    if (unsync || frames.mSize <= kWholeTagBytes) {
        whole.resize(size_t(std::min(frames.mSize, kMaxUnsyncTagBytes)));
        whole.resize(ReadFullAt(iFd, kHeaderBytes, whole.data(), whole.size()));
        if (unsync)
            Resync(whole);
        frames.mMemory = &whole;
        // Taken after the short read and Resync have shrunk the buffer, so the frame bounds match
        // the bytes really held.
        frames.mSize = whole.size();
    }
    uint64_t pos = 0;
    if ((flags & 0x40) && version >= 3) {
        uint8_t extended[4];
        if (!frames.Read(0, extended, 4))
            return tag;
        // The extended header's size counts its own four bytes in 2.4 but not in 2.3, hence the
        // added 4.
        pos = version == 4 ? SyncSafe(extended) : 4 + uint64_t(Be32(extended));
    }
    ReadFrames(frames, version, pos, tag.mTxxx);
    return tag;
}
