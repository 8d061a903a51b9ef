/*
 * Builds a complete WAV file in memory: the PCM up to the loop's end, further passes of the loop
 * body, a linear fade-out over one more stretch of it, and the RIFF chunks around the result.
 * Samples to be faded are decoded one at a time, scaled in long double and encoded again, while
 * the rest is copied as bytes. The data must be finished before the header, because the chunk
 * sizes come from it.
 */
#include "support/ReferenceExport.h"

#include <cmath>
#include <cstring>

namespace {

// Reads a little-endian integer and extends its sign by flipping the sign bit and subtracting its
// weight: the 16-bit 0xFFFE is 65534, flipped 32766, less 32768 gives -2. Eight bytes already fill
// the result, so they skip this step.
int64_t SignedAt(const Bytes& iPcm, size_t iPos, uint32_t iBytes)
{
    uint64_t value = 0;
    for (uint32_t b = 0; b < iBytes; ++b)
        value |= uint64_t(iPos + b < iPcm.size() ? iPcm[iPos + b] : 0) << (8 * b);
    if (iBytes == 8)
        return int64_t(value);
    const uint64_t sign = uint64_t(1) << (8 * iBytes - 1);
    return int64_t(value ^ sign) - int64_t(sign);
}

void PutBytes(Bytes& ioOut, uint64_t iValue, uint32_t iBytes)
{
    for (uint32_t b = 0; b < iBytes; ++b)
        ioOut.push_back(uint8_t(iValue >> (8 * b)));
}

// One faded sample, read at iPos (bytes past the PCM read as 0).
void FadeInto(Bytes& ioOut, const RefSong& iSong, size_t iPos, double iGain)
{
    const uint32_t bytes = RefSampleBytes(iSong.mSample);
    // Scales an integer sample, drops the fraction towards zero and then clamps. For example, -3
    // at gain 0.5 is -1.5 and becomes -1, where rounding down would give -2. U8 is centred on 128,
    // so it is shifted before scaling and back afterwards: 200 at 0.5 is 72, then 36, then 164.
    auto cut = [&](int64_t iMin, int64_t iMax) {
        const int64_t sample = iSong.mSample == RefSample::U8
                                   ? int64_t(iPos < iSong.mPcm.size() ? iSong.mPcm[iPos] : 0) - 128
                                   : SignedAt(iSong.mPcm, iPos, bytes);
        const long double product = static_cast<long double>(sample) * iGain;
        const int64_t value = static_cast<int64_t>(std::trunc(product));
        return value < iMin ? iMin : value > iMax ? iMax : value;
    };
    switch (iSong.mSample) {
    case RefSample::U8: ioOut.push_back(uint8_t(cut(-128, 127) + 128)); break;
    case RefSample::S16: PutBytes(ioOut, uint64_t(cut(-32768, 32767)), 2); break;
    case RefSample::S24: PutBytes(ioOut, uint64_t(cut(-8388608, 8388607)), 3); break;
    case RefSample::S32: PutBytes(ioOut, uint64_t(cut(INT32_MIN, INT32_MAX)), 4); break;
    case RefSample::F32: {
        // SignedAt serves only to fetch the bits here; the cast back to unsigned undoes its sign
        // extension.
        const uint32_t bits = uint32_t(SignedAt(iSong.mPcm, iPos, 4));
        float sample;
        std::memcpy(&sample, &bits, 4);
        const long double product = static_cast<long double>(sample) * iGain;
        const float value = static_cast<float>(product);
        uint32_t out;
        std::memcpy(&out, &value, 4);
        PutBytes(ioOut, out, 4);
        break;
    }
    case RefSample::F64: {
        const uint64_t bits = uint64_t(SignedAt(iSong.mPcm, iPos, 8));
        double sample;
        std::memcpy(&sample, &bits, 8);
        const long double product = static_cast<long double>(sample) * iGain;
        const double value = static_cast<double>(product);
        uint64_t out;
        std::memcpy(&out, &value, 8);
        PutBytes(ioOut, out, 8);
        break;
    }
    }
}

} // namespace

