#pragma once
// The AVX-512 runs of the fade for 8- and 16-bit samples (FadeKernelAvx512.cpp);
// called only where the processor has AVX-512 (F, BW, DQ, VL). iCount samples
// of iIn faded into oOut by one gain a sample, or with iPairs one a pair.
// This header is included by that file, built for AVX-512: it must pull in
// no inline function shared with the rest of the program.
#include <cstddef>
#include <cstdint>

void FadeSigned16Avx512(const uint8_t* iIn, const double* iGains, uint8_t* oOut, size_t iCount,
                        bool iPairs);
// iFloatGains, when given, holds the same gains as floats (a few more past
// the last, like iGains).
void FadeUnsigned8Avx512(const uint8_t* iIn, const double* iGains, const float* iFloatGains,
                         uint8_t* oOut, size_t iCount, bool iPairs);

// The extended-precision fade of one sample (FadeKernel.cpp), for the few
// samples the vector runs leave in doubt.
int32_t FadeInteger(int32_t iSample, double iGain, int32_t iMin, int32_t iMax);
