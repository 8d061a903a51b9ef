#pragma once
// Decoded samples into the bytes of WAV frames: the decoders' samples
// converted and stored by the sample family, the frames put together in WAV
// order.
#include <cstddef>
#include <cstdint>

#include "riff/SampleValue.h"

// Puts iFrames frames of float samples (full scale +-1.0) into oPcm as
// samples of iType, one of the made types: iSample(frame, c) is the
// stream's channel c, which goes to WAV channel iWavChannel[c].
template <class Sample>
void PutFloatFrames(Sample iSample, size_t iFrames, uint32_t iChannels, const uint32_t* iWavChannel,
                    SampleType iType, uint8_t* oPcm)
{
    WithSampleType(iType, [&](auto iKnown) {
        constexpr SampleType kType = iKnown();
        const size_t frameBytes = kSampleBytes<kType> * iChannels;
        for (uint32_t c = 0; c < iChannels; ++c) {
            uint8_t* out = oPcm + kSampleBytes<kType> * iWavChannel[c];
            for (size_t f = 0; f < iFrames; ++f, out += frameBytes)
                WriteSample<kType>(out, UnitSample<kType>(iSample(f, c)));
        }
    });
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
