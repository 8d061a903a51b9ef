#pragma once
// The PCM of a looped, faded export, apart from where it is read and where
// it goes: the timeline is planned as byte counts first (intro, loop bodies,
// fade), then rendered from a source of the song's PCM into a sink.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "wave/SampleType.h"

class TSongFile;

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

// The PCM bytes of a song's data chunk. Bytes past the data read as 0 (a
// one-frame loop at the very end of an odd-sized chunk reads past it).
class TPcmSource {
public:
    virtual ~TPcmSource() = default;
    uint64_t Size() const { return mSize; }
    // The bytes [iPos, iPos + iCount); raises WavException "mmioRead failed."
    // when the song's file no longer holds them.
    void Read(uint64_t iPos, uint8_t* oBuffer, size_t iCount);
    // The bytes in memory, or null when they are read from a file.
    virtual const uint8_t* Memory() const { return nullptr; }
    // Whether those bytes stay where they are until the export is done (a
    // song's own PCM), so that a sink may take them without a copy.
    virtual bool Lasting() const { return false; }
    // The open file and the position in it of the bytes, for a sink that
    // hands the file's pages to the kernel; false when not read from a file.
    virtual bool InFile(int& /*oFd*/, uint64_t& /*oPos*/) const { return false; }

protected:
    explicit TPcmSource(uint64_t iSize) : mSize(iSize) {}
    // Within the data; false when the bytes could not all be read.
    virtual bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) = 0;

private:
    uint64_t mSize;
};

class TMemoryPcm : public TPcmSource {
public:
    TMemoryPcm(const uint8_t* iData, uint64_t iSize, bool iLasting = false)
        : TPcmSource(iSize), mData(iData), mLasting(iLasting)
    {
    }
    const uint8_t* Memory() const override { return mData; }
    bool Lasting() const override { return mLasting; }

private:
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) override;
    const uint8_t* mData;
    bool mLasting;
};

class TFilePcm : public TPcmSource {
public:
    TFilePcm(std::shared_ptr<TSongFile> iFile, uint64_t iDataStart, uint64_t iSize)
        : TPcmSource(iSize), mFile(std::move(iFile)), mDataStart(iDataStart)
    {
    }

    bool InFile(int& oFd, uint64_t& oPos) const override;

private:
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) override;
    std::shared_ptr<TSongFile> mFile;
    uint64_t mDataStart;
};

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
    virtual void Copy(TPcmSource& iSource, uint64_t iPos, uint64_t iCount);
    // The same bytes iTimes in a row; a sink that can place them out of
    // order reads them only once.
    virtual void CopyRepeated(TPcmSource& iSource, uint64_t iPos, uint64_t iCount, uint32_t iTimes);
};

constexpr size_t kCopyBufferBytes = size_t(1) << 20;

// Intro, loop bodies and fade of iPlan, from iSource into iSink. A fade of
// a sample type the fade does not know raises Exception
// "Illegal iBitsPerSample(N)" before anything is written (iBitsPerSample is
// the format's width).
void RenderExport(const ExportPlan& iPlan, uint32_t iBitsPerSample, TPcmSource& iSource,
                  TPcmSink& iSink);
