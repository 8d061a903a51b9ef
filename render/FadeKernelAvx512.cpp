// The fade of 8- and 16-bit samples in fixed point, written for AVX-512. This file alone is built
// for AVX-512 and runs only where the processor has it; so that the linker can never take a copy of
// a shared inline function from here for code that runs anywhere, it includes nothing but the
// intrinsics and keeps every helper of its own file-local.
#include "render/FadeKernelAvx512.h"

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
        FadeOneKept(false, iIn + 2 * iIndex, uint32_t(iK - (kPairs ? iIndex / 2 : iIndex)), iStep,
                    oOut + 2 * iIndex);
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
        FadeOneKept(true, iIn + iIndex, uint32_t(iK - (kPairs ? iIndex / 2 : iIndex)), iStep,
                    oOut + iIndex);
    });
}

} // namespace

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
