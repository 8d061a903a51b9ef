/*
 * Opens a coded song and gives its PCM by frame number, whatever the kind. Open sniffs the head of
 * the file, then hands the descriptor and that same head to the opener of the kind found. Read
 * serves frames out of mPending and has the derived class refill it through DecodeMore; Seek
 * either decodes on or empties mPending and calls SeekStream. mPosition counts the frames handed
 * out, so it can lag behind what the derived class has already decoded.
 */
#include "decode/Decoder.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileIo.h"
#include "decode/Decoders.h"
#include "decode/FileHead.h"
#include "decode/Id3.h"
#include "encode/ChannelOrder.h"
#include "riff/SampleType.h"
#include "riff/WavException.h"

namespace {

// An MPEG audio frame header: 11 sync bits, a version, layer, bit rate and
// sample rate that are not the reserved values.
bool MpegFrameHeader(const uint8_t* iBytes)
{
    // FF FB 90 00 passes: version bits 0x18, layer bits 0x02, bit rate 0x90, sample rate 0. FF F1,
    // as AAC in ADTS begins, fails because its layer bits are 0.
    return iBytes[0] == 0xFF && (iBytes[1] & 0xE0) == 0xE0 && (iBytes[1] & 0x18) != 0x08 &&
           (iBytes[1] & 0x06) != 0 && (iBytes[2] & 0xF0) != 0xF0 && (iBytes[2] & 0x0C) != 0x0C;
}

} // namespace

// Content goes before the name, which counts only when no signature matched. oRiff is written only
// for a RIFF file, so the caller sets it to false first.
std::optional<CodedKind> SniffCoded(TFileHead& ioHead, bool iNameSaysMp3, bool* oRiff)
{
    const uint64_t iSize = ioHead.FileSize();
    // Zeroed, so that a head that can't be read matches no signature.
    uint8_t head[64] = {};
    const size_t got = size_t(std::min<uint64_t>(iSize, sizeof head));
    if (const uint8_t* start = ioHead.Get(0, got))
        std::memcpy(head, start, got);
    if (got >= 4 && std::memcmp(head, "fLaC", 4) == 0)
        return CodedKind::Flac;
    if (got >= 28 && std::memcmp(head, "OggS", 4) == 0) {
        // An Ogg page header is 27 bytes plus a table of as many bytes as byte 26 says; the first
        // packet follows. With one segment it starts at 28.
        const size_t body = 27 + size_t(head[26]);
        const uint8_t* packet = ioHead.Get(body, 8);
        if (!packet)
            return std::nullopt;
        if (std::memcmp(packet, "\x01vorbis", 7) == 0)
            return CodedKind::Vorbis;
        if (std::memcmp(packet, "OpusHead", 8) == 0)
            return CodedKind::Opus;
        // The literal is split because the F of FLAC is a hex digit and would otherwise join the
        // \x7f escape.
        if (std::memcmp(packet, "\x7f" "FLAC", 5) == 0)
            return CodedKind::OggFlac;
        // An Ogg stream of another codec ends here, even when it is named .mp3.
        return std::nullopt;
    }
    if (got >= 10) {
        // FLAC files may carry an ID3v2 tag too, so the bytes after the tag decide. If they are
        // not fLaC or can't be read, the file counts as MP3.
        if (const uint64_t tag = Id3v2Bytes(head)) {
            uint8_t after[4] = {};
            if (ioHead.ReadAt(tag, after, 4) && std::memcmp(after, "fLaC", 4) == 0)
                return CodedKind::Flac;
            return CodedKind::Mp3;
        }
    }
    if (got >= 4 && MpegFrameHeader(head))
        return CodedKind::Mp3;
    if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0) {
        if (oRiff)
            *oRiff = true;
        return std::nullopt;
    }
    return iNameSaysMp3 ? std::optional(CodedKind::Mp3) : std::nullopt;
}

const char* CodedKindName(CodedKind iKind)
{
    switch (iKind) {
    case CodedKind::Flac: return "FLAC";
    case CodedKind::OggFlac: return "Ogg FLAC";
    case CodedKind::Vorbis: return "Ogg Vorbis";
    case CodedKind::Opus: return "Opus";
    case CodedKind::Mp3: return "MP3";
    }
    return "";
}

TDecoder::TDecoder(std::string iPath, CodedKind iKind, int iFd, uint64_t iSize)
    : mFd(iFd), mSize(iSize), mPath(std::move(iPath))
{
    mInfo.mKind = iKind;
}

