/*
 * Holds what the encoders share: the table of output formats, the checks that refuse settings, and
 * the base class that feeds samples to a format's own code. Write cuts incoming bytes into whole
 * frames for EncodeFrames, which can use ToFloat for its samples and Output for its results.
 * Finish ends the stream once, and Commit finishes before it commits the file. Refusal functions
 * return an empty string when the setting is fine, while failures in the encoder are thrown.
 */
#include "encode/Encoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <sys/random.h>
#include <unistd.h>

#include "common/OutputFile.h"
#include "riff/SampleValue.h"
#include "riff/WavException.h"

namespace {

struct FormatInfo {
    OutputFormat mFormat;
    const char* mName;
    const char* mExtension;
    const char* mTitle;
    double mDefaultQuality;
    double mMinQuality;
    double mMaxQuality;
};

// Info falls back to the first row for a format it does not find, so WAV has to stay first. mName
// is both what FormatName gives and what ParseFormat accepts, letter case included.
constexpr FormatInfo kFormats[] = {
    {OutputFormat::Wav, "wav", ".wav", "WAV", 0, 0, 0},
    {OutputFormat::Flac, "flac", ".flac", "FLAC", 5, 0, 8},
    {OutputFormat::Opus, "opus", ".opus", "Opus", 160, 6, 512},
    {OutputFormat::Vorbis, "vorbis", ".ogg", "Ogg Vorbis", 6, -1, 10},
    {OutputFormat::Mp3, "mp3", ".mp3", "MP3", 0, 0, 9.999},
};

const FormatInfo& Info(OutputFormat iFormat)
{
    for (const FormatInfo& info : kFormats)
        if (info.mFormat == iFormat)
            return info;
    return kFormats[0];
}

} // namespace

std::string SongHas(uint64_t iValue, const char* iUnit)
{
    return " (the song has " + std::to_string(iValue) + iUnit + ")";
}

const char* FormatName(OutputFormat iFormat)
{
    return Info(iFormat).mName;
}

const char* FormatExtension(OutputFormat iFormat)
{
    return Info(iFormat).mExtension;
}

const char* FormatTitle(OutputFormat iFormat)
{
    return Info(iFormat).mTitle;
}

const char* ModeName(OutputMode iMode)
{
    switch (iMode) {
    case OutputMode::Out: return "out";
    case OutputMode::Tags: return "tags";
    case OutputMode::Split: return "split";
    }
    return "out";
}

std::optional<OutputFormat> ParseFormat(const std::string& iName)
{
    for (const FormatInfo& info : kFormats)
        if (iName == info.mName)
            return info.mFormat;
    return std::nullopt;
}

std::optional<OutputMode> ParseMode(const std::string& iName)
{
    // A new mode has to be added to this list as well as to ModeName, or its name will not be
    // parsed.
    for (OutputMode mode : {OutputMode::Out, OutputMode::Tags, OutputMode::Split})
        if (iName == ModeName(mode))
            return mode;
    return std::nullopt;
}

double DefaultQuality(OutputFormat iFormat)
{
    return Info(iFormat).mDefaultQuality;
}

std::string QualityRefusal(OutputFormat iFormat, double iQuality)
{
    const FormatInfo& info = Info(iFormat);
    if (iFormat == OutputFormat::Wav)
        return "";
    bool whole = iFormat == OutputFormat::Flac;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // Only FLAC asks for whole numbers: 5.5 is refused there but passes for Vorbis.
    if (!(iQuality >= info.mMinQuality && iQuality <= info.mMaxQuality) ||
        (whole && iQuality != std::floor(iQuality))) {
        char range[96];
        std::snprintf(range, sizeof range, "%s quality must be %s %g to %g", info.mTitle,
                      whole ? "a whole number from" : "from", info.mMinQuality, info.mMaxQuality);
        return range;
    }
    return "";
}

uint32_t PcmFormat::FrameBytes() const
{
    // Multiplied in 64 bits so the product cannot wrap before the division. 16 bits and 2 channels
    // give 4 bytes.
    return uint32_t(uint64_t(mBitsPerSample) * mChannels / 8);
}

std::string ModeRefusal(OutputFormat iFormat, OutputMode iMode)
{
    if (iMode == OutputMode::Tags && iFormat == OutputFormat::Mp3)
        return "MP3 can't keep a loop as tags";
    return "";
}

// Checks run in order and only the first reason found is returned.
std::string CommonRefusal(OutputFormat iFormat, const PcmFormat& iPcm)
{
    if (iPcm.mKind == SampleType::Other)
        return std::string(FormatTitle(iFormat)) +
               " needs PCM samples of 8, 16, 24 or 32 bits or floats of 32 or 64 bits" +
               SongHas(iPcm.mBitsPerSample, "-bit samples of another kind");
    if (iPcm.mChannels == 0)
        return "the song has no channels";
    if (iPcm.mSampleRate == 0)
        return "the song's sample rate is 0 Hz";
    return "";
}

TEncoder::TEncoder(OutputFormat iFormat, const PcmFormat& iPcm, const std::string& iPath)
    : mFormat(iFormat), mPcm(iPcm), mPath(iPath), mFile(std::make_unique<TOutputFile>())
{
    // When this throws, the destructor does not run, so Abandon is not called for a file that
    // could not be created.
    if (!mFile->Create(iPath))
        throw WavException(ErrorKind::CantCreateFile, {FormatName(iFormat), iPath});
}

