// The fade of 8- and 16-bit samples written for AVX-512, whose conversions
// the generic vector code gets in halves. This file alone is built for
// AVX-512 and runs only where the processor has it; so that the linker can
// never take a copy of a shared inline function from here for code that
// runs anywhere, it includes nothing but the intrinsics and keeps every
// helper of its own file-local.
#include "wave/FadeKernelAvx512.h"

#if defined(__x86_64__)
// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialised ones, and in an unoptimised build some intrinsics are macros
// whose all-ones masks it calls sign changes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif
#include <immintrin.h>

namespace {

// As in the generic runs: a double product farther than 2^-20 from every
// integer, or a float product of an 8-bit sample farther than 2^-16, is cut
// to the integer the extended product is cut to. A product whose nearest
// integer is 0 cuts to 0 in every precision.
constexpr double kNearInteger = 0x1p-20;
constexpr float kNearInteger8 = 0x1p-16f;
constexpr size_t kSpan = 64;

inline int32_t ReadSample16(const uint8_t* iIn)
{
    return int16_t(uint16_t(iIn[0] | iIn[1] << 8));
}

inline void WriteSample16(uint8_t* oOut, int32_t iSample)
{
    oOut[0] = uint8_t(iSample);
    oOut[1] = uint8_t(uint32_t(iSample) >> 8);
}

// Sample iIndex redone in extended precision, its gain one a sample or with
// kPairs one a pair.
template <bool kPairs>
inline void Signed16One(const uint8_t* iIn, const double* iGains, uint8_t* oOut, size_t iIndex)
{
    WriteSample16(oOut + 2 * iIndex,
                  FadeInteger(ReadSample16(iIn + 2 * iIndex), iGains[kPairs ? iIndex / 2 : iIndex],
                              -32768, 32767));
}
template <bool kPairs>
inline void Unsigned8One(const uint8_t* iIn, const double* iGains, uint8_t* oOut, size_t iIndex)
{
    oOut[iIndex] = uint8_t(
        FadeInteger(int32_t(iIn[iIndex]) - 128, iGains[kPairs ? iIndex / 2 : iIndex], -128, 127) +
        128);
}

// A gain formed as FadeGain (FadeKernel.h) forms it, whose inline code this
// file must not share: the lanes in doubt of a fixed-point run work out
// theirs rather than read the table of doubles, which that run leaves cold.
inline double ExtendedGain(uint64_t iK, double iStep)
{
    return static_cast<double>(static_cast<long double>(iK) * iStep);
}

// The gains of eight samples: one each, or with kPairs one a pair.
template <bool kPairs> inline __m512d Gains8(const double* iGains, size_t iAt)
{
    if constexpr (!kPairs)
        return _mm512_loadu_pd(iGains + iAt);
    const __m512i pairs = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
    return _mm512_permutexvar_pd(pairs, _mm512_castpd256_pd512(_mm256_loadu_pd(iGains + iAt / 2)));
}

// The gains of sixteen samples in single precision, converted from the doubles.
template <bool kPairs> inline __m512 Gains16(const double* iGains, size_t iAt)
{
    if constexpr (!kPairs) {
        const __m256 low = _mm512_cvtpd_ps(_mm512_loadu_pd(iGains + iAt));
        const __m256 high = _mm512_cvtpd_ps(_mm512_loadu_pd(iGains + iAt + 8));
        return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
    }
    const __m512i pairs = _mm512_set_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    const __m256 frames = _mm512_cvtpd_ps(_mm512_loadu_pd(iGains + iAt / 2));
    return _mm512_permutexvar_ps(pairs, _mm512_castps256_ps512(frames));
}

// The spans of a run. iSpanInDoubt(at) fades the kSpan samples from at and
// tells whether any of them may be in doubt; such a span goes again through
// iGroup(at), which fades the kLanes samples from at and returns the mask of
// its doubtful lanes. Those, and the samples past the last whole span, go
// through iFadeOne(index).
template <size_t kLanes, typename tSpan, typename tGroup, typename tFadeOne>
inline void FadeSpans(size_t iCount, const tSpan& iSpanInDoubt, const tGroup& iGroup,
                      const tFadeOne& iFadeOne)
{
    size_t i = 0;
    for (; i + kSpan <= iCount; i += kSpan) {
        if (!iSpanInDoubt(i))
            continue;
        for (size_t group = 0; group < kSpan / kLanes; ++group) {
            const uint32_t doubtful = iGroup(i + group * kLanes);
            for (size_t lane = 0; lane < kLanes; ++lane)
                if (doubtful >> lane & 1)
                    iFadeOne(i + group * kLanes + lane);
        }
    }
    for (; i < iCount; ++i)
        iFadeOne(i);
}

// vreduce's immediate: the value less its nearest integer, without the
// inexact flag; vrange's: the lesser size of the two, its sign cleared.
constexpr int kLessNearest = 0x08;
constexpr int kLesserSize = 0x0A;

// vfixupimm's table: a zero becomes 1/2, every other value stays. A zero
// product (a silent sample) is then no near integer to the span's test.
constexpr int kZeroToHalf = 0xB00;

// What the runs of doubles and of floats do alike, by overload: the
// distance of each lane's product to its nearest integer (a zero counted
// as 1/2), the lesser of two such, and the lanes in doubt by the exact test.
inline __m512d Nearness(__m512d iValue)
{
    return _mm512_reduce_pd(_mm512_fixupimm_pd(iValue, iValue, _mm512_set1_epi64(kZeroToHalf), 0),
                            kLessNearest);
}
inline __m512 Nearness(__m512 iValue)
{
    return _mm512_reduce_ps(_mm512_fixupimm_ps(iValue, iValue, _mm512_set1_epi32(kZeroToHalf), 0),
                            kLessNearest);
}
inline __m512d Lesser(__m512d iA, __m512d iB)
{
    return _mm512_range_pd(iA, iB, kLesserSize);
}
inline __m512 Lesser(__m512 iA, __m512 iB)
{
    return _mm512_range_ps(iA, iB, kLesserSize);
}
inline bool AnyWithin(__m512d iDistances, double iMargin)
{
    return _mm512_cmp_pd_mask(iDistances, _mm512_set1_pd(iMargin), _CMP_LE_OQ) != 0;
}
inline bool AnyWithin(__m512 iDistances, float iMargin)
{
    return _mm512_cmp_ps_mask(iDistances, _mm512_set1_ps(iMargin), _CMP_LE_OQ) != 0;
}
// The lanes within iMargin of a non-zero integer.
inline uint32_t DoubtfulLanes(__m512d iValue, double iMargin)
{
    const __m512d nearest =
        _mm512_roundscale_pd(iValue, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d distance = _mm512_abs_pd(_mm512_sub_pd(iValue, nearest));
    return _mm512_cmp_pd_mask(distance, _mm512_set1_pd(iMargin), _CMP_LE_OQ) &
           _mm512_cmp_pd_mask(nearest, _mm512_setzero_pd(), _CMP_NEQ_UQ);
}
inline uint32_t DoubtfulLanes(__m512 iValue, float iMargin)
{
    const __m512 nearest =
        _mm512_roundscale_ps(iValue, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 distance = _mm512_abs_ps(_mm512_sub_ps(iValue, nearest));
    return _mm512_cmp_ps_mask(distance, _mm512_set1_ps(iMargin), _CMP_LE_OQ) &
           _mm512_cmp_ps_mask(nearest, _mm512_setzero_ps(), _CMP_NEQ_UQ);
}

// A run of iCount samples. iProduct(at) fades the kLanes samples from at
// and returns their products. A span goes lane by lane through the exact
// test only when its least distance to an integer is within iMargin, found
// as a tree of minima that do not wait on one another; the lanes in doubt,
// and the samples past the last whole span, go through iFadeOne(index).
template <size_t kLanes, typename tMargin, typename tProduct, typename tFadeOne>
inline void FadeRun(size_t iCount, tMargin iMargin, const tProduct& iProduct,
                    const tFadeOne& iFadeOne)
{
    constexpr size_t kGroups = kSpan / kLanes;
    auto spanInDoubt = [&](size_t iAt) {
        decltype(iProduct(iAt)) distances[kGroups];
#pragma GCC unroll 8
        for (size_t group = 0; group < kGroups; ++group)
            distances[group] = Nearness(iProduct(iAt + group * kLanes));
#pragma GCC unroll 4
        for (size_t width = kGroups / 2; width > 0; width /= 2)
#pragma GCC unroll 4
            for (size_t group = 0; group < width; ++group)
                distances[group] = Lesser(distances[group], distances[group + width]);
        return AnyWithin(distances[0], iMargin);
    };
    auto group = [&](size_t iAt) { return DoubtfulLanes(iProduct(iAt), iMargin); };
    FadeSpans<kLanes>(iCount, spanInDoubt, group, iFadeOne);
}

template <bool kPairs>
void Signed16(const uint8_t* iIn, const double* iGains, uint8_t* oOut, size_t iCount)
{
    auto product = [&](size_t iAt) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iIn + 2 * iAt));
        const __m512d sample = _mm512_cvtepi64_pd(_mm512_cvtepi16_epi64(words));
        const __m512d value = _mm512_mul_pd(sample, Gains8<kPairs>(iGains, iAt));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(oOut + 2 * iAt),
                         _mm512_cvtepi64_epi16(_mm512_cvttpd_epi64(value)));
        return value;
    };
    FadeRun<8>(iCount, kNearInteger, product,
               [&](size_t iIndex) { Signed16One<kPairs>(iIn, iGains, oOut, iIndex); });
}

