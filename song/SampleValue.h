#pragma once
// One sample of each type as a number and back: the level as stored (8-bit
// less 128, integers as they are, floats as they are), its full scale, and
// the store of a computed level rounded to the type.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/LittleEndian.h"
#include "song/SampleType.h"

// The level of the sample at iIn; 0 for Other.
inline double SampleLevel(SampleType iType, const uint8_t* iIn)
{
    switch (iType) {
    case SampleType::Unsigned8: return double(int(iIn[0]) - 128);
    case SampleType::Signed16: return double(int16_t(Le16(iIn)));
    case SampleType::Signed24: return double(int32_t(Le24(iIn) << 8) >> 8);
    case SampleType::Signed32: return double(int32_t(Le32(iIn)));
    case SampleType::Float32: {
        const uint32_t bits = Le32(iIn);
        float value;
        std::memcpy(&value, &bits, 4);
        return double(value);
    }
    case SampleType::Float64: {
        const uint64_t bits = Le64(iIn);
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    case SampleType::Other: break;
    }
    return 0;
}

// The level of a full-scale sample: 128, 32768, 2^23, 2^31, or 1 for floats.
inline double SampleFullScale(SampleType iType)
{
    switch (iType) {
    case SampleType::Unsigned8: return 128;
    case SampleType::Signed16: return 32768;
    case SampleType::Signed24: return 8388608;
    case SampleType::Signed32: return 2147483648.0;
    case SampleType::Float32:
    case SampleType::Float64:
    case SampleType::Other: break;
    }
    return 1;
}

// Stores iLevel at oOut: integers rounded to the nearest (halves away from
// zero) and clamped to the type; floats rounded to the type.
inline void StoreSampleLevel(SampleType iType, double iLevel, uint8_t* oOut)
{
    const auto whole = [&](double iLow, double iHigh) {
        const double rounded = std::round(iLevel);
        return int64_t(rounded < iLow ? iLow : rounded > iHigh ? iHigh : rounded);
    };
    switch (iType) {
    case SampleType::Unsigned8: oOut[0] = uint8_t(whole(-128, 127) + 128); break;
    case SampleType::Signed16: PutLe16(oOut, uint16_t(whole(-32768, 32767))); break;
    case SampleType::Signed24: PutLe24(oOut, uint32_t(whole(-8388608, 8388607))); break;
    case SampleType::Signed32:
        PutLe32(oOut, uint32_t(whole(-2147483648.0, 2147483647.0)));
        break;
    case SampleType::Float32: {
        const float value = float(iLevel);
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        PutLe32(oOut, bits);
        break;
    }
    case SampleType::Float64: {
        uint64_t bits;
        std::memcpy(&bits, &iLevel, 8);
        PutLe64(oOut, bits);
        break;
    }
    case SampleType::Other: break;
    }
}
