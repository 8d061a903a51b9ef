#include "wave/TWav.h"

// Test playback; filled in with the wave-out layer.
void TWav::Play(int32_t) {}
void TWav::Stop() noexcept {}
