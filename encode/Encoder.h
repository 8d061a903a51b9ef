#pragma once
// Output formats beside WAV, each written by its format's reference library:
// libFLAC, libopusenc with libopus, libvorbis with libogg, LAME. An encoder
// takes the song's PCM as it stands (interleaved frames of the song's sample
// format) and writes a new file through a temporary that replaces the target
// only when the file is complete.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "riff/SampleType.h"
#include "riff/WavException.h"

class TOutputFile;

enum class OutputFormat { Wav, Flac, Opus, Vorbis, Mp3 };

// What an export writes of a looping song: the loop written out with the
// fade, intro and one body with the loop kept as tags, or intro and body as
// two files.
enum class OutputMode { Out, Tags, Split };

// The command line's and the settings file's spellings: "wav", "flac",
// "opus", "vorbis", "mp3" and "out", "tags", "split".
const char* FormatName(OutputFormat iFormat);
const char* ModeName(OutputMode iMode);
std::optional<OutputFormat> ParseFormat(const std::string& iName);
std::optional<OutputMode> ParseMode(const std::string& iName);
// ".wav", ".flac", ".opus", ".ogg", ".mp3".
const char* FormatExtension(OutputFormat iFormat);
// The name that messages use: "WAV", "FLAC", "Opus", "Ogg Vorbis", "MP3".
const char* FormatTitle(OutputFormat iFormat);

// The quality setting of each format: FLAC's compression level 0 to 8
// (default 5), Opus's bit rate in kbit/s 6 to 512 (160), Vorbis's quality
// -1 to 10 (6), LAME's VBR quality 0 (best) to 9.999 (0). WAV has none.
double DefaultQuality(OutputFormat iFormat);
// Empty when iQuality is allowed for the format, else why not.
std::string QualityRefusal(OutputFormat iFormat, double iQuality);

// Float samples beyond this magnitude (36 dB above full scale) are no audio
// but broken data; beyond about 1e7 LAME fails an assertion on them.
constexpr double kFloatLimit = 64;

struct PcmFormat {
    SampleType mKind = SampleType::Other;
    uint32_t mChannels = 0;
    uint32_t mSampleRate = 0;
    uint32_t mBitsPerSample = 0;    // as the format record says
    uint32_t mChannelMask = 0;      // the extensible record's; 0 without one
    std::vector<uint8_t> mFmtChunk; // the fmt chunk's data that a WAV output carries
    uint32_t FrameBytes() const;
};

// Loop points as Vorbis comments LOOPSTART and LOOPLENGTH, in frames of the
// song's rate. Opus files count in 48 kHz frames, its decoding rate.
struct LoopTags {
    uint64_t mStart = 0;
    uint64_t mLength = 0;
};

// Further tags of the stream's comments (Vorbis comments; ID3 TXXX frames
// in MP3), name and value.
using TextTags = std::vector<std::pair<std::string, std::string>>;

// Empty when iFormat can keep what iMode writes of a loop, else the reason
// ("MP3 can't keep a loop as tags").
std::string ModeRefusal(OutputFormat iFormat, OutputMode iMode);

// What no encoder takes: samples of no kind it knows, no channels, a rate of
// 0 Hz; empty when iPcm has none of these. " (the song has N UNIT)".
std::string CommonRefusal(OutputFormat iFormat, const PcmFormat& iPcm);
std::string SongHas(uint64_t iValue, const char* iUnit);

// Empty when iFormat can hold PCM of iPcm (with loop tags when iTags), else
// the reason in words ("MP3 holds at most 2 channels (the song has 6)").
std::string EncodeRefusal(OutputFormat iFormat, const PcmFormat& iPcm, bool iTags);

// A song the chosen format cannot hold (channels, rate, sample kind, tags
// into MP3, a set-up its library refuses). Nothing was written; an export
// goes on with the next song.
class EncodeRefused : public WavException {
public:
    // Why the library will not take the song, in its words.
    explicit EncodeRefused(std::string iReason)
        : WavException(ErrorKind::EncodeRefused, std::move(iReason))
    {
    }
    // "Can't write NAME as FORMAT: REASON."
    EncodeRefused(const std::string& iName, const std::string& iFormat, const std::string& iReason)
        : WavException(ErrorKind::EncodeRefused, {iName, iFormat, iReason})
    {
    }
};

// The PCM goes in by Write, in whole or partial frames, in order; Finish
// completes the stream and Commit puts the file in place. An encoder that
// is destroyed uncommitted removes what it wrote. Failures raise
// WavException with a message that names the file.
class TEncoder {
public:
    virtual ~TEncoder();
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;

    void Write(const uint8_t* iData, size_t iCount);
    void Finish();
    void Commit();
    // The samples ToFloat made safe so far.
    uint64_t UnsafeSamples() const { return mUnsafeSamples; }

protected:
    // Raises WavException "Can't create NAME file(PATH)." (NAME as FormatName)
    // when the file cannot be made.
    TEncoder(OutputFormat iFormat, const PcmFormat& iPcm, const std::string& iPath);
    // Whole frames only.
    virtual void EncodeFrames(const uint8_t* iData, size_t iFrames) = 0;
    virtual void EndStream() = 0;

    // The output file, through the project's replace-on-commit writer.
    void Output(const void* iData, size_t iCount);
    void OutputAt(uint64_t iPos, const void* iData, size_t iCount);
    uint64_t OutputPosition() const;
    TOutputFile& Writer();
    // Raises WavException "Can't encode NAME file: iDetail(PATH)." (NAME as FormatName).
    [[noreturn]] void Fail(const std::string& iDetail) const;
    // The library will not encode this song: raises EncodeRefused iReason.
    [[noreturn]] static void Refuse(const std::string& iReason);

    // Samples as floats of full scale 1, interleaved. Float samples no
    // encoder can take are made safe: NaN as 0, infinities and magnitudes
    // above kFloatLimit as full scale of their sign (counted in UnsafeSamples).
    void ToFloat(const uint8_t* iData, size_t iFrames, float* oSamples);

    const OutputFormat mFormat;
    const PcmFormat mPcm;
    const std::string mPath;

private:
    std::unique_ptr<TOutputFile> mFile;
    std::vector<uint8_t> mPartial; // the bytes of a frame not yet whole
    uint64_t mUnsafeSamples = 0;
    bool mFinished = false;
};

// A new encoder writing iPath; iQuality as DefaultQuality describes.
std::unique_ptr<TEncoder> CreateEncoder(OutputFormat iFormat, const std::string& iPath,
                                        const PcmFormat& iPcm, double iQuality,
                                        const std::optional<LoopTags>& iTags,
                                        const TextTags& iComments = {});
