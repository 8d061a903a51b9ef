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

#include "encode/Encoders.h"
#include "wave/RiffFile.h"
#include "wave/WavException.h"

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

constexpr uint32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

std::string SongHas(uint64_t iValue, const char* iUnit)
{
    return " (the song has " + std::to_string(iValue) + iUnit + ")";
}

} // namespace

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
    return uint32_t(uint64_t(mBitsPerSample) * mChannels / 8);
}

std::string ModeRefusal(OutputFormat iFormat, OutputMode iMode)
{
    if (iMode == OutputMode::Tags && iFormat == OutputFormat::Mp3)
        return "MP3 can't keep a loop as tags";
    return "";
}

std::string EncodeRefusal(OutputFormat iFormat, const PcmFormat& iPcm, bool iTags)
{
    const std::string title = FormatTitle(iFormat);
    if (iFormat == OutputFormat::Wav)
        return "";
    if (iTags) {
        if (std::string refusal = ModeRefusal(iFormat, OutputMode::Tags); !refusal.empty())
            return refusal;
    }
    if (iPcm.mKind == SampleKind::Other)
        return title + " needs PCM samples of 8, 16, 24 or 32 bits or floats of 32 or 64 bits" +
               SongHas(iPcm.mBitsPerSample, "-bit samples of another kind");
    if (iPcm.mChannels == 0)
        return "the song has no channels";
    if (iPcm.mSampleRate == 0)
        return "the song's sample rate is 0 Hz";
    switch (iFormat) {
    case OutputFormat::Flac:
        if (iPcm.mKind == SampleKind::F32 || iPcm.mKind == SampleKind::F64)
            return "FLAC holds integer samples only" +
                   SongHas(iPcm.mBitsPerSample, "-bit floating-point samples");
        if (iPcm.mChannels > 8)
            return "FLAC holds at most 8 channels" + SongHas(iPcm.mChannels, "");
        if (iPcm.mSampleRate > 1048575)
            return "FLAC holds sample rates up to 1048575 Hz" + SongHas(iPcm.mSampleRate, " Hz");
        break;
    case OutputFormat::Opus:
        if (iPcm.mChannels > 255)
            return "Opus holds at most 255 channels" + SongHas(iPcm.mChannels, "");
        if (iPcm.mSampleRate < 1000 || iPcm.mSampleRate > 192000)
            return "Opus takes sample rates from 1000 to 192000 Hz" +
                   SongHas(iPcm.mSampleRate, " Hz");
        break;
    case OutputFormat::Vorbis: {
        if (iPcm.mChannels > 255)
            return "Ogg Vorbis holds at most 255 channels" + SongHas(iPcm.mChannels, "");
        std::string why = VorbisSetupRefusal(iPcm);
        if (!why.empty())
            return why;
        break;
    }
    case OutputFormat::Mp3: {
        if (iPcm.mKind == SampleKind::F64)
            return "MP3 takes no 64-bit floating-point samples";
        if (iPcm.mChannels > 2)
            return "MP3 holds at most 2 channels" + SongHas(iPcm.mChannels, "");
        bool known = false;
        for (uint32_t rate : kMp3Rates)
            known = known || rate == iPcm.mSampleRate;
        if (!known)
            return "MP3 holds only the sample rates 8000, 11025, 12000, 16000, 22050, 24000, "
                   "32000, 44100 and 48000 Hz" +
                   SongHas(iPcm.mSampleRate, " Hz");
        break;
    }
    case OutputFormat::Wav: break;
    }
    return "";
}

TEncoder::TEncoder(OutputFormat iFormat, const PcmFormat& iPcm, const std::string& iPath)
    : mPcm(iPcm), mPath(iPath), mFile(std::make_unique<RiffWriter>())
{
    if (!mFile->Create(iPath))
        Fail(std::string("Can't create ") + FormatName(iFormat) + " file");
}

TEncoder::~TEncoder()
{
    mFile->Abandon();
}

