#pragma once
// One song of an export in the chosen output format and mode.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encode/Encoder.h"
#include "wave/SongExport.h"
#include "wave/WavException.h"

class TWav;

struct OutputChoice {
    OutputFormat mFormat = OutputFormat::Wav;
    OutputMode mMode = OutputMode::Out;
    std::optional<double> mQuality; // the format's default when absent
};

// The names iName is written under: one for a song that does not loop and
// for the modes out and tags, the intro's and the loop body's for split.
// The extension is the format's (WAV keeps the name as it is, as the plain
// export always did); "bgm.wav" split into FLAC gives "bgm-intro.flac" and
// "bgm-loop.flac".
std::vector<std::string> OutputNames(const std::string& iName, const OutputChoice& iChoice,
                                     bool iLoops);

// The song's samples as the encoders take them.
PcmFormat PcmFormatOf(const TWav& iWav);

// The paths the song loaded in iWav, named iName, is written to in iFolder:
// as OutputNames, but a split of a loop that starts at the first frame
// writes only the loop file (an intro of no frames is no file).
std::vector<std::string> SongOutputPaths(const TWav& iWav, const std::string& iFolder,
                                         const std::string& iName, const OutputChoice& iChoice);

// Writes the song loaded in iWav, named iName, into iFolder: WAV out is
// TWav::Save as it stands; every other choice goes through an encoder. Each
// file replaces an older one only when it is complete; for split both are
// complete before either is put in place. Raises EncodeRefused before
// anything is written, else what Save and the encoders raise. Gives the
// status lines of what was written otherwise than asked: a split without
// an intro, float samples made safe for the encoder.
std::vector<std::string> ExportSong(const TWav& iWav, const std::string& iFolder,
                                    const std::string& iName, int32_t iLoopNum, double iFadeTime,
                                    const OutputChoice& iChoice);

// The settings of an export of songs (ExportSongs) in iChoice's format and
// mode: each song is written by ExportSong.
// What the export's heading and closing lines call iFormat: "wav" for WAV,
// as the plain export always did, else the format's title ("FLAC").
std::string FormatWord(OutputFormat iFormat);

SongExportSettings FormatExportSettings(const std::string& iFolder, int32_t iLoopNum,
                                        double iFadeTime, const OutputChoice& iChoice);
