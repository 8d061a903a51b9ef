#pragma once
#include <string>

#include "common/SongData.h"

// What a file holds, told by the extension of its name in any letter case
// (taken from the whole name, however long): ".wav" one song, ".ovk" an
// archive of songs. Archive entries follow the same rule for ".wav".
// Modules (".mod", ".xm", ".it", ... libopenmpt's formats) and the
// sound-chip formats of libgme (".vgm", ".nsf", ".spc", ...) hold one song
// or more, which a player renders. ".flac", ".ogg", ".oga", ".opus" and
// ".mp3" hold one coded song.
enum class SongFileKind { Wave, Archive, Module, Emulated, Coded, Other };

SongFileKind KindOfSongFile(const std::string& iPath);

// The extensions of the rendered kinds, without the dot, in lower case.
extern const char* const kModuleExtensions[];
extern const char* const kEmulatedExtensions[];

// The name of a song of the file iPath: its file name with the extension in
// lower case.
std::string SongFileName(const std::string& iPath);

// The song that the WAV file iPath is: named SongFileName, at offset 0.
SongData WaveFileSong(const std::string& iPath);

// The song that the coded file iPath is: named by its file name with ".wav"
// for its extension (the name of its WAV output), at offset 0.
SongData CodedFileSong(const std::string& iPath);
