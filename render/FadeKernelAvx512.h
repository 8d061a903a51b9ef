#pragma once
// The AVX-512 run of the fade for 8- and 16-bit samples (FadeKernelAvx512.cpp);
// called only where the processor has AVX-512 (F, BW, DQ, VL).
// This header is included by that file, built for AVX-512: it must pull in
// no inline function shared with the rest of the program.
#include <cstddef>
#include <cstdint>

// iCount 8-bit (iEightBit) or 16-bit samples of iIn faded into oOut by one gain
// a sample, or with iPairs one a pair, the gains in fixed point: iHighGains[f]
// and iLowGains[f] hold the high and low 16 bits of frame f's gain,
// FadeGain(iK - f, iStep), times 2^32, cut (at most 2^32 - 1).
void FadeKeptAvx512(bool iEightBit, const uint8_t* iIn, uint32_t iK, double iStep,
                    const uint16_t* iHighGains, const uint16_t* iLowGains, uint8_t* oOut,
                    size_t iCount, bool iPairs);

// The extended-precision fade of one 8-bit (iEightBit) or 16-bit sample at iIn
// by the gain FadeGain(iK, iStep) into oOut (FadeKernel.cpp), for the few
// samples the vector runs leave in doubt.
void FadeOneKept(bool iEightBit, const uint8_t* iIn, uint32_t iK, double iStep, uint8_t* oOut);