template <bool kPairs>
void Unsigned8(const uint8_t* iIn, const double* iGains, uint8_t* oOut, size_t iCount)
{
    const __m128i silence = _mm_set1_epi8(char(0x80));
    auto product = [&](size_t iAt) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iIn + iAt));
        const __m512 sample =
            _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_xor_si128(bytes, silence)));
        const __m512 value = _mm512_mul_ps(sample, Gains16<kPairs>(iGains, iAt));
        const __m128i cut = _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(oOut + iAt), _mm_xor_si128(cut, silence));
        return value;
    };
    FadeRun<16>(iCount, kNearInteger8, product,
                [&](size_t iIndex) { Unsigned8One<kPairs>(iIn, iGains, oOut, iIndex); });
}

// With the gains kept for the whole fade, 8- and 16-bit samples go in
// 16-bit integer lanes, 32 a vector. A gain g is held as G = floor(g * 2^32)
// (at most 2^32 - 1) in its high and low halves H and L. For u = |s| <= 2^15,
// G * u = A * 2^16 + B with A = H * u, B = L * u; the floor of G * u / 2^32 is
// A's high half plus the carry out of A's low half and B's high half, whose
// sum S (mod 2^16) is the fraction's top 16 bits. The exact product g * u is
// less than 2^-16 above G * u / 2^32, so unless S >= 0xFFFE it is more than
// 2^-16 below the next integer, and its extended rounding too: the floor is
// the cut. A lane whose S is that high is redone in extended precision.
// About one span in fourteen of 512 samples holds such a lane and is faded
// again to find it; spans of 256 halve that work for a little more of their
// own.
constexpr size_t kFixedSpan = 256;
constexpr int kInDoubtFrom = 0xFFFE;

