#pragma once
#include <string>

#include "common/SongData.h"

// What a file holds, told by the extension of its name in any letter case
// (taken from the whole name, however long): ".wav" one song, ".ovk" an
// archive of songs. Archive entries follow the same rule for ".wav".
enum class SongFileKind { Wave, Archive, Other };

SongFileKind KindOfSongFile(const std::string& iPath);

// The song that the WAV file iPath is: named by its file name with the
// extension in lower case, at offset 0.
SongData WaveFileSong(const std::string& iPath);
