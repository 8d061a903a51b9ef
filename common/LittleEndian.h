#pragma once
// Reading and writing little-endian integers of the file formats (RIFF,
// the archive), byte by byte, so that alignment and host order never matter.
#include <cstdint>

inline uint16_t Le16(const uint8_t* iBytes)
{
    return uint16_t(iBytes[0] | iBytes[1] << 8);
}

inline uint32_t Le24(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]) << 16;
}

inline uint32_t Le32(const uint8_t* iBytes)
{
    return Le24(iBytes) | uint32_t(iBytes[3]) << 24;
}

inline uint64_t Le64(const uint8_t* iBytes)
{
    return uint64_t(Le32(iBytes)) | uint64_t(Le32(iBytes + 4)) << 32;
}

// Big-endian reads, for the coded formats' headers (FLAC, ID3, MPEG).
inline uint32_t Be24(const uint8_t* iBytes)
{
    return uint32_t(iBytes[0]) << 16 | uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[2]);
}

inline uint32_t Be32(const uint8_t* iBytes)
{
    return Be24(iBytes) << 8 | uint32_t(iBytes[3]);
}

inline void PutLe16(uint8_t* oBytes, uint16_t iValue)
{
    oBytes[0] = uint8_t(iValue);
    oBytes[1] = uint8_t(iValue >> 8);
}

inline void PutLe24(uint8_t* oBytes, uint32_t iValue)
{
    PutLe16(oBytes, uint16_t(iValue));
    oBytes[2] = uint8_t(iValue >> 16);
}

inline void PutLe32(uint8_t* oBytes, uint32_t iValue)
{
    PutLe24(oBytes, iValue);
    oBytes[3] = uint8_t(iValue >> 24);
}

inline void PutLe64(uint8_t* oBytes, uint64_t iValue)
{
    PutLe32(oBytes, uint32_t(iValue));
    PutLe32(oBytes + 4, uint32_t(iValue >> 32));
}
