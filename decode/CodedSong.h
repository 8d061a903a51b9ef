#pragma once
// Coded songs (FLAC, Ogg Vorbis, Opus, MP3) as songs of the engine: a loader
// for TWav that decodes them, in the width the program chose.
#include <string>

#include "decode/Decoder.h"

class TWav;

// Makes ioWav the coded song of iPath: PCM decoded whole into memory when
// iReadPcm (playback, the view, the finder), else decoded as the export
// reads it; the loop its tags give, as a loop wherever it lies; the reason
// bad loop tags give none as the song's loop note. False for a file whose
// content is RIFF (it loads as a WAV file, whatever its name); raises
// WavException for a file it cannot decode.
bool LoadCodedSong(TWav& ioWav, const std::string& iPath, SampleType iType, bool iReadPcm);

// Installs the loader for every TWav of the program, decoding lossy songs to iType.
void InstallCodedSongs(SampleType iType);