void TEncoder::Fail(const std::string& iWhat) const
{
    throw WavException(iWhat + "(" + mPath + ").");
}

void TEncoder::Refuse(const std::string& iReason)
{
    throw EncodeRefused(iReason);
}

void TEncoder::Output(const void* iData, size_t iCount)
{
    if (!mFile->Write(iData, iCount))
        throw WavException("mmioWrite failed.");
}

void TEncoder::OutputAt(uint64_t iPos, const void* iData, size_t iCount)
{
    if (!mFile->WriteAt(iPos, iData, iCount))
        throw WavException("mmioWrite failed.");
}

uint64_t TEncoder::OutputPosition() const
{
    return mFile->Position();
}

RiffWriter& TEncoder::Writer()
{
    return *mFile;
}

void TEncoder::Write(const uint8_t* iData, size_t iCount)
{
    const size_t frameBytes = mPcm.FrameBytes();
    if (frameBytes == 0 || iCount == 0)
        return;
    if (!mPartial.empty()) {
        size_t take = std::min(iCount, frameBytes - mPartial.size());
        mPartial.insert(mPartial.end(), iData, iData + take);
        iData += take;
        iCount -= take;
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
    mPartial.assign(iData, iData + iCount);
}

void TEncoder::Finish()
{
    if (mFinished)
        return;
    EndStream();
    mFinished = true;
}

void TEncoder::Commit()
{
    Finish();
    if (!mFile->Commit())
        throw WavException("mmioWrite failed.");
}

namespace {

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

void TEncoder::ToFloat(const uint8_t* iData, size_t iFrames, float* oSamples)
{
    const size_t count = iFrames * mPcm.mChannels;
    switch (mPcm.mKind) {
    case SampleKind::U8:
        for (size_t i = 0; i < count; ++i)
            oSamples[i] = float(int(iData[i]) - 128) * (1.0f / 128);
        break;
    case SampleKind::S16:
        for (size_t i = 0; i < count; ++i) {
            int16_t v = int16_t(uint16_t(iData[2 * i] | iData[2 * i + 1] << 8));
            oSamples[i] = float(v) * (1.0f / 32768);
        }
        break;
    case SampleKind::S24:
        for (size_t i = 0; i < count; ++i) {
            oSamples[i] = float(ReadSigned24(iData + 3 * i)) * (1.0f / 8388608);
        }
        break;
    case SampleKind::S32:
        for (size_t i = 0; i < count; ++i) {
            int32_t v;
            std::memcpy(&v, iData + 4 * i, 4);
            oSamples[i] = float(double(v) * (1.0 / 2147483648.0));
        }
        break;
    case SampleKind::F32:
        for (size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, iData + 4 * i, 4);
            oSamples[i] = SafeSample(v, mUnsafeSamples);
        }
        break;
    case SampleKind::F64:
        for (size_t i = 0; i < count; ++i) {
            double v;
            std::memcpy(&v, iData + 8 * i, 8);
            oSamples[i] = SafeSample(v, mUnsafeSamples);
        }
        break;
    case SampleKind::Other: std::memset(oSamples, 0, count * sizeof(float)); break;
    }
}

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

std::unique_ptr<TEncoder> CreateEncoder(OutputFormat iFormat, const std::string& iPath,
                                        const PcmFormat& iPcm, double iQuality,
                                        const std::optional<LoopTags>& iTags)
{
    switch (iFormat) {
    case OutputFormat::Flac: return CreateFlacEncoder(iPath, iPcm, iQuality, iTags);
    case OutputFormat::Opus: return CreateOpusEncoder(iPath, iPcm, iQuality, iTags);
    case OutputFormat::Vorbis: return CreateVorbisEncoder(iPath, iPcm, iQuality, iTags);
    case OutputFormat::Mp3: return CreateMp3Encoder(iPath, iPcm, iQuality);
    case OutputFormat::Wav: break; // the export's own WAV writer
    }
    return nullptr;
}
