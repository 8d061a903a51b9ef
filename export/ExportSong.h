#pragma once
// One song of an export, from the plan to the written files: what the output
// holds (intro, loop bodies and fade; or intro and one body with the loop
// kept as tags; or intro and body as two files) is planned first, then
// rendered from the song's PCM source into one sink per output file: the
// WAV writer, or the chosen format's encoder.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/LoopRegion.h"
#include "encode/Encoder.h"
#include "export/ExportShape.h"
#include "export/SongsAtWork.h"
#include "render/Crossfade.h"
#include "render/ExportRender.h"

class TWav;

struct OutputChoice {
    OutputFormat mFormat = OutputFormat::Wav;
    OutputMode mMode = OutputMode::Out;
    std::optional<double> mQuality; // the format's default when absent
    // Loudness tags of each encoded output, measured on its PCM (Loudness.h);
    // a WAV output gets none.
    bool mReplayGain = false;
};

// The names iName is written under: one for a song that does not loop and
// for the modes out and tags, the intro's and the loop body's for split.
// The extension is the format's (WAV keeps the name as it is, as the plain
// export always did); "bgm.wav" split into FLAC gives "bgm-intro.flac" and
// "bgm-loop.flac".
std::vector<std::string> OutputNames(const std::string& iName, const OutputChoice& iChoice,
                                     bool iLoops);

// The paths the song loaded in iWav, named iName, is written to in iFolder:
// as OutputNames, but a split of a loop that starts at the first frame
// writes only the loop file (an intro of no frames is no file).
std::vector<std::string> SongOutputPaths(const TWav& iWav, const std::string& iFolder,
                                         const std::string& iName, const OutputChoice& iChoice);
// Every path a song named iName may be written to, whether or not it loops.
std::vector<std::string> SongOutputPaths(const std::string& iFolder, const std::string& iName,
                                         const OutputChoice& iChoice);

// What the export's heading and closing lines call iFormat: "wav" for WAV,
// as the plain export always did, else the format's title ("FLAC").
std::string FormatWord(OutputFormat iFormat);

// The song's samples as the encoders take them.
PcmFormat PcmFormatOf(const TWav& iWav);

// The fades of one export: the gains of each fade length its songs take,
// made once on the export's vector unit and shared by its songs, side by
// side too.
class TExportFades {
public:
    explicit TExportFades(FadeUnit iUnit = WidestFadeUnit()) : mUnit(iUnit) {}
    std::shared_ptr<const TFadeGains> Gains(uint32_t iFadeFrames);

private:
    const FadeUnit mUnit;
    std::mutex mMutex;
    std::map<uint32_t, std::shared_ptr<const TFadeGains>> mGains;
};

// The export's timeline of iWav: the intro (the whole song when it does not
// loop), iLoopNum loop bodies (none for 0 or less) and the fade over
// iFadeTime seconds after them. The fade's gains come from iFades, or when
// null are made for this plan alone on the widest unit.
ExportPlan PlanExport(const TWav& iWav, int32_t iLoopNum, double iFadeTime,
                      TExportFades* iFades = nullptr);
// The same with the song's own ending in place of the fade, a loop count
// from a length and a smoothed seam as iShape says. Adds to oNotes the status
// lines of what is written otherwise than asked (an ending too short, a
// crossfade shortened to the intro). Raises WavException "Output too large."
// for more than 2^32 - 1 loops.
ExportPlan PlanExport(const TWav& iWav, const ExportShape& iShape,
                      std::vector<std::string>* oNotes = nullptr, TExportFades* iFades = nullptr);
// iWav's PCM with the last iFrames frames of the body of iLoop smoothed into
// the frames before its start; null for no song or no frames.
std::unique_ptr<TSmoothedPcm> SmoothedSong(const TWav& iWav, const LoopRegion& iLoop,
                                           uint32_t iFrames);
// Renders the plan from iWav's PCM (smoothed over its loop when the plan
// says so) into iSink; nothing for no song.
void RenderSong(const TWav& iWav, const ExportPlan& iPlan, TPcmSink& iSink);

// The plain export: iWav looped and faded into the WAV file iPath; nothing
// for no song. Never over the song's own file, never a partial file; raises
// WavException, or Exception "Illegal iBitsPerSample(N)" for a fade of a
// sample width the fade does not know (nothing written).
// The fades' gains as PlanExport takes them.
void WriteWav(const TWav& iWav, const std::string& iPath, int32_t iLoopNum, double iFadeTime,
              SongsAtWork iAtWork = SongsAtWork::One, TExportFades* iFades = nullptr);
void WriteWav(const TWav& iWav, const std::string& iPath, const ExportShape& iShape,
              SongsAtWork iAtWork = SongsAtWork::One, std::vector<std::string>* oNotes = nullptr,
              TExportFades* iFades = nullptr);
// The song loaded with its PCM (Load) as it stands, with a smpl chunk whose
// one forward loop is iLoop. Raises WavException "No song loaded.", "Loop
// region outside the song(S:E).", or what the writer raises.
// With iCrossfadeMillis above 0 the copy's samples carry the smoothed seam of
// iLoop (shortened to its intro), so that any player loops it smoothly.
void WriteLoopCopy(const TWav& iWav, const std::string& iPath, const LoopRegion& iLoop,
                   uint32_t iCrossfadeMillis = 0);

// Writes the song loaded in iWav, named iName, into iFolder in iChoice's
// format and mode: WAV out is WriteWav; every other choice is written as
// planned. Each file replaces an older one only when it is complete; for
// split both are complete before either is put in place. Raises
// EncodeRefused before anything is written, else what the writers raise.
// Gives the status lines of what was written otherwise than asked: a split
// without an intro, float samples made safe for the encoder.
std::vector<std::string> ExportSong(const TWav& iWav, const std::string& iFolder,
                                    const std::string& iName, const ExportShape& iShape,
                                    const OutputChoice& iChoice,
                                    SongsAtWork iAtWork = SongsAtWork::One,
                                    TExportFades* iFades = nullptr);
