#include "render/FadeKernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/FadeKernelAvx512.h"
#include "riff/SampleValue.h"

static_assert(LDBL_MANT_DIG == 64, "the fade needs the 80-bit extended long double");

// The vector bodies are always inlined into the function built for each
// unit, so no vector crosses a call.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// Cuts an extended value toward zero. A plain cast switches the x87 rounding
// mode twice per sample; SSE3's fisttp cuts without the switch.
const bool kHasFisttp = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse3") != 0;
}();

// For |iValue| < 2^63.
int64_t TruncateTowardZero(long double iValue)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kHasFisttp) {
        int64_t value;
        asm("fisttpll %0" : "=m"(value) : "t"(iValue) : "st");
        return value;
    }
#endif
    return static_cast<int64_t>(iValue);
}

// Vectors of kWidth lanes, kWidth doubles filling the unit's register.
template <size_t kWidth> struct Lanes {
    typedef double Double __attribute__((vector_size(8 * kWidth)));
    typedef float Float __attribute__((vector_size(4 * kWidth)));
    typedef int64_t Int64 __attribute__((vector_size(8 * kWidth)));
    typedef int32_t Int32 __attribute__((vector_size(4 * kWidth)));
    typedef int16_t Int16 __attribute__((vector_size(2 * kWidth)));
    typedef uint8_t UInt8 __attribute__((vector_size(kWidth)));
};

// The runs go in spans of kSpan values; a span with a doubtful lane has
// those lanes redone in extended precision.
constexpr size_t kSpan = 64;

constexpr int64_t kExponentBits = 0x7FF0000000000000;
constexpr int64_t kSignBit = INT64_MIN;

// Round to nearest of |x| < 2^51 by the adding and taking away of 1.5 * 2^52.
constexpr double kRoundingShift = 6755399441055744.0;

// A double product of an integer of at most 32 bits and a gain of at most
// 1 + 2^-52 is within 2^-22 of the exact product, whose extended rounding
// is within 2^-33 of it: a product farther than this from every integer is
// cut to the same integer in either precision.
constexpr double kNearInteger = 0x1p-20;

// The tests give each lane a margin, at most 0 where the lane is in doubt;
// minima are cheap on every unit, compares turned into masks are not.
template <typename tDouble> [[gnu::always_inline]] inline tDouble Minimum(tDouble iA, tDouble iB)
{
    return iA < iB ? iA : iB;
}
template <typename tDouble> [[gnu::always_inline]] inline tDouble Maximum(tDouble iA, tDouble iB)
{
    return iA > iB ? iA : iB;
}
template <typename tDouble> [[gnu::always_inline]] inline tDouble Size(tDouble iValue)
{
    typedef typename Lanes<sizeof(tDouble) / sizeof(double)>::Int64 Int64;
    return (tDouble)((Int64)iValue & ~kSignBit);
}
// The least lane folded in halves: a few vector steps, not a test a lane.
template <typename tDouble> [[gnu::always_inline]] inline bool AnyDoubt(tDouble iMargins)
{
    constexpr size_t kWidth = sizeof(tDouble) / sizeof(double);
    tDouble& v = iMargins;
    if constexpr (kWidth == 8) {
        v = Minimum(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3));
        v = Minimum(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5));
        v = Minimum(v, __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6));
    } else if constexpr (kWidth == 4) {
        v = Minimum(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
        v = Minimum(v, __builtin_shufflevector(v, v, 1, 0, 3, 2));
    } else {
        v = Minimum(v, __builtin_shufflevector(v, v, 1, 0));
    }
    return !(v[0] > 0);
}

// The first half's lanes, each twice: the gains of frames for their pairs of samples.
template <typename tDouble> [[gnu::always_inline]] inline tDouble FirstHalfTwice(tDouble iValues)
{
    constexpr size_t kWidth = sizeof(tDouble) / sizeof(double);
    if constexpr (kWidth == 8)
        return __builtin_shufflevector(iValues, iValues, 0, 0, 1, 1, 2, 2, 3, 3);
    else if constexpr (kWidth == 4)
        return __builtin_shufflevector(iValues, iValues, 0, 0, 1, 1);
    else
        return __builtin_shufflevector(iValues, iValues, 0, 0);
}

