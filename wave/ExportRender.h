#pragma once
// The PCM of a looped, faded export, apart from where it is read and where
// it goes: the timeline is planned as byte counts first (intro, loop bodies,
// fade), then rendered from a source of the song's PCM into a sink.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "wave/PcmSource.h"
#include "wave/SampleType.h"

struct ExportPlan {
    uint64_t mIntroBytes = 0; // the song's first bytes; all of them when it does not loop
    uint64_t mBodyBytes = 0;  // the loop body, which follows the intro
    uint32_t mLoops = 0;      // how often the body is written after the intro
    uint32_t mFadeFrames = 0; // fade frames after the last body
    uint32_t mChannels = 0;
    uint32_t mBlockSize = 0; // bytes per frame
    SampleType mType = SampleType::Other;

    uint64_t FadeBytes() const { return uint64_t(mFadeFrames) * mBlockSize; }
    uint64_t DataBytes() const { return mIntroBytes + mBodyBytes * mLoops + FadeBytes(); }
};

// Fade frames: the sample rate times the fade length in extended precision,
// cut toward zero to 64 bits, of which the low 32 bits count.
uint32_t FadeFrames(uint32_t iSamplesPerSec, double iFadeTime);

// Where the rendered PCM goes, in order.
class TPcmSink {
public:
    virtual ~TPcmSink() = default;
    virtual void Write(const uint8_t* iData, size_t iCount) = 0;
    // The same for bytes of a lasting source (TPcmSource::Lasting): a sink
    // may hand them on without a copy.
    virtual void WriteHeld(const uint8_t* iData, size_t iCount) { Write(iData, iCount); }
    // Where the next iCount bytes may be made in place, to be filled before
    // anything else is written; null where the sink has no such room.
    virtual uint8_t* Room(size_t /*iCount*/) { return nullptr; }
    // The bytes to the sink's next write boundary, at which room asked for
    // in blocks had best end; 0 where it has none.
    virtual size_t BytesToBoundary() const { return 0; }
    // The source's bytes [iPos, iPos + iCount) as they stand: straight from
    // memory, else through a buffer of kCopyBufferBytes. A sink that can copy
    // from a file faster overrides it.
    virtual void Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount);
    // The same bytes iTimes in a row; a sink that can place them out of
    // order reads them only once.
    virtual void CopyRepeated(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount,
                              uint32_t iTimes);
};

constexpr size_t kCopyBufferBytes = size_t(1) << 20;

// Intro, loop bodies and fade of iPlan, from iSource into iSink. A fade of
// a sample type the fade does not know raises Exception
// "Illegal iBitsPerSample(N)" before anything is written (iBitsPerSample is
// the format's width).
void RenderExport(const ExportPlan& iPlan, uint32_t iBitsPerSample, const TPcmSource& iSource,
                  TPcmSink& iSink);
