// MP3 through libmpg123 with its gapless handling: the encoder delay and
// padding of the LAME header are cut off; a file without one is scanned
// once for its exact length. The ID3v2 tag is read here (bounded) and
// skipped by libmpg123. A file whose first frame carries a Xing or Info
// header with LAME's delay and padding opens from that frame, its length
// counted as libmpg123 counts it; libmpg123 opens it at the first read.
#include <mpg123.h>
#include <unistd.h>

#include <cstring>

#include "common/LittleEndian.h"
#include "decode/Decoders.h"
#include "decode/Id3.h"

namespace {

// libmpg123's own decoder delay, which its gapless counting adds.
constexpr int64_t kDecoderDelay = 529;

// An MPEG header's fields, for a Layer III frame of a known bit rate:
//   11 sync, 2 version (3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5), 2 layer (1:
//   III), 1 no CRC, 4 bit rate, 2 sample rate, 1 padding, 1 private,
//   2 channel mode (3: mono), ...
struct Layer3Frame {
    uint32_t mRate = 0;
    uint32_t mChannels = 0;
    bool mLowRates = false; // MPEG 2 and 2.5: 576 frames a frame
    size_t mBytes = 0; // the whole frame, header included
};

std::optional<Layer3Frame> ReadLayer3Frame(uint32_t iHeader)
{
    static const uint16_t kKbps[2][16] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static const uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000},
                                          {11025, 12000, 8000}};
    const uint32_t version = iHeader >> 19 & 3, layer = iHeader >> 17 & 3;
    const uint32_t bitrate = iHeader >> 12 & 15, rate = iHeader >> 10 & 3;
    if ((iHeader & 0xFFE00000) != 0xFFE00000 || version == 1 || layer != 1 || bitrate == 0 ||
        bitrate == 15 || rate == 3)
        return std::nullopt;
    Layer3Frame frame;
    frame.mLowRates = version != 3;
    frame.mRate = kRates[version == 3 ? 0 : version == 2 ? 1 : 2][rate];
    frame.mChannels = (iHeader >> 6 & 3) == 3 ? 1 : 2;
    frame.mBytes = size_t(kKbps[frame.mLowRates][bitrate]) * 144000 /
                       (frame.mRate << (frame.mLowRates ? 1 : 0)) +
                   (iHeader >> 9 & 1);
    return frame;
}

class TMp3Decoder : public TDecoder {
public:
    TMp3Decoder(const std::string& iPath, int iFd, uint64_t iSize, SampleType iType)
        : TDecoder(iPath, CodedKind::Mp3, iFd, iSize), mType(iType)
    {
    }
    ~TMp3Decoder() override
    {
        if (mHandle) {
            mpg123_close(mHandle);
            mpg123_delete(mHandle);
        }
    }

    bool LibraryOpen() const override { return mHandle != nullptr; }