// The first iValid of 32 or 64 lanes (all for that many or more), one bit each.
inline __mmask32 FirstLanes32(size_t iValid)
{
    return iValid >= 32 ? ~__mmask32(0) : __mmask32((1u << iValid) - 1);
}
inline __mmask64 FirstLanes64(size_t iValid)
{
    return iValid >= 64 ? ~__mmask64(0) : __mmask64((uint64_t(1) << iValid) - 1);
}

// The gains' halves of 32 samples, of which the first iValid are read:
// one each, or with kPairs one a pair.
template <bool kPairs>
inline __m512i FixedGains32(const uint16_t* iGains, size_t iAt, size_t iValid)
{
    if constexpr (!kPairs)
        return iValid >= 32 ? _mm512_loadu_si512(iGains + iAt)
                            : _mm512_maskz_loadu_epi16(FirstLanes32(iValid), iGains + iAt);
    const __m512i pairs = _mm512_set_epi16(15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8,
                                           8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    const __m256i frames =
        iValid >= 32
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iGains + iAt / 2))
            : _mm256_maskz_loadu_epi16(__mmask16(FirstLanes32((iValid + 1) / 2)), iGains + iAt / 2);
    return _mm512_permutexvar_epi16(pairs, _mm512_castsi256_si512(frames));
}

// The cuts of the products of 32 sizes (at most 2^15) in 16-bit lanes and
// their gains from iAt, of which the first iValid are read (the other
// sizes are 0); oTops takes the fractions' tops.
template <bool kPairs>
inline __m512i FixedCuts(__m512i iSizes, const uint16_t* iHigh, const uint16_t* iLow, size_t iAt,
                         size_t iValid, __m512i& oTops)
{
    const __m512i high = FixedGains32<kPairs>(iHigh, iAt, iValid);
    const __m512i low = FixedGains32<kPairs>(iLow, iAt, iValid);
    const __m512i aLow = _mm512_mullo_epi16(high, iSizes);
    oTops = _mm512_add_epi16(aLow, _mm512_mulhi_epu16(low, iSizes));
    const __mmask32 carry = _mm512_cmplt_epu16_mask(oTops, aLow);
    const __m512i aHigh = _mm512_mulhi_epu16(high, iSizes);
    return _mm512_mask_sub_epi16(aHigh, carry, aHigh, _mm512_set1_epi16(-1));
}

