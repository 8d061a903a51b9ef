#pragma once
// The fade's arithmetic. The rule is the x87's: the gain of a frame is
// formed in extended precision and stored as a double, and an integer sample
// times the gain is formed in extended precision and cut toward zero. The
// runs below reach the same results on the processor's vector unit, in
// double precision (or, for 8- and 16-bit samples with the gains kept, in
// fixed point), and redo in extended precision only the few samples whose
// product lies too near an integer for the vector arithmetic to tell.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "riff/SampleType.h"

// The gain of fade frame k of F counting down from the end: k times 1/F,
// each formed in extended precision and stored as a double.
inline double FadeStep(uint32_t iFadeFrames)
{
    return static_cast<double>(1.0L / iFadeFrames);
}
inline double FadeGain(uint32_t iK, double iStep)
{
    return static_cast<double>(static_cast<long double>(iK) * iStep);
}

// One integer sample faded: the product in extended precision, cut toward
// zero, clamped to [iMin, iMax].
int32_t FadeInteger(int32_t iSample, double iGain, int32_t iMin, int32_t iMax);

// The processor's vector units the fade can run on, widest first in FadeUnits.
enum class FadeUnit { Avx512, Avx2, Base };
// The units this processor can run, widest first; the widest is the export's.
std::vector<FadeUnit> FadeUnits();
FadeUnit WidestFadeUnit();
// "avx512", "avx2", "base".
const char* FadeUnitName(FadeUnit iUnit);

// The gains of one fade of F frames on one vector unit, made once by the
// export for all its songs that fade alike. On a unit with a fixed-point run
// (AVX-512) a fade of up to kKeptGainFrames frames keeps its whole table in
// fixed point, which 8- and 16-bit samples of up to two channels fade by;
// every other run works each piece's gains out as it goes.
class TFadeGains {
public:
    static constexpr uint32_t kKeptGainFrames = uint32_t(1) << 18;

    TFadeGains(uint32_t iFadeFrames, FadeUnit iUnit);
    FadeUnit Unit() const { return mUnit; }
    uint32_t Frames() const { return mFrames; }
    double Step() const { return mStep; }
    // FadeGain(iK, Step()).
    double Of(uint32_t iK) const { return FadeGain(iK, mStep); }
    // The gains of frames iK, iK - 1, ... times 2^32, cut (at most 2^32 - 1),
    // in their high and low 16 bits; null when not kept.
    const uint16_t* KeptHigh(uint32_t iK) const
    {
        return mHigh ? mHigh.get() + (mFrames - iK) : nullptr;
    }
    const uint16_t* KeptLow(uint32_t iK) const
    {
        return mLow ? mLow.get() + (mFrames - iK) : nullptr;
    }

private:
    FadeUnit mUnit;
    uint32_t mFrames;
    double mStep;
    std::unique_ptr<uint16_t[]> mHigh;
    std::unique_ptr<uint16_t[]> mLow;
};

// iFrames frames of iChannels samples of the integer type iType (8 to 32
// bits) from iIn, faded into oOut on iGains' unit; the first frame's gain is
// iGains.Of(iK).
void FadeIntegerFrames(SampleType iType, const uint8_t* iIn, uint8_t* oOut, uint32_t iFrames,
                       uint32_t iChannels, uint32_t iK, const TFadeGains& iGains);

// oGains[i] = FadeGain(iK - i, iStep) for i < iCount (iCount <= iK), on iUnit.
void FadeGainsDown(FadeUnit iUnit, uint32_t iK, double iStep, double* oGains, size_t iCount);