TEncoder::~TEncoder()
{
    // Runs however the encoder ends, after a Commit as well as when an exception cuts the encoding
    // short.
    mFile->Abandon();
}

void TEncoder::Fail(const std::string& iDetail) const
{
    throw WavException(ErrorKind::CantEncode, {FormatName(mFormat), iDetail, mPath});
}

void TEncoder::Refuse(const std::string& iReason)
{
    throw EncodeRefused(iReason);
}

void TEncoder::Output(const void* iData, size_t iCount)
{
    if (!mFile->Write(iData, iCount))
        throw WavException(ErrorKind::WriteFailed);
}

void TEncoder::OutputAt(uint64_t iPos, const void* iData, size_t iCount)
{
    if (!mFile->WriteAt(iPos, iData, iCount))
        throw WavException(ErrorKind::WriteFailed);
}

uint64_t TEncoder::OutputPosition() const
{
    return mFile->Position();
}

TOutputFile& TEncoder::Writer()
{
    return *mFile;
}

// Calls may split the data anywhere, even inside a sample; mPartial carries the incomplete frame
// to the next call. With 4-byte frames, a call of 10 bytes encodes 2 frames and keeps 2 bytes; a
// following call of 3 bytes completes one frame and keeps 1.
void TEncoder::Write(const uint8_t* iData, size_t iCount)
{
    const size_t frameBytes = mPcm.FrameBytes();
    // A frame size of 0 would make the division below fail.
    if (frameBytes == 0 || iCount == 0)
        return;
    if (!mPartial.empty()) {
        size_t take = std::min(iCount, frameBytes - mPartial.size());
        mPartial.insert(mPartial.end(), iData, iData + take);
        iData += take;
        iCount -= take;
        // Still short of a frame: all the input is now in mPartial, to be continued by the next
        // call.
        if (mPartial.size() < frameBytes)
            return;
        EncodeFrames(mPartial.data(), 1);
        mPartial.clear();
    }
    // Pieces of a bounded size keep the conversion buffers small.
    const size_t pieceFrames = 4096;
    size_t frames = iCount / frameBytes;
    while (frames > 0) {
        size_t n = std::min(frames, pieceFrames);
        EncodeFrames(iData, n);
        iData += n * frameBytes;
        iCount -= n * frameBytes;
        frames -= n;
    }
    // Keeps the tail shorter than a frame, or empties mPartial when the data ended on a frame
    // border.
    mPartial.assign(iData, iData + iCount);
}

void TEncoder::Finish()
{
    if (mFinished)
        return;
    EndStream();
    // Set only once EndStream has returned; if that throws, the next Finish calls it again.
    mFinished = true;
}

void TEncoder::Commit()
{
    Finish();
    if (!mFile->Commit())
        throw WavException(ErrorKind::WriteFailed);
}

namespace {

// Passes on values within kFloatLimit and replaces the others, counting each in ioUnsafe. NaN has
// to be tested before the sign: NaN > 0 is false, so it would otherwise come out as -1 instead of
// silence.
template <typename Float> float SafeSample(Float iValue, uint64_t& ioUnsafe)
{
    if (std::fabs(iValue) <= Float(kFloatLimit)) // false for NaN
        return float(iValue);
    ++ioUnsafe;
    if (std::isnan(iValue))
        return 0.0f;
    return iValue > 0 ? 1.0f : -1.0f;
}

} // namespace

// oSamples must have room for iFrames times the channel count; the channels stay interleaved as
// they came. Only float input goes through SafeSample, as integer levels can be neither NaN nor
// far beyond full scale.
void TEncoder::ToFloat(const uint8_t* iData, size_t iFrames, float* oSamples)
{
    const size_t count = iFrames * mPcm.mChannels;
    const SampleType type = mPcm.mKind;
    const uint32_t bytes = SampleBytes(type);
    const double scale = 1 / SampleFullScale(type);
    if (type == SampleType::Other) {
        std::memset(oSamples, 0, count * sizeof(float));
    } else if (type == SampleType::Float32 || type == SampleType::Float64) {
        for (size_t i = 0; i < count; ++i)
            oSamples[i] = SafeSample(SampleLevel(type, iData + bytes * i), mUnsafeSamples);
    } else {
        // Full scales are powers of two: every level of up to 32 bits scales exactly.
        for (size_t i = 0; i < count; ++i)
            oSamples[i] = float(SampleLevel(type, iData + bytes * i) * scale);
    }
}

// Gives a serial not handed out before in this process. The set of given serials is shared by all
// threads, so it is touched only under the lock; a number already in it sends the loop round for
// another.
uint32_t NewOggSerial()
{
    static std::mutex guard;
    static std::set<uint32_t> given;
    static uint64_t fallbackCount = 0;
    for (;;) {
        uint32_t serial = 0;
        ssize_t got;
        do
            got = ::getrandom(&serial, sizeof serial, 0);
        while (got < 0 && errno == EINTR);
        const std::lock_guard<std::mutex> lock(guard);
        if (got != ssize_t(sizeof serial)) {
            // No random source: the clock, the process and a count, mixed.
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            // The count makes z differ between tries even when the clock has not moved, so a
            // duplicate does not simply repeat. The mixing below spreads such small differences
            // over the 32 bits that are kept.
            uint64_t z = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec) +
                         (uint64_t(::getpid()) << 40) + (++fallbackCount) * 0x9E3779B97F4A7C15u;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            serial = uint32_t(z ^ (z >> 31));
        }
        if (given.insert(serial).second)
            return serial;
    }
}
