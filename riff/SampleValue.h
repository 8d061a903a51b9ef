#pragma once
// The one family of sample conversions. Per type, inline and known at
// compile time so that inner loops keep them: a sample as stored (8-bit
// less 128, integers as they are, floats as they are) and back, and the
// coarse level the waveform view and the analyses read. Over a runtime
// SampleType: WithSampleType picks the type once for a whole loop, and the
// level functions below switch per sample.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/LittleEndian.h"
#include "riff/SampleType.h"

// What a sample of kType holds: int32_t for the integers, float, double.
template <SampleType kType>
using StoredSample =
    std::conditional_t<kType == SampleType::Float32, float,
                       std::conditional_t<kType == SampleType::Float64, double, int32_t>>;

template <SampleType kType>
constexpr bool kFloatSample = kType == SampleType::Float32 || kType == SampleType::Float64;

// Bytes of one sample.
template <SampleType kType>
constexpr uint32_t kSampleBytes = kType == SampleType::Unsigned8  ? 1
                                  : kType == SampleType::Signed16 ? 2
                                  : kType == SampleType::Signed24 ? 3
                                  : kType == SampleType::Float64  ? 8
                                                                  : 4;

// The least and greatest integer levels.
template <SampleType kType>
constexpr int32_t kSampleMin = kType == SampleType::Unsigned8  ? -128
                               : kType == SampleType::Signed16 ? -32768
                               : kType == SampleType::Signed24 ? -8388608
                                                               : INT32_MIN;
template <SampleType kType> constexpr int32_t kSampleMax = -(kSampleMin<kType> + 1);

// The sample at iIn as stored.
template <SampleType kType>
[[gnu::always_inline]] inline StoredSample<kType> ReadSample(const uint8_t* iIn)
{
    static_assert(kType != SampleType::Other);
    if constexpr (kType == SampleType::Unsigned8) {
        return int32_t(iIn[0]) - 128;
    } else if constexpr (kType == SampleType::Signed16) {
        return int16_t(Le16(iIn));
    } else if constexpr (kType == SampleType::Signed24) {
        return int32_t(Le24(iIn) << 8) >> 8; // the top byte's sign spread
    } else if constexpr (kType == SampleType::Signed32) {
        return int32_t(Le32(iIn));
    } else if constexpr (kType == SampleType::Float32) {
        const uint32_t bits = Le32(iIn);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    } else {
        const uint64_t bits = Le64(iIn);
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
}

// Stores iValue at oOut; an integer within the type's levels.
template <SampleType kType>
[[gnu::always_inline]] inline void WriteSample(uint8_t* oOut, StoredSample<kType> iValue)
{
    static_assert(kType != SampleType::Other);
    if constexpr (kType == SampleType::Unsigned8) {
        oOut[0] = uint8_t(iValue + 128);
    } else if constexpr (kType == SampleType::Signed16) {
        PutLe16(oOut, uint16_t(iValue));
    } else if constexpr (kType == SampleType::Signed24) {
        PutLe24(oOut, uint32_t(iValue));
    } else if constexpr (kType == SampleType::Signed32) {
        PutLe32(oOut, uint32_t(iValue));
    } else if constexpr (kType == SampleType::Float32) {
        uint32_t bits;
        std::memcpy(&bits, &iValue, 4);
        PutLe32(oOut, bits);
    } else {
        uint64_t bits;
        std::memcpy(&bits, &iValue, 8);
        PutLe64(oOut, bits);
    }
}

// The coarse level of the sample at iIn, as the waveform view and the
// analyses read it: 8-bit as stored (full scale 128), the others on the
// 16-bit scale (32768): 24- and 32-bit by their top 16 bits, floats times
// 32767 cut toward zero and clamped, NaN as 0.
template <SampleType kType> [[gnu::always_inline]] inline int32_t CoarseLevel(const uint8_t* iIn)
{
    if constexpr (kType == SampleType::Signed24) {
        return ReadSample<kType>(iIn) >> 8;
    } else if constexpr (kType == SampleType::Signed32) {
        return ReadSample<kType>(iIn) >> 16;
    } else if constexpr (kFloatSample<kType>) {
        const double scaled = double(ReadSample<kType>(iIn)) * 32767.0;
        if (!(scaled > -32768.0))
            return scaled < 0 ? -32768 : 0;
        return scaled < 32767.0 ? int32_t(scaled) : 32767;
    } else {
        return ReadSample<kType>(iIn);
    }
}

// The sample of kType for iLevel on the scale of floats (full scale 1.0):
// floats as they are (rounded to the type), integers at their full scale,
// clamped and rounded to nearest, halves to even (as Debian's decoders
// write PCM); NaN as 0.
template <SampleType kType>
[[gnu::always_inline]] inline StoredSample<kType> UnitSample(double iLevel)
{
    if constexpr (kFloatSample<kType>) {
        return StoredSample<kType>(iLevel);
    } else {
        const double scaled = iLevel * -double(kSampleMin<kType>);
        if (!(scaled > kSampleMin<kType>))
            return scaled < 0 ? kSampleMin<kType> : 0;
        return scaled < kSampleMax<kType> ? int32_t(std::lrint(scaled)) : kSampleMax<kType>;
    }
}

// The full scale of CoarseLevel.
constexpr int32_t CoarseFullScale(SampleType iType)
{
    return iType == SampleType::Unsigned8 ? 128 : 32768;
}

// Runs iWork(std::integral_constant<SampleType, type>{}) for iType, a known
// type; Other runs nothing and gives the result's default.
template <typename Work> auto WithSampleType(SampleType iType, Work&& iWork)
{
    using Result = decltype(iWork(std::integral_constant<SampleType, SampleType::Signed16>{}));
    switch (iType) {
#define BRELVO_SAMPLE_TYPE(type)                                                                   \
    case type: return iWork(std::integral_constant<SampleType, type>{});
        BRELVO_SAMPLE_TYPE(SampleType::Unsigned8)
        BRELVO_SAMPLE_TYPE(SampleType::Signed16)
        BRELVO_SAMPLE_TYPE(SampleType::Signed24)
        BRELVO_SAMPLE_TYPE(SampleType::Signed32)
        BRELVO_SAMPLE_TYPE(SampleType::Float32)
        BRELVO_SAMPLE_TYPE(SampleType::Float64)
#undef BRELVO_SAMPLE_TYPE
    case SampleType::Other: break;
    }
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

// The level of the sample at iIn as stored; 0 for Other.
inline double SampleLevel(SampleType iType, const uint8_t* iIn)
{
    return WithSampleType(iType, [iIn](auto iKnown) { return double(ReadSample<iKnown()>(iIn)); });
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
    WithSampleType(iType, [iLevel, oOut](auto iKnown) {
        constexpr SampleType kType = iKnown();
        if constexpr (kFloatSample<kType>) {
            WriteSample<kType>(oOut, StoredSample<kType>(iLevel));
        } else {
            const double rounded = std::round(iLevel);
            const double low = kSampleMin<kType>, high = kSampleMax<kType>;
            WriteSample<kType>(oOut, int32_t(int64_t(rounded < low    ? low
                                                     : rounded > high ? high
                                                                      : rounded)));
        }
    });
}
