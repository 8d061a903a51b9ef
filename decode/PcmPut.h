#pragma once
// Decoded samples into the bytes of WAV frames: the decoders' float samples
// rounded to the PCM widths, stored as the sample family stores them, and
// the frames put together in WAV order.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "decode/Decoder.h"
#include "song/SampleValue.h"

// Full scale is +-1.0; rounded to nearest and clamped, as Debian's decoders
// write 16-bit WAV.
inline int16_t F32ToS16(float iSample)
{
    const long value = std::lrintf(iSample * 32768.0f);
    return int16_t(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}
inline int32_t F32ToS24(float iSample)
{
    const long value = std::lrint(double(iSample) * 8388608.0);
    return int32_t(value > 8388607 ? 8388607 : value < -8388608 ? -8388608 : value);
}

// Puts iFrames frames of float samples into oPcm at the width of iBits:
// iSample(frame, c) is the stream's channel c, which goes to WAV channel
// iWavChannel[c].
template <class Sample>
void PutFloatFrames(Sample iSample, size_t iFrames, uint32_t iChannels,
                    const uint32_t* iWavChannel, LossyBits iBits, uint8_t* oPcm)
{
    const size_t width = iBits == LossyBits::Int16 ? 2 : iBits == LossyBits::Int24 ? 3 : 4;
    const size_t frameBytes = width * iChannels;
    for (uint32_t c = 0; c < iChannels; ++c) {
        uint8_t* out = oPcm + width * iWavChannel[c];
        for (size_t f = 0; f < iFrames; ++f, out += frameBytes) {
            const float sample = iSample(f, c);
            switch (iBits) {
            case LossyBits::Int16: WriteSample<SampleType::Signed16>(out, F32ToS16(sample)); break;
            case LossyBits::Int24: WriteSample<SampleType::Signed24>(out, F32ToS24(sample)); break;
            case LossyBits::Float32: WriteSample<SampleType::Float32>(out, sample); break;
            }
        }
    }
}

// Puts iFrames frames of iBits-bit integer samples, one plane per channel
// (already in WAV order), into oPcm: in whole bytes, shifted up to the top
// of the container, 8 bits and fewer unsigned as WAV has them.
inline void PutIntFrames(const int32_t* const* iPlanes, size_t iFrames, uint32_t iChannels,
                         uint32_t iBits, uint8_t* oPcm)
{
    const uint32_t width = (iBits + 7) / 8;
    const uint32_t shift = width * 8 - iBits;
    const size_t frameBytes = size_t(width) * iChannels;
    for (uint32_t c = 0; c < iChannels; ++c) {
        const int32_t* plane = iPlanes[c];
        uint8_t* out = oPcm + size_t(width) * c;
        for (size_t f = 0; f < iFrames; ++f, out += frameBytes) {
            const auto value = int32_t(uint32_t(plane[f]) << shift);
            switch (width) {
            case 1: WriteSample<SampleType::Unsigned8>(out, value); break;
            case 2: WriteSample<SampleType::Signed16>(out, value); break;
            case 3: WriteSample<SampleType::Signed24>(out, value); break;
            default: WriteSample<SampleType::Signed32>(out, value); break;
            }
        }
    }
}
