#pragma once
// The length fields of a VGM log's header, which count samples at 44100 Hz.
#include <cstddef>
#include <cstdint>
#include <optional>

struct VgmLength {
    uint32_t mTotalSamples = 0;
    // The samples from the loop's start to the end; 0 for a log that does not loop.
    uint32_t mLoopSamples = 0;
};

constexpr uint32_t kVgmRate = 44100;

// From a VGM file's bytes, or a VGZ file's (gzip) whole; empty when they do
// not begin with a VGM header. A loop that is empty or longer than the log
// counts as none.
std::optional<VgmLength> ReadVgmLength(const uint8_t* iData, size_t iSize);