// Asks the open descriptor, not the path: another file renamed over the path does not change the
// answer.
bool TDecoder::Unchanged() const
{
    struct stat status {};
    return fstat(mFd, &status) == 0 && uint64_t(status.st_size) == mSize &&
           status.st_mtim.tv_sec == mStatus.st_mtim.tv_sec &&
           status.st_mtim.tv_nsec == mStatus.st_mtim.tv_nsec;
}

// Runs after the derived class's own destructor and members, so the descriptor is still open while
// those are torn down.
TDecoder::~TDecoder()
{
    if (mFd >= 0)
        close(mFd);
}

namespace {

// The file opened for reading: its descriptor and size. Raises for a file
// that cannot be opened or is not a regular file.
int OpenSong(const std::string& iPath, struct stat& oStatus)
{
    const int fd = open(iPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw WavException(ErrorKind::CantOpenFile, {iPath});
    // open succeeds on a directory when only reading is asked for, so the file type has to be
    // checked as well.
    if (fstat(fd, &oStatus) != 0 || !S_ISREG(oStatus.st_mode)) {
        close(fd);
        throw WavException(ErrorKind::CantOpenFile, {iPath});
    }
    return fd;
}

// The first read of a file: its headers, mostly, and no more than a page
// copy of the kernel's takes little longer for.
constexpr size_t kHeadBytes = 8 * 1024;

bool NameSaysMp3(const std::string& iPath)
{
    return iPath.size() >= 4 && strcasecmp(iPath.c_str() + iPath.size() - 4, ".mp3") == 0;
}

// Takes iFd over: callers don't close it after this call. The type is checked for FLAC as well,
// although its opener is not given one.
std::unique_ptr<TDecoder> OpenKind(const std::string& iPath, CodedKind iKind, int iFd,
                                   TFileHead& iHead, SampleType iType, OpenDepth iDepth)
{
    if (!IsMadeSampleType(iType)) {
        close(iFd);
        throw std::logic_error("a lossy decode asked for a type the decoders do not make");
    }
    const uint64_t size = iHead.FileSize();
    switch (iKind) {
    case CodedKind::Flac:
    case CodedKind::OggFlac: return OpenFlac(iPath, iKind, iFd, size, iHead, iDepth);
    case CodedKind::Vorbis: return OpenVorbis(iPath, iFd, size, iType, iHead, iDepth);
    case CodedKind::Opus: return OpenOpus(iPath, iFd, size, iType, iHead, iDepth);
    case CodedKind::Mp3: return OpenMp3(iPath, iFd, size, iType, iHead, iDepth);
    }
    close(iFd);
    return nullptr;
}

} // namespace

std::unique_ptr<TDecoder> TDecoder::Open(const std::string& iPath, SampleType iType,
                                         OpenDepth iDepth, bool* oRiff)
{
    struct stat status {};
    const int fd = OpenSong(iPath, status);
    TFileHead head(fd, uint64_t(status.st_size), kHeadBytes);
    bool riff = false;
    const std::optional<CodedKind> kind = SniffCoded(head, NameSaysMp3(iPath), &riff);
    if (!kind) {
        close(fd);
        // Null comes back only to a caller that gave oRiff; for the others a RIFF file raises like
        // any file that is not coded.
        if (riff && oRiff) {
            *oRiff = true;
            return nullptr;
        }
        throw WavException(ErrorKind::NotCoded, {iPath});
    }
    std::unique_ptr<TDecoder> decoder = OpenKind(iPath, *kind, fd, head, iType, iDepth);
    // This status was taken before any content was read, so a change of size or time during the
    // opening also shows in Unchanged.
    decoder->mStatus = status;
    return decoder;
}

// Does not sniff, so nothing here checks that the content is of iKind.
std::unique_ptr<TDecoder> TDecoder::Open(const std::string& iPath, CodedKind iKind,
                                         SampleType iType, OpenDepth iDepth)
{
    struct stat status {};
    const int fd = OpenSong(iPath, status);
    TFileHead head(fd, uint64_t(status.st_size), kHeadBytes);
    std::unique_ptr<TDecoder> decoder = OpenKind(iPath, iKind, fd, head, iType, iDepth);
    decoder->mStatus = status;
    return decoder;
}

void TDecoder::Fail(const std::string& iReason) const
{
    throw WavException(ErrorKind::CantDecode, {CodedKindName(mInfo.mKind), mPath, iReason});
}

void TDecoder::SetFormat(uint32_t iChannels, uint32_t iRate, uint32_t iBits, bool iFloat,
                         uint32_t iMask)
{
    // Rounds up to whole bytes: 20 bits give (20 + 7) / 8 * 8 = 24. In stereo that makes a block
    // of 6 bytes and an extensible format, whose extension still says 20 bits; 16-bit stereo stays
    // a plain format.
    const uint32_t container = (iBits + 7) / 8 * 8;
    const uint16_t tag = iFloat ? kTagFloat : kTagPcm;
    WAVEFORMATEX& format = mInfo.mFormat;
    format.nChannels = uint16_t(iChannels);
    format.nSamplesPerSec = iRate;
    format.wBitsPerSample = uint16_t(container);
    format.nBlockAlign = uint16_t(container / 8 * iChannels);
    format.nAvgBytesPerSec = iRate * format.nBlockAlign;
    if (iChannels > 2 || container != iBits) {
        format.wFormatTag = kTagExtensible;
        format.cbSize = sizeof(WaveFormatExtension);
        mInfo.mExtension = MakeExtension(tag, uint16_t(iBits),
                                         iMask != 0 ? iMask : DefaultChannelMask(iChannels));
    } else {
        format.wFormatTag = tag;
        format.cbSize = 0;
    }
}

void TDecoder::SetLossyFormat(uint32_t iChannels, uint32_t iRate, SampleType iType)
{
    SetFormat(iChannels, iRate, 8 * SampleBytes(iType), iType == SampleType::Float32);
}

void TDecoder::SetLoop(const TagList& iTags)
{
    TagLoop loop = LoopFromTags(iTags, mInfo.mFrames);
    mInfo.mLoop = loop.mLoop;
    mInfo.mLoopProblem = std::move(loop.mProblem);
}

size_t TDecoder::Read(uint8_t* oPcm, size_t iFrames)
{
    const size_t frameBytes = mInfo.mFormat.nBlockAlign;
    size_t done = 0;
    while (done < iFrames && mPosition < mInfo.mFrames) {
        // Works only while DecodeMore adds whole frames, as mPendingPos has to land exactly on the
        // end of mPending.
        if (mPendingPos == mPending.size()) {
            mPending.clear();
            mPendingPos = 0;
            const bool more = DecodeMore();
            // A piece may come out empty while the stream goes on, so decoding is tried again.
            // Only an empty piece at the end of the stream, with frames still owed, is a failure.
            if (mPending.size() < frameBytes) {
                if (more)
                    continue;
                Fail("the stream ends after " + std::to_string(mPosition) + " of " +
                     std::to_string(mInfo.mFrames) + " frames");
            }
        }
        // Frames decoded beyond mFrames are never handed out: at position 900 of 1000, with 1152
        // frames pending and 4096 asked for, 100 are copied and Read returns 100.
        const uint64_t left = mInfo.mFrames - mPosition;
        const size_t take = size_t(std::min<uint64_t>(
            {uint64_t(iFrames - done), (mPending.size() - mPendingPos) / frameBytes, left}));
        std::memcpy(oPcm + done * frameBytes, mPending.data() + mPendingPos, take * frameBytes);
        mPendingPos += take * frameBytes;
        done += take;
        mPosition += take;
    }
    return done;
}

void TDecoder::Seek(uint64_t iFrame)
{
    // Seeking to mFrames itself is allowed; the next Read then returns 0.
    if (iFrame > mInfo.mFrames)
        Fail("frame " + std::to_string(iFrame) + " lies outside the stream");
    if (iFrame == mPosition)
        return;
    // At 44100 Hz a jump of 44100 frames is decoded through, in ten reads of 4096 and one of 3140;
    // a jump of 44101 goes to SeekStream.
    if (iFrame > mPosition && iFrame - mPosition <= mInfo.mFormat.nSamplesPerSec) {
        std::vector<uint8_t> scratch(size_t(4096) * mInfo.mFormat.nBlockAlign);
        while (mPosition < iFrame)
            Read(scratch.data(), size_t(std::min<uint64_t>(4096, iFrame - mPosition)));
        return;
    }
    // What is pending belongs to the old position. It is dropped before SeekStream, so that
    // anything SeekStream puts into mPending stays.
    mPending.clear();
    mPendingPos = 0;
    SeekStream(iFrame);
    mPosition = iFrame;
}
