// Opus through opusfile: 48 kHz float samples (pre-skip and end trimming
// applied by opusfile), Vorbis order for mapping families 0 and 1, put into
// WAV order at the chosen width.
#include <opusfile.h>

#include "decode/Decoders.h"
#include "decode/OggSource.h"
#include "decode/PcmPut.h"
#include "encode/ChannelOrder.h"

namespace {

int ReadCall(void* iSource, unsigned char* oData, int iCount)
{
    return iCount <= 0 ? 0 : int(static_cast<TOggSource*>(iSource)->Read(oData, size_t(iCount)));
}
int SeekCall(void* iSource, opus_int64 iOffset, int iWhence)
{
    return static_cast<TOggSource*>(iSource)->Seek(iOffset, iWhence);
}
opus_int64 TellCall(void* iSource)
{
    return opus_int64(static_cast<TOggSource*>(iSource)->mPos);
}

// 120 ms at 48 kHz, the longest Opus packet, per channel.
constexpr int kFramesPerRead = 5760;

class TOpusDecoder : public TDecoder {
public:
    TOpusDecoder(const std::string& iPath, int iFd, uint64_t iSize, LossyBits iBits)
        : TDecoder(iPath, CodedKind::Opus, iFd, iSize), mBits(iBits)
    {
        mSource.mFd = iFd;
        mSource.mSize = iSize;
    }
    ~TOpusDecoder() override
    {
        if (mFile)
            op_free(mFile);
    }

    void Open()
    {
        if (const std::string problem = mSource.OpenProblem(2); !problem.empty())
            Fail(problem);
        const OpusFileCallbacks calls{ReadCall, SeekCall, TellCall, nullptr};
        int error = 0;
        mFile = op_open_callbacks(&mSource, &calls, nullptr, 0, &error);
        if (!mFile)
            Fail(error == OP_ENOTFORMAT ? "no Opus stream" : "damaged headers");
        const OpusHead* head = op_head(mFile, 0);
        for (int link = 1; link < op_link_count(mFile); ++link) {
            const OpusHead* other = op_head(mFile, link);
            if (other->channel_count != head->channel_count ||
                other->mapping_family != head->mapping_family)
                Fail("its chained streams differ in channels");
        }
        const ogg_int64_t frames = op_pcm_total(mFile, -1);
        if (head->channel_count < 1 || frames < 0)
            Fail("damaged headers");
        mChannels = uint32_t(head->channel_count);
        if (head->mapping_family <= 1) {
            mWavChannel = VorbisChannelOrder(mChannels, 0);
        } else {
            mWavChannel.resize(mChannels);
            for (uint32_t c = 0; c < mChannels; ++c)
                mWavChannel[c] = c;
        }
        SetLossyFormat(mChannels, 48000, mBits);
        mInfo.mFrames = uint64_t(frames);
        mSamples.resize(size_t(kFramesPerRead) * mChannels);
        TagList tags;
        const OpusTags* comments = op_tags(mFile, 0);
        for (int i = 0; comments && i < comments->comments; ++i)
            if (auto tag = SplitComment(comments->user_comments[i],
                                        size_t(comments->comment_lengths[i])))
                tags.push_back(std::move(*tag));
        SetLoop(tags);
    }

private:
    bool DecodeMore() override
    {
        if (const std::string problem = mSource.DecodeProblem(); !problem.empty())
            Fail(problem);
        const int frames = op_read_float(mFile, mSamples.data(), int(mSamples.size()), nullptr);
        if (frames == 0)
            return false;
        if (frames < 0)
            Fail(frames == OP_HOLE ? "the stream has a gap (a page is missing or damaged)"
                                   : "damaged stream");
        mPending.resize(size_t(frames) * mInfo.mFormat.nBlockAlign);
        const float* samples = mSamples.data();
        const uint32_t channels = mChannels;
        PutFloatFrames([samples, channels](size_t f, uint32_t c) { return samples[f * channels + c]; },
                       size_t(frames), mChannels, mWavChannel.data(), mBits, mPending.data());
        return true;
    }

    void SeekStream(uint64_t iFrame) override
    {
        if (const std::string problem = mSource.DecodeProblem(); !problem.empty())
            Fail(problem);
        if (op_pcm_seek(mFile, ogg_int64_t(iFrame)) != 0)
            Fail("can't seek to frame " + std::to_string(iFrame));
    }

public:
    bool SeeksExactly() const override { return false; }

private:
    LossyBits mBits;
    TOggSource mSource;
    OggOpusFile* mFile = nullptr;
    uint32_t mChannels = 0;
    std::vector<uint32_t> mWavChannel;
    std::vector<float> mSamples;
};

} // namespace

std::unique_ptr<TDecoder> OpenOpus(const std::string& iPath, int iFd, uint64_t iSize,
                                   LossyBits iBits)
{
    auto decoder = std::make_unique<TOpusDecoder>(iPath, iFd, iSize, iBits);
    decoder->Open();
    return decoder;
}
