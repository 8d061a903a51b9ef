#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestFiles.h"

// An archive header of iUnits * 256 bytes: the length field (entry 0), then
// iPointers as entries 1, 2, ... (offsets / 256), zeros after them.
Bytes OvkHeader(uint32_t iUnits, const std::vector<uint32_t>& iPointers);

// A page header: length field iLength, size field iSize, 8 zero bytes, the
// name bytes as given (add the NUL yourself), zeros up to iLength.
Bytes OvkPageHeader(uint32_t iLength, uint32_t iSize, const std::string& iName);

struct OvkEntry {
    std::string mName; // stored bytes, Shift-JIS
    Bytes mData;
};

// A well-formed archive: the header, then each entry at a 256-byte boundary
// as a page header (name, NUL, length 16 + name + 1) followed by its data; the
// table ends with a pointer to the end of the file and a 0.
Bytes OvkArchive(const std::vector<OvkEntry>& iEntries);

// Where OvkArchive puts the data of entry iIndex (0-based in iEntries).
uint32_t OvkDataOffset(const std::vector<OvkEntry>& iEntries, size_t iIndex);
