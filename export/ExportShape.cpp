/*
 * Works out, in frames, how many loop bodies an export writes and whether a fade or the song's own
 * ending follows them.
 */
#include "export/ExportShape.h"

#include <cmath>

const char* EndingName(SongEnding iEnding)
{
    return iEnding == SongEnding::Song ? "song" : "fade";
}

std::optional<SongEnding> ParseEnding(const std::string& iName)
{
    for (SongEnding ending : {SongEnding::Fade, SongEnding::Song})
        if (iName == EndingName(ending))
            return ending;
    return std::nullopt;
}

bool HasEnding(const LoopFrames& iFrames)
{
    // At 44100 Hz an ending needs 22050 frames.
    return iFrames.mRate > 0 &&
           (long double)iFrames.mAfter >= (long double)iFrames.mRate * kMinEndingSeconds;
}

uint64_t LoopsForLength(double iSeconds, uint32_t iRate, uint64_t iIntro, uint64_t iBody,
                        uint64_t iLast)
{
    // The frames needed: the product in extended precision, rounded up.
    const long double product = std::ceil((long double)iSeconds * iRate);
    // Written as a negation so that NaN also gives 0.
    if (!(product > 0))
        return 0;
    // Keeps the conversion below within 64 bits.
    if (!(product < 9.2e18L))
        return UINT64_MAX;
    const uint64_t needed = uint64_t(product);
    const uint64_t rest = iIntro + iLast;
    if (needed <= rest || iBody == 0)
        return 0;
    // Rounds up: 1000 frames needed, 100 of rest and a body of 400 give 1299 / 400 = 3 loops.
    return (needed - rest + iBody - 1) / iBody;
}

ShapedTimeline ShapeTimeline(const ExportShape& iShape, const LoopFrames& iFrames,
                             uint32_t iFadeFrames)
{
    ShapedTimeline timeline;
    if (iShape.mEnding == SongEnding::Song) {
        if (HasEnding(iFrames))
            timeline.mEndingFrames = iFrames.mAfter;
        else
            timeline.mEndingTooShort = true;
    }
    // Also reached when the ending asked for was too short.
    if (timeline.mEndingFrames == 0)
        timeline.mFadeFrames = iFadeFrames;
    const uint64_t last = timeline.mEndingFrames + timeline.mFadeFrames;
    // A length, when given, overrides the loop count; a negative count becomes 0.
    if (iShape.mLength)
        timeline.mLoops =
            LoopsForLength(*iShape.mLength, iFrames.mRate, iFrames.mIntro, iFrames.mBody, last);
    else
        timeline.mLoops = iShape.mLoopNum > 0 ? uint64_t(iShape.mLoopNum) : 0;
    return timeline;
}