    void Open(TFileHead& iHead, OpenDepth iDepth)
    {
        const Id3Tag tag = ReadId3v2(mFd, mSize);
        if (iDepth == OpenDepth::Full || tag.mOddFlags || !OpenHeaders(iHead, tag.mEnd))
            OpenFile();
        SetLoop(tag.mTxxx);
    }

private:
    // Fills Info() from the first frame after the tag at iStart, when it is
    // a Layer III frame holding a Xing or Info header with a frame count and
    // LAME's delay and padding, and the next frame goes with it and is whole
    // (libmpg123 takes a first frame only then). False for anything else.
    bool OpenHeaders(TFileHead& head, uint64_t iStart)
    {
        const uint8_t* bytes = head.Get(iStart, 4);
        const std::optional<Layer3Frame> frame = bytes ? ReadLayer3Frame(Be32(bytes)) : std::nullopt;
        if (!frame || !(bytes = head.Get(iStart, frame->mBytes + 4)))
            return false;
        const uint32_t first = Be32(bytes), next = Be32(bytes + frame->mBytes);
        // The fields a stream keeps: sync, version, layer, sample rate, and
        // the private bit; and mono or not.
        // libmpg123 reads that next frame whole for the format.
        const std::optional<Layer3Frame> after = ReadLayer3Frame(next);
        if (!after || (first & 0xFFFE0D00) != (next & 0xFFFE0D00) ||
            after->mChannels != frame->mChannels ||
            after->mBytes > mSize - iStart - frame->mBytes)
            return false;
        // As libmpg123 reads it: after the 4-byte header, zeros (but the
        // first two bytes) up to "Xing" or "Info", then the flags and the
        // fields they announce, then LAME's 24 bytes.
        const uint8_t* side = bytes + 4;
        const size_t bodyBytes = frame->mBytes - 4;
        size_t at = frame->mChannels == 2 ? (frame->mLowRates ? 17 : 32) : (frame->mLowRates ? 9 : 17);
        if (bodyBytes < at + 8)
            return false;
        for (size_t i = 2; i < at; ++i)
            if (side[i] != 0)
                return false;
        if (std::memcmp(side + at, "Xing", 4) != 0 && std::memcmp(side + at, "Info", 4) != 0)
            return false;
        const uint32_t flags = Be32(side + at + 4);
        at += 8;
        if (!(flags & 1) || bodyBytes < at + 4)
            return false;
        const uint64_t frames = Be32(side + at);
        at += 4;
        at += size_t(flags & 2 ? 4 : 0) + size_t(flags & 4 ? 100 : 0) + size_t(flags & 8 ? 4 : 0);
        if (frames == 0 || bodyBytes < at + 24 || side[at] == 0)
            return false;
        const int64_t delay = int64_t(side[at + 21]) << 4 | side[at + 22] >> 4;
        const int64_t padding = (int64_t(side[at + 22]) << 8 | side[at + 23]) & 0xFFF;
        const int64_t samples = int64_t(frames) * (frame->mLowRates ? 576 : 1152);
        // libmpg123 cuts its own delay off too; padding within it cuts
        // nothing more at the end.
        const int64_t length = padding > kDecoderDelay ? samples - delay - padding
                                                       : samples - delay - kDecoderDelay;
        if (length <= 0)
            return false;
        mRate = long(frame->mRate);
        mChannels = int(frame->mChannels);
        SetLossyFormat(frame->mChannels, frame->mRate, mType);
        mInfo.mFrames = uint64_t(length);
        return true;
    }

    // Opens the file in libmpg123; once the headers filled Info(),
    // libmpg123 must agree with them.
    void OpenFile()
    {
        const bool known = mChannels != 0;
        int error = MPG123_OK;
        mHandle = mpg123_new(nullptr, &error);
        if (!mHandle)
            Fail("libmpg123 could not start");
        const long encoding = mType == SampleType::Signed16   ? MPG123_ENC_SIGNED_16
                              : mType == SampleType::Signed24 ? MPG123_ENC_SIGNED_24
                                                              : MPG123_ENC_FLOAT_32;
        mpg123_param(mHandle, MPG123_FLAGS,
                     MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2 | MPG123_NO_FRANKENSTEIN,
                     0);
        mpg123_format_none(mHandle);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(mHandle, rates[i], MPG123_MONO | MPG123_STEREO, int(encoding));
        mStart = lseek(mFd, 0, SEEK_CUR);
        if (mStart < 0 || mpg123_open_fd(mHandle, mFd) != MPG123_OK)
            Fail("libmpg123 could not open it");
        long rate = 0;
        int channels = 0, format = 0;
        if (mpg123_getformat(mHandle, &rate, &channels, &format) != MPG123_OK)
            Fail("no MPEG audio frames");
        if (!known) {
            mRate = rate;
            mChannels = channels;
            SetLossyFormat(uint32_t(channels), uint32_t(rate), mType);
        } else if (rate != mRate || channels != mChannels) {
            Fail("its headers and libmpg123 disagree");
        }
        // Without the encoder's header the length is a guess until scanned.
        long delay = -1;
        double unused = 0;
        mpg123_getstate(mHandle, MPG123_ENC_DELAY, &delay, &unused);
        if (delay < 0) {
            if (mpg123_scan(mHandle) != MPG123_OK)
                Fail("damaged stream (" + std::string(mpg123_strerror(mHandle)) + ")");
            mScanned = true;
        }
        const off_t frames = mpg123_length(mHandle);
        if (frames < 0)
            Fail("no MPEG audio frames");
        if (known && uint64_t(frames) != mInfo.mFrames)
            Fail("its headers and libmpg123 disagree");
        mInfo.mFrames = uint64_t(frames);
    }

