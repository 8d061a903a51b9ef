/*
 * Synthesizes repeatable stereo samples from summed sines and noise, the second channel tuned 0.1%
 * higher.
 */
#include "BenchSongs.h"

#include <cmath>

Bytes MusicPcm(uint32_t iFrames, uint32_t iRate)
{
    // The fixed seed gives every call the same noise sequence.
    uint32_t noise = 12345;
    return Pcm16(iFrames, 2, [&](uint32_t f, int c) {
        double t = double(f) / iRate;
        double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.1 * t);
        double v = 0;
        const double partials[] = {110, 220.5, 331, 440, 659.3, 880.7, 1318.5};
        for (int k = 0; k < 7; ++k)
            v += std::sin(2 * M_PI * partials[k] * (1 + 0.001 * c) * t + k) / (k + 1);
        noise = noise * 1103515245u + 12345u;
        double hiss = (int32_t(noise >> 8) % 2001 - 1000) / 1000.0;
        // At most 7000 * 2.593 + 300, about 18450, so 16 bits suffice.
        return int(swell * 7000 * v + 300 * hiss);
    });
}