uint32_t RefSampleBytes(RefSample iSample)
{
    switch (iSample) {
    case RefSample::U8: return 1;
    case RefSample::S16: return 2;
    case RefSample::S24: return 3;
    case RefSample::S32:
    case RefSample::F32: return 4;
    case RefSample::F64: return 8;
    }
    return 0;
}

Bytes ReferenceExport(const RefSong& iSong, int32_t iLoopNum, double iFadeTime)
{
    const uint32_t sampleBytes = RefSampleBytes(iSong.mSample);
    const uint32_t block = sampleBytes * iSong.mChannels;
    // For a song without a loop the whole PCM counts as intro, and the loop count and fade time
    // have no effect.
    const size_t intro = iSong.mIsLoop ? size_t(iSong.mStart) * block : iSong.mPcm.size();
    const size_t body = iSong.mIsLoop ? size_t(iSong.mEnd - iSong.mStart) * block : 0;
    Bytes data(iSong.mPcm.begin(), iSong.mPcm.begin() + long(intro));
    if (iSong.mIsLoop) {
        for (int32_t i = 0; i < iLoopNum; ++i)
            data.insert(data.end(), iSong.mPcm.begin() + long(intro),
                        iSong.mPcm.begin() + long(intro + body));
        const long double product = static_cast<long double>(iSong.mRate) * iFadeTime;
        const uint32_t frames = uint32_t(uint64_t(int64_t(product)));
        const double step = static_cast<double>(1.0L / frames);
        size_t pos = intro;
        // The gain starts at 1 and ends one step above 0: four frames get 1, 0.75, 0.5 and 0.25.
        // With no frames the loop does not run, so the infinite step is not used.
        for (uint32_t k = frames; k >= 1 && iSong.mChannels > 0; --k) {
            const double gain = static_cast<double>(static_cast<long double>(k) * step);
            for (uint32_t c = 0; c < iSong.mChannels; ++c) {
                FadeInto(data, iSong, pos, gain);
                pos += sampleBytes;
                // A fade longer than the body goes round it again.
                if (pos >= intro + body)
                    pos = intro;
            }
        }
    }
    // Float (32 or 64 bits) and extensible records have a fact chunk: the
    // frames of the data.
    const uint16_t tag = uint16_t(iSong.mFmt[0] | iSong.mFmt[1] << 8);
    const uint16_t bits = uint16_t(iSong.mFmt[14] | iSong.mFmt[15] << 8);
    const uint16_t channels = uint16_t(iSong.mFmt[2] | iSong.mFmt[3] << 8);
    const bool fact = tag == 0xFFFE || (tag == 3 && (bits == 32 || bits == 64));
    const size_t frameBytes = size_t(bits) * channels / 8;
    Bytes out;
    PutText(out, "RIFF");
    // The RIFF size leaves out its own 8-byte header but counts the pad byte: a 16-byte fmt and 5
    // data bytes give 4 + 8 + 16 + 8 + 5 + 1 = 42.
    PutLe32(out, uint32_t(4 + 8 + iSong.mFmt.size() + (fact ? 12 : 0) + 8 + data.size() +
                          (data.size() & 1)));
    PutText(out, "WAVEfmt ");
    PutLe32(out, uint32_t(iSong.mFmt.size()));
    Append(out, iSong.mFmt);
    if (fact) {
        PutText(out, "fact");
        PutLe32(out, 4);
        PutLe32(out, frameBytes > 0 ? uint32_t(data.size() / frameBytes) : 0);
    }
    PutText(out, "data");
    PutLe32(out, uint32_t(data.size()));
    Append(out, data);
    // Chunks start at even offsets; the data size above does not count this byte.
    if (data.size() & 1)
        out.push_back(0);
    return out;
}