// A gain that is a power of two, 2^-m, has k within one of F / 2^m (F the
// fade's frames, 1 / step); those few gains are redone.
[[gnu::always_inline]] inline void RedoPowersOfTwo(uint32_t iK, double iStep, double* oGains,
                                                   size_t iCount)
{
    const double first = double(iK);
    const double last = double(iK - iCount + 1);
    for (double center = std::nearbyint(1 / iStep); center >= 1;
         center = std::nearbyint(center / 2)) {
        if (center - 2 > first)
            continue;
        if (center + 2 < last)
            break;
        for (double k = std::max(center - 2, last); k <= std::min(center + 2, first); ++k)
            oGains[size_t(first - k)] = FadeGain(uint32_t(k), iStep);
    }
}

// The double product q of k and the step is the extended product stored as
// a double unless the exact product lies within an extended step of a
// midpoint between q and a neighbour, where the two roundings may part, or q
// is a power of two, whose lower neighbour is nearer.
template <size_t kWidth>
[[gnu::always_inline]] inline void GainsBody(uint32_t iK, double iStep, double* oGains,
                                             size_t iCount)
{
    typedef typename Lanes<kWidth>::Double Double;
    typedef typename Lanes<kWidth>::Int64 Int64;
    // The step's high 21 bits times any k of 32 bits is exact, so the error
    // of q is (k * high - q) + k * low, to far better than an extended step.
    uint64_t stepBits;
    std::memcpy(&stepBits, &iStep, 8);
    stepBits &= ~((uint64_t(1) << 32) - 1);
    double high;
    std::memcpy(&high, &stepBits, 8);
    const double low = iStep - high;
    Double k;
    for (size_t j = 0; j < kWidth; ++j)
        k[j] = double(iK - j);

    size_t i = 0;
    for (; i + kSpan <= iCount; i += kSpan) {
        Double margins[kSpan / kWidth];
        Double least = Double{} + 1.0;
        for (size_t group = 0; group < kSpan / kWidth; ++group, k -= double(kWidth)) {
            const Double q = k * iStep;
            const Double error = (k * high - q) + k * low;
            const Int64 qBits = (Int64)q;
            const Double ulp = (Double)(qBits & kExponentBits) * 0x1p-52;
            const Double fromMidpoint = Size(Size(error) - 0.5 * ulp);
            const Double margin = fromMidpoint - ulp * 0x1p-11;
            margins[group] = margin;
            least = Minimum(least, margin);
            std::memcpy(oGains + i + group * kWidth, &q, sizeof q);
        }
        if (!AnyDoubt(least))
            continue;
        for (size_t group = 0; group < kSpan / kWidth; ++group)
            for (size_t j = 0; j < kWidth; ++j)
                if (!(margins[group][j] > 0)) {
                    const size_t index = i + group * kWidth + j;
                    oGains[index] = FadeGain(uint32_t(iK - index), iStep);
                }
    }
    for (; i < iCount; ++i)
        oGains[i] = FadeGain(uint32_t(iK - i), iStep);
    RedoPowersOfTwo(iK, iStep, oGains, iCount);
}

// One integer sample faded in extended precision.
template <SampleType kType>
[[gnu::always_inline]] inline void FadeOneSample(const uint8_t* iIn, double iGain, uint8_t* oOut)
{
    WriteSample<kType>(
        oOut, FadeInteger(ReadSample<kType>(iIn), iGain, kSampleMin<kType>, kSampleMax<kType>));
}

// A group of samples as they lie in the bytes (x86 is little-endian, as the
// files are).
template <size_t kWidth, SampleType kType>
[[gnu::always_inline]] inline typename Lanes<kWidth>::Int32 ReadGroup(const uint8_t* iIn)
{
    typename Lanes<kWidth>::Int32 samples;
    if constexpr (kType == SampleType::Unsigned8) {
        typename Lanes<kWidth>::UInt8 bytes;
        std::memcpy(&bytes, iIn, sizeof bytes);
        // By way of 16 bits: the direct widening is done a byte at a time.
        const auto words = __builtin_convertvector(bytes, typename Lanes<kWidth>::Int16);
        samples = __builtin_convertvector(words, typename Lanes<kWidth>::Int32) - 128;
    } else if constexpr (kType == SampleType::Signed16) {
        typename Lanes<kWidth>::Int16 words;
        std::memcpy(&words, iIn, sizeof words);
        samples = __builtin_convertvector(words, typename Lanes<kWidth>::Int32);
    } else if constexpr (kType == SampleType::Signed24) {
        for (size_t j = 0; j < kWidth; ++j)
            samples[j] = ReadSample<kType>(iIn + 3 * j);
    } else {
        std::memcpy(&samples, iIn, sizeof samples);
    }
    return samples;
}

