#pragma once
// Songs of modules and game music files: rendered once into a scratch file,
// which is then the song's PCM source like any song file's data.
#include <memory>
#include <string>

#include "common/SongFiles.h"
#include "synth/SynthSong.h"
#include "song/PcmSource.h"
#include "riff/WaveFormat.h"

struct RenderedSong {
    WAVEFORMATEX mFormat{};
    std::shared_ptr<const TPcmSource> mPcm;
    SynthSongLength mLength;
};

// Song iSong of the file iFileName of iKind (Module or Emulated), rendered
// as iSettings say: its PCM in memory with iReadPcm, else in a scratch file
// (a game music track's, whose tags give its length, at the first read).
// Raises SynthException, or WavException when no scratch file can be made.
RenderedSong RenderSong(const std::string& iFileName, SongFileKind iKind, int32_t iSong,
                        bool iReadPcm, const SynthSettings& iSettings);
