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

#include "wave/SampleType.h"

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

// The gains of a fade of F frames. The second song of an export that fades
// alike (up to kKeptGainFrames frames) makes the whole table, shared with
// every later one: an export of many songs works the gains out once, and a
// single song pays nothing for a table.
class TFadeGains {
public:
    static constexpr uint32_t kKeptGainFrames = uint32_t(1) << 18;

    explicit TFadeGains(uint32_t iFadeFrames);
    double Step() const { return mStep; }
    // FadeGain(iK, Step()).
    double Of(uint32_t iK) const
    {
        return mKept ? mKept->mGains[mFrames - iK] : FadeGain(iK, mStep);
    }
    // The gains of frames iK, iK - 1, ... in a row, or null when not kept.
    // A few more values may be read past the last frame's.
    const double* Kept(uint32_t iK) const
    {
        return mKept ? mKept->mGains.get() + (mFrames - iK) : nullptr;
    }
    // The same gains times 2^32, cut (at most 2^32 - 1), in their high and
    // low 16 bits: 8- and 16-bit samples go in integer lanes by them.
    const uint16_t* KeptHigh(uint32_t iK) const
    {
        return mKept ? mKept->mHigh.get() + (mFrames - iK) : nullptr;
    }
    const uint16_t* KeptLow(uint32_t iK) const
    {
        return mKept ? mKept->mLow.get() + (mFrames - iK) : nullptr;
    }

private:
    struct TKept {
        std::unique_ptr<double[]> mGains;
        std::unique_ptr<uint16_t[]> mHigh;
        std::unique_ptr<uint16_t[]> mLow;
    };
    uint32_t mFrames;
    double mStep;
    std::shared_ptr<const TKept> mKept;
};

// iFrames frames of iChannels samples of the integer type iType (8 to 32
// bits) from iIn, faded into oOut; the first frame's gain is iGains.Of(iK).
void FadeIntegerFrames(SampleType iType, const uint8_t* iIn, uint8_t* oOut, uint32_t iFrames,
                       uint32_t iChannels, uint32_t iK, const TFadeGains& iGains);

// The vector units this processor can run ("avx512", "avx2", "base"),
// widest first; the widest is used. UseFadeUnit picks another, for tests
// that check each against the rule; not while fades run.
std::vector<std::string> FadeUnitNames();
void UseFadeUnit(const std::string& iName);

// oGains[i] = FadeGain(iK - i, iStep) for i < iCount (iCount <= iK), on the
// vector unit.
void FadeGainsDown(uint32_t iK, double iStep, double* oGains, size_t iCount);