template <size_t kWidth, SampleType kType>
[[gnu::always_inline]] inline void WriteGroup(uint8_t* oOut, typename Lanes<kWidth>::Int32 iSamples)
{
    if constexpr (kType == SampleType::Unsigned8) {
        const auto bytes = __builtin_convertvector(iSamples + 128, typename Lanes<kWidth>::UInt8);
        std::memcpy(oOut, &bytes, sizeof bytes);
    } else if constexpr (kType == SampleType::Signed16) {
        const auto words = __builtin_convertvector(iSamples, typename Lanes<kWidth>::Int16);
        std::memcpy(oOut, &words, sizeof words);
    } else if constexpr (kType == SampleType::Signed24) {
        for (size_t j = 0; j < kWidth; ++j)
            WriteSample<kType>(oOut + 3 * j, iSamples[j]);
    } else {
        std::memcpy(oOut, &iSamples, sizeof iSamples);
    }
}

// iCount samples faded by their gains: one gain a sample, or with kPairs
// one a pair (the frames of a stereo song). The double product, cut by the
// vector unit, is the extended product cut unless it lies near an integer;
// a zero sample's product is exactly zero. The clamp cannot bite on that
// path: the gain is at most 1 + 2^-52, so the cut product is at most the
// sample's size.
template <size_t kWidth, SampleType kType, bool kPairs, size_t kSpanSize = kSpan>
[[gnu::always_inline]] inline void SamplesBody(const uint8_t* iIn, const double* iGains,
                                               uint8_t* oOut, size_t iCount)
{
    typedef typename Lanes<kWidth>::Double Double;
    typedef typename Lanes<kWidth>::Int32 Int32;
    constexpr size_t kBytes = kSampleBytes<kType>;
    auto fadeOne = [&](size_t iIndex) {
        FadeOneSample<kType>(iIn + iIndex * kBytes, iGains[kPairs ? iIndex / 2 : iIndex],
                             oOut + iIndex * kBytes);
    };
    size_t i = 0;
    for (; i + kSpanSize <= iCount; i += kSpanSize) {
        Double least = Double{} + 1.0;
        for (size_t at = i; at < i + kSpanSize; at += kWidth) {
            Double gains;
            std::memcpy(&gains, iGains + (kPairs ? at / 2 : at), sizeof gains);
            if constexpr (kPairs)
                gains = FirstHalfTwice(gains);
            const Double sample =
                __builtin_convertvector(ReadGroup<kWidth, kType>(iIn + at * kBytes), Double);
            const Double product = sample * gains;
            const Double nearest = (product + kRoundingShift) - kRoundingShift;
            // A zero sample (the only one below 1 in size) gets a margin of 1.
            const Double margin =
                Maximum(Size(product - nearest) - kNearInteger, 1.0 - sample * sample);
            least = Minimum(least, margin);
            WriteGroup<kWidth, kType>(oOut + at * kBytes, __builtin_convertvector(product, Int32));
        }
        if (!AnyDoubt(least))
            continue;
        // Rare: the span's samples tested one at a time, the doubtful redone.
        for (size_t index = i; index < i + kSpanSize; ++index) {
            const double sample = ReadSample<kType>(iIn + index * kBytes);
            const double product = sample * iGains[kPairs ? index / 2 : index];
            const double nearest = (product + kRoundingShift) - kRoundingShift;
            if (sample != 0 && !(std::fabs(product - nearest) > kNearInteger))
                fadeOne(index);
        }
    }
    for (; i < iCount; ++i)
        fadeOne(i);
}

// A float vector with its sign bits cleared.
template <typename tFloat> [[gnu::always_inline]] inline tFloat SizeOfFloats(tFloat iValue)
{
    typedef typename Lanes<sizeof(tFloat) / sizeof(float)>::Int32 Int32;
    return (tFloat)((Int32)iValue & INT32_MAX);
}

// The two halves of a vector of 2 kWidth floats, widened to doubles.
template <size_t kWidth>
[[gnu::always_inline]] inline void Halves(typename Lanes<2 * kWidth>::Float iFloats,
                                          typename Lanes<kWidth>::Double& oLow,
                                          typename Lanes<kWidth>::Double& oHigh)
{
    typedef typename Lanes<kWidth>::Double Double;
    const auto& v = iFloats;
    if constexpr (kWidth == 8) {
        oLow =
            __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), Double);
        oHigh = __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15),
                                        Double);
    } else if constexpr (kWidth == 4) {
        oLow = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Double);
        oHigh = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Double);
    } else {
        oLow = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), Double);
        oHigh = __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), Double);
    }
}

