#pragma once
// The PCM of a looped, faded export, apart from where it is read and where
// it goes: the timeline is planned as byte counts first (intro, loop bodies,
// fade), then rendered from a source of the song's PCM into a sink.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/FadeKernel.h"
#include "riff/SampleType.h"
#include "song/PcmSource.h"

struct ExportPlan {
    uint64_t mIntroBytes = 0; // the song's first bytes; all of them when it does not loop
    uint64_t mBodyBytes = 0;  // the loop body, which follows the intro
    uint32_t mLoops = 0;      // how often the body is written after the intro
    uint32_t mFadeFrames = 0; // fade frames after the last body
    uint64_t mEndingBytes = 0; // the song's own ending: the bytes after the body, once
    uint32_t mCrossfadeFrames = 0; // the body's last frames smoothed into the intro's (Crossfade.h)
    uint32_t mChannels = 0;
    uint32_t mBlockSize = 0; // bytes per frame
    SampleType mType = SampleType::Other;
    // The fade's gains and the vector unit it runs on, made by the export
    // for all its songs that fade alike; needed when mFadeFrames > 0.
    std::shared_ptr<const TFadeGains> mGains;

    uint64_t FadeBytes() const { return uint64_t(mFadeFrames) * mBlockSize; }
    uint64_t DataBytes() const
    {
        return mIntroBytes + mBodyBytes * mLoops + mEndingBytes + FadeBytes();
    }
};

// Fade frames: the sample rate times the fade length in extended precision,
// cut toward zero to 64 bits, of which the low 32 bits count.
uint32_t FadeFrames(uint32_t iSamplesPerSec, double iFadeTime);

// Where the rendered PCM of a plan goes: the output's bytes in order, each
// call the next ones. How a sink gathers, maps or copies them is its own.
class TPcmSink {
public:
    virtual ~TPcmSink() = default;
    // The next iCount bytes, made by the render.
    virtual void Write(const uint8_t* iData, size_t iCount) = 0;
    // The next bytes are the source's [iPos, iPos + iCount) as they stand,
    // iTimes in a row. By default they go to Write straight from memory, or
    // read through a buffer of kCopyBufferBytes.
    virtual void Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount, uint32_t iTimes);
    // How many of the next bytes the render is to make at once: at most
    // iWanted, in whole units of iUnit bytes, in oCount; and where to make
    // them, to be filled before anything else goes to the sink (they count as
    // given), or null: then they go to Write. By default iWanted, and null.
    virtual uint8_t* Place(size_t iWanted, size_t iUnit, size_t& oCount);
};

constexpr size_t kCopyBufferBytes = size_t(1) << 20;

// Intro, loop bodies, ending and fade of iPlan (mCrossfadeFrames is the
// caller's: iSource is then the smoothed song), from iSource into iSink. A fade of
// a sample type the fade does not know raises Exception
// "Illegal iBitsPerSample(N)" before anything is written (iBitsPerSample is
// the format's width).
void RenderExport(const ExportPlan& iPlan, uint32_t iBitsPerSample, const TPcmSource& iSource,
                  TPcmSink& iSink);
