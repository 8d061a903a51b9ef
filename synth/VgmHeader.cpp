#include "synth/VgmHeader.h"

#include <algorithm>

#include "common/LittleEndian.h"
#include "synth/SynthLibraries.h"

namespace {

// The header's first fields (all little-endian, 32 bits):
//   0x00 "Vgm "   0x04 end of file - 4   0x08 version
//   0x18 total samples   0x1C loop offset, from 0x1C (0: no loop)   0x20 loop samples
constexpr size_t kHeaderBytes = 0x24;

// The first iCount bytes a gzip stream inflates to; false when it gives fewer.
bool Inflate(const uint8_t* iData, size_t iSize, uint8_t* oBytes, size_t iCount)
{
    const ZlibLibrary* zlib = Zlib();
    z_stream stream{};
    if (!zlib || zlib->inflateInit2_(&stream, 16 + MAX_WBITS, ZLIB_VERSION, int(sizeof stream)) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(iData);
    stream.avail_in = uInt(std::min<size_t>(iSize, 1u << 30));
    stream.next_out = oBytes;
    stream.avail_out = uInt(iCount);
    int result = Z_OK;
    while (stream.avail_out > 0 && result == Z_OK)
        result = zlib->inflate(&stream, Z_NO_FLUSH);
    const bool whole = stream.avail_out == 0;
    zlib->inflateEnd(&stream);
    return whole;
}

} // namespace

std::optional<VgmLength> ReadVgmLength(const uint8_t* iData, size_t iSize)
{
    uint8_t header[kHeaderBytes];
    if (iSize >= 2 && iData[0] == 0x1F && iData[1] == 0x8B) {
        if (!Inflate(iData, iSize, header, sizeof header))
            return std::nullopt;
    } else if (iSize >= sizeof header) {
        std::copy(iData, iData + sizeof header, header);
    } else {
        return std::nullopt;
    }
    if (header[0] != 'V' || header[1] != 'g' || header[2] != 'm' || header[3] != ' ')
        return std::nullopt;
    VgmLength length;
    length.mTotalSamples = Le32(header + 0x18);
    const uint32_t loopOffset = Le32(header + 0x1C);
    const uint32_t loopSamples = Le32(header + 0x20);
    if (loopOffset != 0 && loopSamples > 0 && loopSamples <= length.mTotalSamples)
        length.mLoopSamples = loopSamples;
    return length;
}
