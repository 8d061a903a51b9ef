#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/LoopRegion.h"

// One song: the file that holds it (a WAV file or an archive), its name in
// the song list and as output file, and the offset of its RIFF data in the
// file (0 for a WAV file). Offsets are signed 32-bit; one beyond that range
// fails on loading. A loop edited by the user replaces the file's loop in
// playback and export; it lives only as long as the song's row.
class SongData {
public:
    SongData() = default;
    SongData(std::string iFileName, std::string iName, int32_t iOffset)
        : mFileName(std::move(iFileName)), mName(std::move(iName)), mOffset(iOffset)
    {
    }

    std::string mFileName;
    std::string mName;
    int32_t mOffset = 0;
    std::optional<LoopRegion> mEditedLoop;
    // The loop editor's smoothed seam of the edited loop, in milliseconds
    // (0: none); the export crossfades it as --crossfade would.
    uint32_t mSeamSmoothMillis = 0;
};
