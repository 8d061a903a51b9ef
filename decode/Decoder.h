#pragma once
// Songs of coded files (FLAC, Ogg Vorbis, Opus, MP3, Ogg FLAC), decoded by
// Debian's reference libraries into PCM in WAV order, with their loop from
// tags (or from a FLAC file's kept RIFF smpl chunk).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/LoopRegion.h"
#include "decode/TagLoop.h"
#include "riff/SampleType.h"

enum class CodedKind { Flac, OggFlac, Vorbis, Opus, Mp3 };

// What the open file's content (its head) says it holds; nullopt for none
// of the coded kinds (a RIFF file, say). An ID3v2 tag is stepped over by its declared
// size; a file named ".mp3" (iNameSaysMp3) that starts with no known
// header is left to the MP3 decoder, which looks for frames after junk.
// oRiff, when given, is set for a RIFF file.
class TFileHead;
std::optional<CodedKind> SniffCoded(TFileHead& ioHead, bool iNameSaysMp3, bool* oRiff = nullptr);
// "FLAC", "Ogg Vorbis", ... as messages name the kind.
const char* CodedKindName(CodedKind iKind);

// How much of a file opening reads. Headers: for a plain Opus file, only its
// headers and last page, its library opening at the first read; Full: the
// library opens it at once. Both give the same Info().
enum class OpenDepth { Headers, Full };

struct DecodedInfo {
    CodedKind mKind = CodedKind::Flac;
    // The decoded PCM's format record; with channels beyond stereo or a width
    // that is not whole bytes, an extensible one (wFormatTag kTagExtensible).
    WAVEFORMATEX mFormat{};
    WaveFormatExtension mExtension{};
    bool HasExtension() const { return mFormat.wFormatTag == kTagExtensible; }
    uint64_t mFrames = 0; // exactly what the stream decodes to
    uint64_t PcmBytes() const { return mFrames * mFormat.nBlockAlign; }
    // The loop in frames of the decoded stream, from the tags (FLAC: else
    // from a kept smpl chunk); nullopt when there is none or it is bad.
    std::optional<LoopRegion> mLoop;
    // Why the tags give no loop, naming the tag; empty when they give one or
    // name none.
    std::string mLoopProblem;
};

// One coded song file. Opening reads headers and tags only; Read decodes in
// order from the position, Seek moves it. Failures raise WavException naming
// the file and the reason: "Can't decode KIND file(PATH): REASON." Nothing is
// allocated beyond fixed bounds, whatever a header declares.
class TDecoder {
public:
    virtual ~TDecoder();
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    // iType: a lossy song's samples, one of kMadeSampleTypes (FLAC keeps its
    // own). The kind comes from the file's content; a file of none of the coded
    // kinds raises "Can't decode file(PATH): not a FLAC, Ogg or MP3 stream.",
    // but a RIFF file gives null when oRiff is given (and sets it), for the
    // WAV reader to take.
    static std::unique_ptr<TDecoder> Open(const std::string& iPath, SampleType iType,
                                          OpenDepth iDepth = OpenDepth::Headers,
                                          bool* oRiff = nullptr);
    // The same for a file already known to be of iKind.
    static std::unique_ptr<TDecoder> Open(const std::string& iPath, CodedKind iKind,
                                          SampleType iType, OpenDepth iDepth = OpenDepth::Headers);

    const DecodedInfo& Info() const { return mInfo; }
    const std::string& Path() const { return mPath; }
    uint64_t Position() const { return mPosition; }
    // Decodes up to iFrames frames from the position into oPcm (WAV order,
    // the format of Info()); fewer only at the end of the stream. A stream
    // that ends before Info().mFrames, or is damaged, raises.
    size_t Read(uint8_t* oPcm, size_t iFrames);
    // The next Read starts at frame iFrame (at most Info().mFrames). A frame
    // up to a second ahead is reached by decoding on; what follows a longer
    // seek is what an unbroken decode gives there, but for Opus, whose
    // decoder starts again 80 ms before the frame (opusfile's pre-roll) and
    // so differs from an unbroken decode by some 16-bit steps for a while.
    void Seek(uint64_t iFrame);
    // False when the file changed since it was opened.
    bool Unchanged() const;
    // The file's status when it was opened.
    const struct stat& Status() const { return mStatus; }
    // Whether what follows a seek equals what an unbroken decode gives there
    // (all but Opus, see Seek).
    virtual bool SeeksExactly() const { return true; }
    // Whether the decoding library has the file open: an opening from the
    // headers leaves that to the first read or seek.
    virtual bool LibraryOpen() const = 0;

protected:
    // Takes iFd, the open file of iSize bytes.
    TDecoder(std::string iPath, CodedKind iKind, int iFd, uint64_t iSize);
    // Raises "Can't decode KIND file(PATH): iReason.".
    [[noreturn]] void Fail(const std::string& iReason) const;
    // Fills Info()'s format: iBits in a container of whole bytes; iMask
    // the speakers (0: WAV's default ones for the count).
    void SetFormat(uint32_t iChannels, uint32_t iRate, uint32_t iBits, bool iFloat,
                   uint32_t iMask = 0);
    // The format of a lossy stream in the chosen width.
    void SetLossyFormat(uint32_t iChannels, uint32_t iRate, SampleType iType);
    // Takes the loop from the tags, once Info().mFrames is known.
    void SetLoop(const TagList& iTags);

    // Decodes the next piece of the stream into mPending (whole frames of
    // Info()'s format); false at the end of the stream.
    virtual bool DecodeMore() = 0;
    // The next DecodeMore starts at iFrame.
    virtual void SeekStream(uint64_t iFrame) = 0;


    DecodedInfo mInfo;
    std::vector<uint8_t> mPending;
    size_t mPendingPos = 0;

    int mFd;
    uint64_t mSize;

private:
    std::string mPath;
    uint64_t mPosition = 0;
    struct stat mStatus {};
};
