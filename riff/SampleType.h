#pragma once
// What a song's samples are, from its format record: the kinds the fade,
// the waveform view and playback know.
#include <cstdint>

#include "riff/WaveFormat.h"

enum class SampleType {
    Unsigned8, // 8-bit PCM, 128 the silence
    Signed16,
    Signed24, // three bytes; fewer valid bits in the container count as 24
    Signed32,
    Float32, // IEEE float
    Float64,
    Other, // none of these: the fade refuses it
};

// The types of the PCM the program makes itself (a render, a lossy song's
// decode): 16- and 24-bit integers and 32-bit floats. A renderer or a
// decoder refuses any other.
constexpr SampleType kMadeSampleTypes[] = {SampleType::Signed16, SampleType::Signed24,
                                           SampleType::Float32};
constexpr bool IsMadeSampleType(SampleType iType)
{
    for (const SampleType made : kMadeSampleTypes)
        if (iType == made)
            return true;
    return false;
}

// The tag the samples follow: an extensible format's sub-format (PCM or
// float) when it has one of those, else the format's own tag.
uint16_t SampleTag(const WAVEFORMATEX& iFormat, const WaveFormatExtension* iExtension);

// The fade's reading of the samples. 8 and 16 bits are read as PCM whatever
// the tag; 24 and 32 bits as integers under the PCM tag; 32 and 64 bits as
// floats under the float tag.
SampleType FadeSampleType(const WAVEFORMATEX& iFormat, const WaveFormatExtension* iExtension);

// Bytes of one sample of the type; 0 for Other.
uint32_t SampleBytes(SampleType iType);

// The extension of an extensible format record of samples under iTag (PCM
// or float) with iValidBits of their container and the speakers of iMask.
WaveFormatExtension MakeExtension(uint16_t iTag, uint16_t iValidBits, uint32_t iMask);