template <size_t kWidth>
[[gnu::always_inline]] inline bool AnyFloatDoubt(typename Lanes<2 * kWidth>::Float iMargins)
{
    typename Lanes<kWidth>::Double low, high;
    Halves<kWidth>(iMargins, low, high);
    return AnyDoubt(Minimum(low, high));
}

// 2 kWidth float gains: each of 2 kWidth doubles, or with kPairs each of
// kWidth doubles twice.
template <size_t kWidth, bool kPairs>
[[gnu::always_inline]] inline typename Lanes<2 * kWidth>::Float FloatGains(const double* iGains)
{
    typedef typename Lanes<kWidth>::Double Double;
    typedef typename Lanes<kWidth>::Float Half;
    Double low, high;
    std::memcpy(&low, iGains, sizeof low);
    const Half a = __builtin_convertvector(low, Half);
    if constexpr (kPairs) {
        if constexpr (kWidth == 8)
            return __builtin_shufflevector(a, a, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        else if constexpr (kWidth == 4)
            return __builtin_shufflevector(a, a, 0, 0, 1, 1, 2, 2, 3, 3);
        else
            return __builtin_shufflevector(a, a, 0, 0, 1, 1);
    } else {
        std::memcpy(&high, iGains + kWidth, sizeof high);
        const Half b = __builtin_convertvector(high, Half);
        if constexpr (kWidth == 8)
            return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                           15);
        else if constexpr (kWidth == 4)
            return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
        else
            return __builtin_shufflevector(a, b, 0, 1, 2, 3);
    }
}

// 8-bit samples go in single precision, twice as many a vector. The exact
// product of an 8-bit sample and a gain has at most 61 bits, so the
// extended product is exact; the float product is within 2^-17 of it. A
// group with a product within 2^-16 of a non-zero integer is redone in
// double precision, as above; a product below 1/4 in size cuts to 0 in
// every precision. (For 16 bits the float product strays too far: so many
// groups would be redone that double precision throughout is faster.)
template <size_t kWidth, SampleType kType, bool kPairs>
[[gnu::always_inline]] inline void FloatSamplesBody(const uint8_t* iIn, const double* iGains,
                                                    uint8_t* oOut, size_t iCount)
{
    constexpr size_t kFloats = 2 * kWidth;
    typedef typename Lanes<kFloats>::Float Float;
    typedef typename Lanes<kFloats>::Int32 Int32;
    constexpr size_t kBytes = kSampleBytes<kType>;
    static_assert(kType == SampleType::Unsigned8);
    constexpr float kNear = 0x1p-16f;
    // Round to nearest of |x| < 2^22 by the adding and taking away of 1.5 * 2^23.
    constexpr float kShift = 12582912.0f;
    auto gainsAt = [&](size_t iAt) { return iGains + (kPairs ? iAt / 2 : iAt); };
    size_t i = 0;
    for (; i + kSpan <= iCount; i += kSpan) {
        Float margins[kSpan / kFloats];
        Float least = Float{} + 1.0f;
        for (size_t group = 0; group < kSpan / kFloats; ++group) {
            const size_t at = i + group * kFloats;
            const Float gains = FloatGains<kWidth, kPairs>(gainsAt(at));
            const Float sample =
                __builtin_convertvector(ReadGroup<kFloats, kType>(iIn + at * kBytes), Float);
            const Float product = sample * gains;
            const Float nearest = (product + kShift) - kShift;
            const Float margin =
                Maximum(SizeOfFloats(product - nearest) - kNear, 0.25f - SizeOfFloats(product));
            margins[group] = margin;
            least = Minimum(least, margin);
            WriteGroup<kFloats, kType>(oOut + at * kBytes, __builtin_convertvector(product, Int32));
        }
        if (!AnyFloatDoubt<kWidth>(least))
            continue;
        for (size_t group = 0; group < kSpan / kFloats; ++group)
            if (AnyFloatDoubt<kWidth>(margins[group])) {
                const size_t at = i + group * kFloats;
                SamplesBody<kWidth, kType, kPairs, kFloats>(iIn + at * kBytes, gainsAt(at),
                                                            oOut + at * kBytes, kFloats);
            }
    }
    SamplesBody<kWidth, kType, kPairs>(iIn + i * kBytes, gainsAt(i), oOut + i * kBytes, iCount - i);
}

