#pragma once
// Ogg files page by page, for outputs whose serial numbers are drawn at random.
#include <cstdint>
#include <set>

#include "support/TestFiles.h"

// The file with every page's serial number and CRC set to zero; fails the
// test when the bytes are not a whole sequence of Ogg pages.
Bytes OggLessSerialAndCrc(const Bytes& iFile);
// The serial numbers of the file's pages.
std::set<uint32_t> OggSerials(const Bytes& iFile);