// The spans of a fixed-point run. iVector(at, valid, tops[, tops]) fades
// the first valid of the kLanes samples from at and gives the fractions'
// tops of each 32 (0 in a lane past those); a span with one in doubt goes
// through it again, and the lanes in doubt through iFadeOne(index). The
// whole vectors past the last whole span go as one shorter span, and the
// samples past them as one vector of fewer lanes.
template <size_t kLanes, typename tVector, typename tFadeOne>
inline void FixedSpans(size_t iCount, const tVector& iVector, const tFadeOne& iFadeOne)
{
    const __m512i inDoubtFrom = _mm512_set1_epi16(short(kInDoubtFrom));
    // The lanes in doubt of the vector from iAt, one bit a sample.
    auto doubtful = [&](size_t iAt, size_t iValid) {
        __m512i first, second = _mm512_setzero_si512();
        if constexpr (kLanes == 32)
            iVector(iAt, iValid, first);
        else
            iVector(iAt, iValid, first, second);
        return uint64_t(_mm512_cmpge_epu16_mask(first, inDoubtFrom)) |
               uint64_t(_mm512_cmpge_epu16_mask(second, inDoubtFrom)) << 32;
    };
    // Kept apart from the redo, whose calls would otherwise have the
    // compiler keep this loop's constants and pointers in memory.
    auto inDoubt = [&](size_t iAt, size_t iLength) __attribute__((noinline))
    {
        const tVector vector = iVector;
        __m512i highest = _mm512_setzero_si512();
#pragma GCC unroll 4
        for (size_t at = iAt; at < iAt + iLength; at += kLanes) {
            __m512i first, second;
            if constexpr (kLanes == 32) {
                vector(at, kLanes, first);
                highest = _mm512_max_epu16(highest, first);
            } else {
                vector(at, kLanes, first, second);
                highest = _mm512_max_epu16(highest, _mm512_max_epu16(first, second));
            }
        }
        return _mm512_cmpge_epu16_mask(highest, inDoubtFrom) != 0;
    };
    auto span = [&](size_t iAt, size_t iLength) {
        if (!inDoubt(iAt, iLength))
            return;
        for (size_t at = iAt; at < iAt + iLength; at += kLanes)
            for (uint64_t lanes = doubtful(at, kLanes); lanes != 0; lanes &= lanes - 1)
                iFadeOne(at + size_t(__builtin_ctzll(lanes)));
    };
    size_t i = 0;
    for (; i + kFixedSpan <= iCount; i += kFixedSpan)
        span(i, kFixedSpan);
    if (const size_t whole = (iCount - i) / kLanes * kLanes; whole > 0) {
        span(i, whole);
        i += whole;
    }
    if (i < iCount)
        for (uint64_t lanes = doubtful(i, iCount - i); lanes != 0; lanes &= lanes - 1)
            iFadeOne(i + size_t(__builtin_ctzll(lanes)));
}

// The kernels' pointers are taken by value: the stores through oOut may
// alias anything, which would have them read back from memory after each.
template <bool kPairs>
void Signed16Kept(const uint8_t* iIn, uint32_t iK, double iStep, const uint16_t* iHigh,
                  const uint16_t* iLow, uint8_t* oOut, size_t iCount)
{
    auto vector = [iIn, iHigh, iLow, oOut](size_t iAt, size_t iValid, __m512i& oTops) {
        const __mmask32 lanes = FirstLanes32(iValid);
        const __m512i samples = iValid >= 32 ? _mm512_loadu_epi16(iIn + 2 * iAt)
                                             : _mm512_maskz_loadu_epi16(lanes, iIn + 2 * iAt);
        const __m512i cuts =
            FixedCuts<kPairs>(_mm512_abs_epi16(samples), iHigh, iLow, iAt, iValid, oTops);
        const __m512i signedCuts = _mm512_mask_sub_epi16(cuts, _mm512_movepi16_mask(samples),
                                                         _mm512_setzero_si512(), cuts);
        if (iValid >= 32)
            _mm512_storeu_si512(oOut + 2 * iAt, signedCuts);
        else
            _mm512_mask_storeu_epi16(oOut + 2 * iAt, lanes, signedCuts);
    };
    FixedSpans<32>(iCount, vector, [iIn, iK, iStep, oOut](size_t iIndex) {
        const double gain = ExtendedGain(iK - (kPairs ? iIndex / 2 : iIndex), iStep);
        WriteSample16(oOut + 2 * iIndex,
                      FadeInteger(ReadSample16(iIn + 2 * iIndex), gain, -32768, 32767));
    });
}

