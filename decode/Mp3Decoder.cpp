// MP3 through libmpg123 with its gapless handling: the encoder delay and
// padding of the LAME header are cut off; a file without one is scanned
// once for its exact length. The ID3v2 tag is read here (bounded) and
// skipped by libmpg123.
#include <mpg123.h>
#include <unistd.h>

#include "decode/Decoders.h"
#include "decode/Id3.h"

namespace {

class TMp3Decoder : public TDecoder {
public:
    TMp3Decoder(const std::string& iPath, int iFd, uint64_t iSize, LossyBits iBits)
        : TDecoder(iPath, CodedKind::Mp3, iFd, iSize), mBits(iBits)
    {
    }
    ~TMp3Decoder() override
    {
        if (mHandle) {
            mpg123_close(mHandle);
            mpg123_delete(mHandle);
        }
    }

    void Open()
    {
        const Id3Tag tag = ReadId3v2(mFd, mSize);
        int error = MPG123_OK;
        mHandle = mpg123_new(nullptr, &error);
        if (!mHandle)
            Fail("libmpg123 could not start");
        const long encoding = mBits == LossyBits::Int16   ? MPG123_ENC_SIGNED_16
                              : mBits == LossyBits::Int24 ? MPG123_ENC_SIGNED_24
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
        mRate = rate;
        mChannels = channels;
        SetLossyFormat(uint32_t(channels), uint32_t(rate), mBits);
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
        mInfo.mFrames = uint64_t(frames);
        SetLoop(tag.mTxxx);
    }

private:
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
            Fail("the stream is cut (" + std::to_string(held) + " of the " +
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
        CheckLength();
        if (mpg123_seek(mHandle, off_t(iFrame), SEEK_SET) != off_t(iFrame))
            Fail("can't seek to frame " + std::to_string(iFrame));
    }

    LossyBits mBits;
    mpg123_handle* mHandle = nullptr;
    long mRate = 0;
    int mChannels = 0;
    off_t mStart = 0; // where libmpg123 starts reading the descriptor
    bool mScanned = false;
    bool mLengthChecked = false;
};

} // namespace

std::unique_ptr<TDecoder> OpenMp3(const std::string& iPath, int iFd, uint64_t iSize,
                                  LossyBits iBits)
{
    auto decoder = std::make_unique<TMp3Decoder>(iPath, iFd, iSize, iBits);
    decoder->Open();
    return decoder;
}
