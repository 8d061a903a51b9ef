#include "render/ExportRender.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/Exception.h"
#include "render/FadeKernel.h"
#include "riff/RiffFile.h"
#include "riff/SampleValue.h"
#include "riff/WavException.h"

namespace {

// Rendered fade PCM goes to the sink in pieces of about this size.
constexpr size_t kFadeBlockBytes = 65536;

// One float sample read from iIn, faded by iGain (the product in extended
// precision, rounded to the type), stored at oOut.
template <SampleType kType> void FadeOne(const uint8_t* iIn, uint8_t* oOut, double iGain)
{
    using Sample = StoredSample<kType>;
    WriteSample<kType>(
        oOut, static_cast<Sample>(static_cast<long double>(ReadSample<kType>(iIn)) * iGain));
}

// iFrames frames of iChannels samples each; iK is the first frame's count
// from the end, so its gain is iK / F.
template <SampleType kType>
void FadeFloatFrames(const uint8_t* iIn, uint8_t* oOut, uint32_t iFrames, uint32_t iChannels,
                     uint32_t iK, const TFadeGains& iGains)
{
    constexpr uint32_t kBytes = kSampleBytes<kType>;
    for (uint32_t f = 0; f < iFrames; ++f, --iK) {
        const double gain = iGains.Of(iK);
        for (uint32_t c = 0; c < iChannels; ++c, iIn += kBytes, oOut += kBytes)
            FadeOne<kType>(iIn, oOut, gain);
    }
}

// The loop body read over and over from its start, as the fade walks it:
// where it lies when the source holds it in memory, else read from the
// source block by block.
class TBodyRing {
public:
    TBodyRing(const TPcmSource& iSource, uint64_t iStart, uint64_t iBytes)
        : mSource(iSource), mStart(iStart), mBytes(iBytes)
    {
        if (const uint8_t* memory = mSource.Memory(); memory && mStart + mBytes <= mSource.Size())
            mInMemory = memory + mStart;
    }
    // The next bytes, at most iCount, in oCount: where they lie up to the
    // body's end when the body is in memory and that holds a whole iUnit,
    // else all iCount gathered into oScratch. A body shorter than
    // kInPlaceBytes is gathered where it wraps: its runs would be too short.
    const uint8_t* Next(uint8_t* oScratch, size_t iCount, size_t iUnit, size_t& oCount)
    {
        const uint64_t left = mBytes - mPos;
        if (mInMemory && (iCount <= left || (mBytes >= kInPlaceBytes && left >= iUnit))) {
            const size_t count = size_t(std::min<uint64_t>(iCount, left / iUnit * iUnit));
            const uint8_t* bytes = mInMemory + mPos;
            Advance(count);
            oCount = count;
            return bytes;
        }
        oCount = iCount;
        for (uint8_t* out = oScratch; iCount > 0;) {
            const size_t piece = size_t(std::min<uint64_t>(iCount, mBytes - mPos));
            if (mInMemory)
                std::memcpy(out, mInMemory + mPos, piece);
            else
                mSource.Read(mStart + mPos, out, piece);
            out += piece;
            iCount -= piece;
            Advance(piece);
        }
        return oScratch;
    }

private:
    static constexpr uint64_t kInPlaceBytes = 4096;
    void Advance(size_t iCount)
    {
        mPos += iCount;
        if (mPos == mBytes)
            mPos = 0;
    }
    const TPcmSource& mSource;
    uint64_t mStart;
    uint64_t mBytes;
    uint64_t mPos = 0;
    const uint8_t* mInMemory = nullptr;
};

// The bytes the fade walks over and over: the loop body, or with a body of
// no frames the sample at the loop start.
uint64_t RingBytes(const ExportPlan& iPlan)
{
    return iPlan.mBodyBytes > 0 ? iPlan.mBodyBytes : SampleBytes(iPlan.mType);
}

// The fade of the body that starts at iBodyStart of iSource.
void RenderFade(const ExportPlan& iPlan, const TPcmSource& iSource, uint64_t iBodyStart,
                TPcmSink& iSink)
{
    if (iPlan.mType == SampleType::Other)
        return; // refused before anything was written
    // The walk steps one sample at a time and goes back to the loop start
    // once it reaches the body's end.
    TBodyRing ring(iSource, iBodyStart, RingBytes(iPlan));
    // No larger than the fade: a short fade takes no 64 KiB blocks.
    const uint32_t blockFrames = std::min(
        iPlan.mFadeFrames, std::max<uint32_t>(1, uint32_t(kFadeBlockBytes / iPlan.mBlockSize)));
    // Left uncleared: each block is filled before it is used. A block is
    // faded straight into the sink's room where it has some.
    const size_t blockBytes = size_t(blockFrames) * iPlan.mBlockSize;
    std::unique_ptr<uint8_t[]> in(new uint8_t[blockBytes]);
    std::unique_ptr<uint8_t[]> buffer;
    const TFadeGains& gains = *iPlan.mGains;
    uint32_t k = iPlan.mFadeFrames;
    auto fade = [&](const uint8_t* iBody, uint8_t* oOut, uint32_t iFrames) {
        switch (iPlan.mType) {
        case SampleType::Unsigned8:
        case SampleType::Signed16:
        case SampleType::Signed24:
        case SampleType::Signed32:
            FadeIntegerFrames(iPlan.mType, iBody, oOut, iFrames, iPlan.mChannels, k, gains);
            break;
        case SampleType::Float32:
            FadeFloatFrames<SampleType::Float32>(iBody, oOut, iFrames, iPlan.mChannels, k, gains);
            break;
        case SampleType::Float64:
            FadeFloatFrames<SampleType::Float64>(iBody, oOut, iFrames, iPlan.mChannels, k, gains);
            break;
        case SampleType::Other: break;
        }
        k -= iFrames;
    };
    while (k >= 1) {
        size_t bytes = 0;
        uint8_t* out = iSink.Place(size_t(std::min(k, blockFrames)) * iPlan.mBlockSize,
                                   iPlan.mBlockSize, bytes);
        const bool inPlace = out != nullptr;
        if (!inPlace) {
            if (!buffer)
                buffer.reset(new uint8_t[blockBytes]);
            out = buffer.get();
        }
        // A body held in memory is faded where it lies, up to its end at a time.
        for (size_t done = 0; done < bytes;) {
            size_t count = 0;
            const uint8_t* body = ring.Next(in.get(), bytes - done, iPlan.mBlockSize, count);
            fade(body, out + done, uint32_t(count / iPlan.mBlockSize));
            done += count;
        }
        if (!inPlace)
            iSink.Write(out, bytes);
    }
}

} // namespace