template <size_t kWidth>
[[gnu::always_inline]] inline void FramesBody(SampleType iType, bool iPairs, const uint8_t* iIn,
                                              const double* iGains, uint8_t* oOut, size_t iCount)
{
    switch (iType) {
#define BRELVO_FADE_RUN(body, type)                                                                \
    case type:                                                                                     \
        if (iPairs)                                                                                \
            body<kWidth, type, true>(iIn, iGains, oOut, iCount);                                   \
        else                                                                                       \
            body<kWidth, type, false>(iIn, iGains, oOut, iCount);                                  \
        break;
        BRELVO_FADE_RUN(FloatSamplesBody, SampleType::Unsigned8)
        BRELVO_FADE_RUN(SamplesBody, SampleType::Signed16)
        BRELVO_FADE_RUN(SamplesBody, SampleType::Signed24)
        BRELVO_FADE_RUN(SamplesBody, SampleType::Signed32)
#undef BRELVO_FADE_RUN
    default: break;
    }
}

// The bodies built for each unit; the widest the processor has is taken.
struct TFadeUnit {
    FadeUnit mUnit;
    const char* mName;
    void (*mGains)(uint32_t, double, double*, size_t);
    void (*mSamples)(SampleType, bool, const uint8_t*, const double*, uint8_t*, size_t);
    // 8-bit (true) or 16-bit samples with the gains also in fixed point,
    // where the unit has it.
    void (*mKeptSamples)(bool, const uint8_t*, uint32_t, double, const uint16_t*, const uint16_t*,
                         uint8_t*, size_t, bool) = nullptr;
};

#if defined(__x86_64__) || defined(__i386__)
#define BRELVO_UNIT(name, isa, width)                                                              \
    __attribute__((target(isa))) void name##Gains(uint32_t iK, double iStep, double* oGains,       \
                                                  size_t iCount)                                   \
    {                                                                                              \
        GainsBody<width>(iK, iStep, oGains, iCount);                                               \
    }                                                                                              \
    __attribute__((target(isa))) void name##Samples(SampleType iType, bool iPairs,                 \
                                                    const uint8_t* iIn, const double* iGains,      \
                                                    uint8_t* oOut, size_t iCount)                  \
    {                                                                                              \
        FramesBody<width>(iType, iPairs, iIn, iGains, oOut, iCount);                               \
    }
BRELVO_UNIT(Avx512Generic, "avx512f,avx512bw,avx512dq,avx512vl,fma", 8)

BRELVO_UNIT(Avx2, "avx2,fma", 4)
#undef BRELVO_UNIT
#endif

void BaseGains(uint32_t iK, double iStep, double* oGains, size_t iCount)
{
    GainsBody<2>(iK, iStep, oGains, iCount);
}
void BaseSamples(SampleType iType, bool iPairs, const uint8_t* iIn, const double* iGains,
                 uint8_t* oOut, size_t iCount)
{
    FramesBody<2>(iType, iPairs, iIn, iGains, oOut, iCount);
}

// The units this processor has, widest first.
std::vector<TFadeUnit> Units()
{
    std::vector<TFadeUnit> units;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        units.push_back(
            {FadeUnit::Avx512, "avx512", Avx512GenericGains, Avx512GenericSamples, FadeKeptAvx512});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        units.push_back({FadeUnit::Avx2, "avx2", Avx2Gains, Avx2Samples});
#endif
    units.push_back({FadeUnit::Base, "base", BaseGains, BaseSamples});
    return units;
}

// The runs of iUnit; a unit the processor lacks runs as the base one.
const TFadeUnit& Unit(FadeUnit iUnit)
{
    static const std::vector<TFadeUnit> units = Units();
    for (const TFadeUnit& unit : units)
        if (unit.mUnit == iUnit)
            return unit;
    return units.back();
}

// Frames go through the vector runs in pieces of at most this many.
constexpr uint32_t kPieceFrames = 1024;

} // namespace

int32_t FadeInteger(int32_t iSample, double iGain, int32_t iMin, int32_t iMax)
{
    const int64_t value = TruncateTowardZero(static_cast<long double>(iSample) * iGain);
    return int32_t(std::clamp<int64_t>(value, iMin, iMax));
}

