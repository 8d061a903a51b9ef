/*
 * Drives the render of one song at a time. Start checks the request, resets the state and calls
 * StartSong; Render then takes frames from RenderFrames, counts them, and at the first short block
 * has Finish give the length and loop. While mSong is -1, Render gives 0 frames. The time limit is
 * checked at the start when the length is known, and after each block in any case.
 */
#include "synth/SynthSong.h"

#include <algorithm>
#include <stdexcept>

namespace {

// "60 minutes", "5 seconds".
std::string Duration(double iSeconds)
{
    // Drops the fraction: 3600 gives "60 minutes", 90 gives "90 seconds".
    const auto seconds = int64_t(iSeconds);
    return seconds % 60 == 0 ? std::to_string(seconds / 60) + " minutes"
                             : std::to_string(seconds) + " seconds";
}

} // namespace

SynthException SynthTooLong(const std::string& iSong, double iMaxSeconds)
{
    return SynthException(ErrorKind::SynthTooLong, {iSong, Duration(iMaxSeconds)});
}

std::string SynthSongName(const std::string& iFileName, int32_t iSong, int32_t iCount)
{
    return iCount > 1 ? iFileName + "#" + std::to_string(iSong + 1) : iFileName;
}

std::string TSynthFile::SongName(int32_t iSong) const
{
    return SynthSongName(mName, iSong, SongCount());
}

uint64_t TSynthFile::MaxFrames(const SynthFormat& iFormat) const
{
    // A negative limit counts as 0; 3600 s at 44100 Hz give 158760000 frames.
    return uint64_t(std::max(0.0, mOptions.mMaxSeconds) * iFormat.mRate);
}

void TSynthFile::Start(int32_t iSong, const SynthFormat& iFormat)
{
    if (iSong < 0 || iSong >= SongCount())
        throw SynthException(ErrorKind::NoSuchSong,
                             {mName, std::to_string(iSong + 1), std::to_string(SongCount()),
                              SongCount() == 1 ? "song" : "songs"});
    if (iFormat.mRate < kMinSynthRate || iFormat.mRate > kMaxSynthRate)
        throw SynthException(ErrorKind::RateOutOfRange,
                             {SongName(iSong), std::to_string(iFormat.mRate),
                              std::to_string(kMinSynthRate), std::to_string(kMaxSynthRate)});
    if (!IsMadeSampleType(iFormat.mSample))
        throw std::logic_error("a render asked for a type the renderers do not make");
    // Stays -1 until StartSong and the length check pass, so a throw from either leaves nothing to
    // render.
    mSong = -1;
    mFormat = iFormat;
    mRendered = 0;
    mEnded = false;
    mLength = {};
    mKnownFrames = StartSong(iSong, iFormat);
    if (mKnownFrames && *mKnownFrames > MaxFrames(iFormat))
        throw SynthTooLong(SongName(iSong), mOptions.mMaxSeconds);
    mSong = iSong;
}

size_t TSynthFile::Render(uint8_t* oPcm, size_t iFrames)
{
    if (mSong < 0 || mEnded)
        return 0;
    size_t wanted = iFrames;
    // With 1000 known frames and 900 rendered, a call for 512 asks for 100.
    if (mKnownFrames)
        wanted = size_t(std::min<uint64_t>(wanted, *mKnownFrames - mRendered));
    const size_t got = wanted > 0 ? RenderFrames(oPcm, wanted) : 0;
    mRendered += got;
    if (mRendered > MaxFrames(mFormat)) {
        const int32_t song = mSong;
        mSong = -1;
        throw SynthTooLong(SongName(song), mOptions.mMaxSeconds);
    }
    // Compared with iFrames, not wanted, so reaching a known length ends the song too. A song that
    // ends just at a block's end is finished by the next call, which gets 0.
    if (got < iFrames) {
        mEnded = true;
        mLength = Finish(mRendered);
    }
    return got;
}
