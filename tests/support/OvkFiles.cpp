/*
 * Builds archives in memory for tests: a table of 24-bit pointers in units of 256 bytes, followed
 * by each entry's page header and data. Layout works out all positions once, and both OvkArchive
 * and OvkDataOffset rely on it, so the offsets a test asks for match the bytes it writes.
 * OvkHeader and OvkPageHeader take their numbers as given, which lets a test build inconsistent
 * parts as well.
 */
#include "support/OvkFiles.h"

#include <stdexcept>

namespace {

void PutLe24(Bytes& ioBytes, uint32_t iValue)
{
    for (int shift = 0; shift < 24; shift += 8)
        ioBytes.push_back(uint8_t(iValue >> shift));
}

// Rounds up to whole units: 82 entries need 85 * 3 = 255 bytes and fit in one, 83 need 258 and
// take two.
uint32_t HeaderUnits(size_t iEntryCount)
{
    // Length field, one pointer per entry, the end pointer and the terminator.
    return uint32_t(((iEntryCount + 3) * 3 + 255) / 256);
}

uint32_t PageBytes(const OvkEntry& iEntry)
{
    return uint32_t(16 + iEntry.mName.size() + 1);
}

// Offsets of the entries' page headers, and the end of the file, in bytes.
std::vector<uint32_t> Layout(const std::vector<OvkEntry>& iEntries)
{
    std::vector<uint32_t> offsets;
    uint32_t position = HeaderUnits(iEntries.size()) * 256;
    for (const OvkEntry& entry : iEntries) {
        offsets.push_back(position);
        position += PageBytes(entry) + uint32_t(entry.mData.size());
        // Moves up to the next multiple of 256, as a pointer can't express anything finer: 383
        // becomes 512, and 512 stays.
        position = (position + 255) / 256 * 256;
    }
    offsets.push_back(position);
    return offsets;
}

} // namespace

Bytes OvkHeader(uint32_t iUnits, const std::vector<uint32_t>& iPointers)
{
    Bytes header;
    PutLe24(header, iUnits);
    for (uint32_t pointer : iPointers)
        PutLe24(header, pointer);
    // Checked before the resize, which would otherwise cut off pointers silently.
    if (header.size() > size_t(iUnits) * 256)
        throw std::logic_error("pointer table longer than its header");
    // The zero fill also supplies the terminator after the last pointer.
    header.resize(size_t(iUnits) * 256, 0);
    return header;
}

Bytes OvkPageHeader(uint32_t iLength, uint32_t iSize, const std::string& iName)
{
    Bytes page;
    PutLe32(page, iLength);
    PutLe32(page, iSize);
    page.resize(16, 0);
    PutText(page, iName);
    // Only ever pads: a length smaller than the content is still written to the field, but cuts
    // nothing off.
    if (page.size() < iLength)
        page.resize(iLength, 0);
    return page;
}

Bytes OvkArchive(const std::vector<OvkEntry>& iEntries)
{
    const std::vector<uint32_t> offsets = Layout(iEntries);
    std::vector<uint32_t> pointers;
    for (uint32_t offset : offsets)
        pointers.push_back(offset / 256);
    Bytes archive = OvkHeader(HeaderUnits(iEntries.size()), pointers);
    for (size_t i = 0; i < iEntries.size(); ++i) {
        archive.resize(offsets[i], 0);
        const OvkEntry& entry = iEntries[i];
        Append(archive, OvkPageHeader(PageBytes(entry), uint32_t(entry.mData.size()),
                                      entry.mName + std::string(1, '\0')));
        Append(archive, entry.mData);
    }
    archive.resize(offsets.back(), 0);
    return archive;
}

uint32_t OvkDataOffset(const std::vector<OvkEntry>& iEntries, size_t iIndex)
{
    // iIndex must name an existing entry; Layout's extra last offset, the end of the file, has no
    // page header.
    return Layout(iEntries)[iIndex] + PageBytes(iEntries[iIndex]);
}