uint32_t FadeFrames(uint32_t iSamplesPerSec, double iFadeTime)
{
    long double product = static_cast<long double>(iSamplesPerSec) * iFadeTime;
    // Out of range (or NaN) gives the x87 "integer indefinite", whose low bits are 0.
    if (!(product > -9.2e18L && product < 9.2e18L))
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product)));
}

void TPcmSink::Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount, uint32_t iTimes)
{
    if (const uint8_t* memory = iSource.Memory()) {
        // Straight from memory, in pieces a write can take.
        for (uint32_t time = 0; time < iTimes; ++time)
            for (uint64_t done = 0; done < iCount;) {
                const size_t piece = size_t(std::min<uint64_t>(iCount - done, uint64_t(1) << 30));
                Write(memory + iPos + done, piece);
                done += piece;
            }
        return;
    }
    // Left uncleared: each piece is read in before it is written.
    const size_t bufferBytes = size_t(std::min<uint64_t>(iCount, kCopyBufferBytes));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferBytes]);
    for (uint32_t time = 0; time < iTimes; ++time) {
        for (uint64_t done = 0; done < iCount;) {
            const size_t piece = size_t(std::min<uint64_t>(iCount - done, bufferBytes));
            iSource.Read(iPos + done, buffer.get(), piece);
            Write(buffer.get(), piece);
            done += piece;
        }
    }
}

uint8_t* TPcmSink::Place(size_t iWanted, size_t /*iUnit*/, size_t& oCount)
{
    oCount = iWanted;
    return nullptr;
}

void RenderExport(const ExportPlan& iPlan, uint32_t iBitsPerSample, const TPcmSource& iSource,
                  TPcmSink& iSink)
{
    const bool fade = iPlan.mFadeFrames > 0 && iPlan.mChannels > 0;
    if (fade && iPlan.mType == SampleType::Other)
        throw Exception(ErrorKind::IllegalBits, {std::to_string(iBitsPerSample)});
    if (fade && (!iPlan.mGains || iPlan.mGains->Frames() != iPlan.mFadeFrames))
        throw std::logic_error("a fade planned without its gains");
    iSink.Copy(iSource, 0, iPlan.mIntroBytes, 1);
    // A body the fade cannot walk where it lies (read from a file, or
    // reaching past the data) that fits a copy buffer is read once: the loops
    // and the fade take it from memory.
    const uint64_t ringBytes = RingBytes(iPlan);
    const bool inMemory = iSource.Memory() && iPlan.mIntroBytes + ringBytes <= iSource.Size();
    if (fade && !inMemory && ringBytes <= kCopyBufferBytes) {
        std::unique_ptr<uint8_t[]> kept(new uint8_t[size_t(ringBytes)]);
        iSource.Read(iPlan.mIntroBytes, kept.get(), size_t(ringBytes));
        TMemoryPcm body(kept.get(), ringBytes);
        iSink.Copy(body, 0, iPlan.mBodyBytes, iPlan.mLoops);
        RenderFade(iPlan, body, 0, iSink);
        return;
    }
    iSink.Copy(iSource, iPlan.mIntroBytes, iPlan.mBodyBytes, iPlan.mLoops);
    if (iPlan.mEndingBytes > 0)
        iSink.Copy(iSource, iPlan.mIntroBytes + iPlan.mBodyBytes, iPlan.mEndingBytes, 1);
    if (fade)
        RenderFade(iPlan, iSource, iPlan.mIntroBytes, iSink);
}
