/*
 * Works out from a WAV format record which kind of sample it holds, and builds the extension
 * record for the opposite direction. SampleTag first settles which tag counts, and FadeSampleType
 * then combines that tag with the bit width. MakeExtension writes the same fourteen tail bytes
 * that SampleTag compares, so a PCM or float extension made here is recognised when read back.
 */
#include "riff/SampleType.h"

#include <cstring>

namespace {

// The GUID of an extensible format's sub-format: the tag in its first two
// bytes, then these fourteen (KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT).
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

uint16_t SampleTag(const WAVEFORMATEX& iFormat, const WaveFormatExtension* iExtension)
{
    if (iFormat.wFormatTag != kTagExtensible || !iExtension)
        return iFormat.wFormatTag;
    // The tag is little-endian, so the bytes 03 00 give 3. The tail has to match as well, or an
    // unrelated GUID that starts with those bytes would pass as PCM or float.
    const uint16_t tag = uint16_t(iExtension->SubFormat[0] | iExtension->SubFormat[1] << 8);
    const bool known = std::memcmp(iExtension->SubFormat + 2, kSubFormatTail, 14) == 0;
    return known && (tag == kTagPcm || tag == kTagFloat) ? tag : iFormat.wFormatTag;
}

SampleType FadeSampleType(const WAVEFORMATEX& iFormat, const WaveFormatExtension* iExtension)
{
    const uint16_t tag = SampleTag(iFormat, iExtension);
    switch (iFormat.wBitsPerSample) {
    case 8: return SampleType::Unsigned8;
    case 16: return SampleType::Signed16;
    // An extensible record without a recognised sub-format keeps its own tag and ends as Other
    // here, while at 16 bits it would still be Signed16.
    case 24: return tag == kTagPcm ? SampleType::Signed24 : SampleType::Other;
    case 32:
        return tag == kTagPcm     ? SampleType::Signed32
               : tag == kTagFloat ? SampleType::Float32
                                  : SampleType::Other;
    case 64: return tag == kTagFloat ? SampleType::Float64 : SampleType::Other;
    }
    return SampleType::Other;
}

uint32_t SampleBytes(SampleType iType)
{
    switch (iType) {
    case SampleType::Unsigned8: return 1;
    case SampleType::Signed16: return 2;
    case SampleType::Signed24: return 3;
    case SampleType::Signed32:
    case SampleType::Float32: return 4;
    case SampleType::Float64: return 8;
    case SampleType::Other: break;
    }
    return 0;
}

WaveFormatExtension MakeExtension(uint16_t iTag, uint16_t iValidBits, uint32_t iMask)
{
    WaveFormatExtension extension{};
    extension.wValidBitsPerSample = iValidBits;
    extension.dwChannelMask = iMask;
    extension.SubFormat[0] = uint8_t(iTag);
    extension.SubFormat[1] = uint8_t(iTag >> 8);
    std::memcpy(extension.SubFormat + 2, kSubFormatTail, sizeof kSubFormatTail);
    return extension;
}