// 8-bit samples go 64 at a time: their sizes and signs are taken, and the
// cuts put back, on the bytes.
template <bool kPairs>
void Unsigned8Kept(const uint8_t* iIn, uint32_t iK, double iStep, const uint16_t* iHigh,
                   const uint16_t* iLow, uint8_t* oOut, size_t iCount)
{
    auto vector = [iIn, iHigh, iLow, oOut](size_t iAt, size_t iValid, __m512i& oFirstTops,
                                           __m512i& oSecondTops) {
        const __m512i silence = _mm512_set1_epi8(char(0x80));
        // The packing works within 128-bit lanes; this puts its quarters in order.
        const __m512i quarters = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
        const __mmask64 lanes = FirstLanes64(iValid);
        // Silence past the valid samples: their sizes are 0.
        const __m512i bytes = iValid >= 64 ? _mm512_loadu_si512(iIn + iAt)
                                           : _mm512_mask_loadu_epi8(silence, lanes, iIn + iAt);
        const __m512i samples = _mm512_xor_si512(bytes, silence);
        const __m512i sizes = _mm512_abs_epi8(samples);
        const __m512i first = FixedCuts<kPairs>(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(sizes)),
                                                iHigh, iLow, iAt, iValid, oFirstTops);
        const __m512i second =
            FixedCuts<kPairs>(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(sizes, 1)), iHigh,
                              iLow, iAt + 32, iValid > 32 ? iValid - 32 : 0, oSecondTops);
        const __m512i cuts = _mm512_permutexvar_epi64(quarters, _mm512_packus_epi16(first, second));
        const __m512i signedCuts =
            _mm512_mask_sub_epi8(cuts, _mm512_movepi8_mask(samples), _mm512_setzero_si512(), cuts);
        if (iValid >= 64)
            _mm512_storeu_si512(oOut + iAt, _mm512_xor_si512(signedCuts, silence));
        else
            _mm512_mask_storeu_epi8(oOut + iAt, lanes, _mm512_xor_si512(signedCuts, silence));
    };
    FixedSpans<64>(iCount, vector, [iIn, iK, iStep, oOut](size_t iIndex) {
        const double gain = ExtendedGain(iK - (kPairs ? iIndex / 2 : iIndex), iStep);
        oOut[iIndex] = uint8_t(FadeInteger(int32_t(iIn[iIndex]) - 128, gain, -128, 127) + 128);
    });
}

} // namespace

void FadeSigned16Avx512(const uint8_t* iIn, const double* iGains, uint8_t* oOut, size_t iCount,
                        bool iPairs)
{
    if (iPairs)
        Signed16<true>(iIn, iGains, oOut, iCount);
    else
        Signed16<false>(iIn, iGains, oOut, iCount);
}

void FadeUnsigned8Avx512(const uint8_t* iIn, const double* iGains, uint8_t* oOut, size_t iCount,
                         bool iPairs)
{
    if (iPairs)
        Unsigned8<true>(iIn, iGains, oOut, iCount);
    else
        Unsigned8<false>(iIn, iGains, oOut, iCount);
}

void FadeKeptAvx512(bool iEightBit, const uint8_t* iIn, uint32_t iK, double iStep,
                    const uint16_t* iHighGains, const uint16_t* iLowGains, uint8_t* oOut,
                    size_t iCount, bool iPairs)
{
    if (iEightBit && iPairs)
        Unsigned8Kept<true>(iIn, iK, iStep, iHighGains, iLowGains, oOut, iCount);
    else if (iEightBit)
        Unsigned8Kept<false>(iIn, iK, iStep, iHighGains, iLowGains, oOut, iCount);
    else if (iPairs)
        Signed16Kept<true>(iIn, iK, iStep, iHighGains, iLowGains, oOut, iCount);
    else
        Signed16Kept<false>(iIn, iK, iStep, iHighGains, iLowGains, oOut, iCount);
}

#endif
