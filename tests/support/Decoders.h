#pragma once
// Debian's command-line decoders (flac, oggdec, opusdec, mpg123), as a
// listener's tools read the outputs.
#include <cstdint>
#include <string>

// Decodes iPath (by its extension) to a WAV file beside it and gives that
// file's path; iRate is the rate Opus decodes at (0: the file's own). A
// decoder that fails fails the test.
std::string DecodeToWav(const std::string& iPath, uint32_t iRate = 0);