    // The LAME header's frame count against the frames the file holds: a cut
    // file decodes without an error up to where it ends. Once, before the
    // first read; the scan reads the frame headers, not the audio.
    void CheckLength()
    {
        if (mLengthChecked)
            return;
        mLengthChecked = true;
        if (mScanned)
            return;
        const off_t declared = mpg123_framelength(mHandle);
        if (mpg123_scan(mHandle) != MPG123_OK)
            Fail("damaged stream (" + std::string(mpg123_strerror(mHandle)) + ")");
        const off_t held = mpg123_framelength(mHandle);
        if (held < declared)
            Fail("the stream is cut or damaged (" + std::to_string(held) + " of the " +
                 std::to_string(declared) + " MPEG frames its header counts)");
        // After a scan libmpg123 decodes MPEG-2 and 2.5 streams a little
        // differently, even from frame 0: the audio is read by a fresh opening.
        mpg123_close(mHandle);
        if (lseek(mFd, mStart, SEEK_SET) != mStart || mpg123_open_fd(mHandle, mFd) != MPG123_OK)
            Fail("libmpg123 could not open it");
        long rate = 0;
        int channels = 0, format = 0;
        if (mpg123_getformat(mHandle, &rate, &channels, &format) != MPG123_OK || rate != mRate ||
            channels != mChannels)
            Fail("its sample rate or channels change in the stream");
    }

    bool DecodeMore() override
    {
        if (!mHandle)
            OpenFile();
        CheckLength();
        constexpr size_t kBytes = 1152 * 2 * 4 * 4;
        mPending.resize(kBytes);
        size_t got = 0;
        const int result = mpg123_read(mHandle, mPending.data(), kBytes, &got);
        mPending.resize(got - got % mInfo.mFormat.nBlockAlign);
        switch (result) {
        case MPG123_OK: return true;
        case MPG123_DONE: return got != 0;
        case MPG123_NEW_FORMAT: {
            long rate = 0;
            int channels = 0, format = 0;
            mpg123_getformat(mHandle, &rate, &channels, &format);
            if (rate != mRate || channels != mChannels)
                Fail("its sample rate or channels change in the stream");
            return true;
        }
        default: Fail("damaged stream (" + std::string(mpg123_strerror(mHandle)) + ")");
        }
    }

    void SeekStream(uint64_t iFrame) override
    {
        if (!mHandle)
            OpenFile();
        CheckLength();
        if (mpg123_seek(mHandle, off_t(iFrame), SEEK_SET) != off_t(iFrame))
            Fail("can't seek to frame " + std::to_string(iFrame));
    }

    SampleType mType;
    mpg123_handle* mHandle = nullptr;
    long mRate = 0;
    int mChannels = 0;
    off_t mStart = 0; // where libmpg123 starts reading the descriptor
    bool mScanned = false;
    bool mLengthChecked = false;
};

} // namespace

std::unique_ptr<TDecoder> OpenMp3(const std::string& iPath, int iFd, uint64_t iSize,
                                  SampleType iType, TFileHead& iHead, OpenDepth iDepth)
{
    auto decoder = std::make_unique<TMp3Decoder>(iPath, iFd, iSize, iType);
    decoder->Open(iHead, iDepth);
    return decoder;
}
