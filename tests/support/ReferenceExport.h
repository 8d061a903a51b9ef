#pragma once
// A plain, whole-in-memory model of the looped, faded export, written
// sample by sample as the rule reads, for comparing against the engine.
#include <cstdint>

#include "support/TestFiles.h"

enum class RefSample { U8, S16, S24, S32, F32, F64 };

struct RefSong {
    Bytes mFmt; // the fmt chunk's data as the output carries it
    Bytes mPcm;
    uint16_t mChannels = 1;
    uint32_t mRate = 1000;
    RefSample mSample = RefSample::S16;
    bool mIsLoop = false;
    uint32_t mStart = 0; // frames
    uint32_t mEnd = 0;
};

// The whole output file.
Bytes ReferenceExport(const RefSong& iSong, int32_t iLoopNum, double iFadeTime);

uint32_t RefSampleBytes(RefSample iSample);
