#pragma once
// What an export makes of a looping song's timeline beyond the loop count
// and the fade: the song's own ending in place of the fade, a loop count
// worked out from a length, a smoothed seam. Pure arithmetic on frames.
#include <cstdint>
#include <optional>
#include <string>

enum class SongEnding {
    Fade, // the fade-out over the loop body, as the export always wrote
    Song, // the frames after the loop's end, as the song itself ends
};

// The command line's and the settings file's spellings: "fade", "song".
const char* EndingName(SongEnding iEnding);
std::optional<SongEnding> ParseEnding(const std::string& iName);

// What every looping song of an export is shaped with.
struct ExportShape {
    int32_t mLoopNum = 2;
    double mFadeTime = 3.2;
    SongEnding mEnding = SongEnding::Fade;
    // Seconds the output lasts at least, in place of mLoopNum.
    std::optional<double> mLength;
    // The smoothed seam, 0 to kMaxCrossfadeMillis; 0 for none.
    uint32_t mCrossfadeMillis = 0;
};

// The loop count and fade alone, as the export always took them.
inline ExportShape LoopsAndFade(int32_t iLoopNum, double iFadeTime)
{
    ExportShape shape;
    shape.mLoopNum = iLoopNum;
    shape.mFadeTime = iFadeTime;
    return shape;
}

constexpr uint32_t kMaxCrossfadeMillis = 1000;
// Less than half a second after the loop is no ending: the fade takes its place.
constexpr double kMinEndingSeconds = 0.5;

// A looping song's frames: before the loop, in its body, after its end.
struct LoopFrames {
    uint64_t mIntro = 0;
    uint64_t mBody = 0;
    uint64_t mAfter = 0;
    uint32_t mRate = 0;
};

// The timeline an export writes of such a song.
struct ShapedTimeline {
    uint64_t mLoops = 0;        // loop bodies after the intro
    uint32_t mFadeFrames = 0;   // the fade after them, or
    uint64_t mEndingFrames = 0; // the song's own ending after them
    bool mEndingTooShort = false; // the ending was asked for but faded instead
};

// Whether the frames after the loop make an ending: at least half a second.
bool HasEnding(const LoopFrames& iFrames);

// The smallest loop count that makes iIntro + count × iBody + iLast frames
// last at least iSeconds at iRate: 0 when the rest alone does, or when the
// body has no frames. UINT64_MAX when no 64-bit count does.
uint64_t LoopsForLength(double iSeconds, uint32_t iRate, uint64_t iIntro, uint64_t iBody,
                        uint64_t iLast);

// The timeline of a looping song; iFadeFrames is the fade the song gets
// (FadeFrames of its rate and the shape's fade time).
ShapedTimeline ShapeTimeline(const ExportShape& iShape, const LoopFrames& iFrames,
                             uint32_t iFadeFrames);
