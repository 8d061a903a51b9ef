#pragma once
// Songs the export benchmarks build.
#include <cstdint>

#include "support/TestFiles.h"

// Music-like 16-bit stereo: a few partials with a slow swell and a little
// noise, so that no encoder meets silence or white noise.
Bytes MusicPcm(uint32_t iFrames, uint32_t iRate);