void FadeOneKept(bool iEightBit, const uint8_t* iIn, uint32_t iK, double iStep, uint8_t* oOut)
{
    if (iEightBit)
        FadeOneSample<SampleType::Unsigned8>(iIn, FadeGain(iK, iStep), oOut);
    else
        FadeOneSample<SampleType::Signed16>(iIn, FadeGain(iK, iStep), oOut);
}

std::vector<FadeUnit> FadeUnits()
{
    std::vector<FadeUnit> units;
    for (const TFadeUnit& unit : Units())
        units.push_back(unit.mUnit);
    return units;
}

FadeUnit WidestFadeUnit()
{
    static const FadeUnit widest = FadeUnits().front();
    return widest;
}

const char* FadeUnitName(FadeUnit iUnit)
{
    switch (iUnit) {
    case FadeUnit::Avx512: return "avx512";
    case FadeUnit::Avx2: return "avx2";
    case FadeUnit::Base: return "base";
    }
    return "base";
}

void FadeGainsDown(FadeUnit iUnit, uint32_t iK, double iStep, double* oGains, size_t iCount)
{
    Unit(iUnit).mGains(iK, iStep, oGains, iCount);
}

TFadeGains::TFadeGains(uint32_t iFadeFrames, FadeUnit iUnit)
    : mUnit(iUnit), mFrames(iFadeFrames), mStep(FadeStep(iFadeFrames))
{
    if (iFadeFrames == 0 || iFadeFrames > kKeptGainFrames)
        return;
    // Only a unit with a fixed-point run takes the table.
    if (!::Unit(iUnit).mKeptSamples)
        return;
    std::unique_ptr<double[]> gains(new double[iFadeFrames]);
    FadeGainsDown(iUnit, iFadeFrames, mStep, gains.get(), iFadeFrames);
    mHigh.reset(new uint16_t[iFadeFrames]);
    mLow.reset(new uint16_t[iFadeFrames]);
    for (uint32_t frame = 0; frame < iFadeFrames; ++frame) {
        const double scaled = std::min(gains[frame] * 0x1p32, 0x1p32 - 1);
        const auto fixed = uint32_t(scaled);
        mHigh[frame] = uint16_t(fixed >> 16);
        mLow[frame] = uint16_t(fixed);
    }
}

void FadeIntegerFrames(SampleType iType, const uint8_t* iIn, uint8_t* oOut, uint32_t iFrames,
                       uint32_t iChannels, uint32_t iK, const TFadeGains& iGains)
{
    const TFadeUnit& unit = Unit(iGains.Unit());
    const size_t frameBytes = size_t(SampleBytes(iType)) * iChannels;
    // Kept gains are in a row already, and in fixed point for 8- and 16-bit samples.
    if (unit.mKeptSamples && iChannels <= 2 && iGains.KeptHigh(iK) &&
        (iType == SampleType::Unsigned8 || iType == SampleType::Signed16)) {
        unit.mKeptSamples(iType == SampleType::Unsigned8, iIn, iK, iGains.Step(),
                          iGains.KeptHigh(iK), iGains.KeptLow(iK), oOut,
                          size_t(iFrames) * iChannels, iChannels == 2);
        return;
    }
    // Room past the piece: the run of pairs reads its gains in whole vectors.
    double frameGains[kPieceFrames + 8];
    // With more than two channels each sample gets its gain written out: a
    // piece of fewer frames keeps that to about kPieceFrames gains whatever
    // the channel count (up to 65535).
    const uint32_t pieceFrames =
        iChannels > 2 ? std::max<uint32_t>(1, kPieceFrames / iChannels) : kPieceFrames;
    std::vector<double> sampleGains(iChannels > 2 ? size_t(pieceFrames) * iChannels : 0);
    while (iFrames > 0) {
        const uint32_t frames = std::min(iFrames, pieceFrames);
        unit.mGains(iK, iGains.Step(), frameGains, frames);
        std::fill_n(frameGains + frames, 8, 0.0);
        const double* gains = frameGains;
        const size_t count = size_t(frames) * iChannels;
        if (iChannels <= 2) {
            unit.mSamples(iType, iChannels == 2, iIn, gains, oOut, count);
        } else {
            for (uint32_t f = 0; f < frames; ++f)
                std::fill_n(sampleGains.data() + size_t(f) * iChannels, iChannels, gains[f]);
            unit.mSamples(iType, false, iIn, sampleGains.data(), oOut, count);
        }
        iIn += frames * frameBytes;
        oOut += frames * frameBytes;
        iFrames -= frames;
        iK -= frames;
    }
}
