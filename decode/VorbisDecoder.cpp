// Ogg Vorbis through libvorbisfile: float samples in Vorbis order, put into
// WAV order at the chosen width (16 bits as ov_read rounds and clamps them).
#include <vorbis/vorbisfile.h>

#include "decode/Decoders.h"
#include "decode/OggSource.h"
#include "decode/PcmPut.h"
#include "encode/ChannelOrder.h"

namespace {

size_t ReadCall(void* oData, size_t iSize, size_t iCount, void* iSource)
{
    return iSize == 0 ? 0 : static_cast<TOggSource*>(iSource)->Read(oData, iSize * iCount) / iSize;
}
int SeekCall(void* iSource, ogg_int64_t iOffset, int iWhence)
{
    return static_cast<TOggSource*>(iSource)->Seek(iOffset, iWhence);
}
long TellCall(void* iSource)
{
    return long(static_cast<TOggSource*>(iSource)->mPos);
}

class TVorbisDecoder : public TDecoder {
public:
    TVorbisDecoder(const std::string& iPath, int iFd, uint64_t iSize, LossyBits iBits)
        : TDecoder(iPath, CodedKind::Vorbis, iFd, iSize), mBits(iBits)
    {
        mSource.mFd = iFd;
        mSource.mSize = iSize;
    }
    ~TVorbisDecoder() override
    {
        if (mOpen)
            ov_clear(&mFile);
    }

    void Open()
    {
        if (const std::string problem = mSource.OpenProblem(4); !problem.empty())
            Fail(problem);
        const ov_callbacks calls{ReadCall, SeekCall, nullptr, TellCall};
        if (const int result = ov_open_callbacks(&mSource, &mFile, nullptr, 0, calls); result != 0)
            Fail(result == OV_ENOTVORBIS ? "no Vorbis stream" : "damaged headers");
        mOpen = true;
        const vorbis_info* info = ov_info(&mFile, 0);
        for (int link = 1; link < ov_streams(&mFile); ++link) {
            const vorbis_info* other = ov_info(&mFile, link);
            if (other->channels != info->channels || other->rate != info->rate)
                Fail("its chained streams differ in channels or sample rate");
        }
        const ogg_int64_t frames = ov_pcm_total(&mFile, -1);
        if (info->channels < 1 || info->rate < 1 || frames < 0)
            Fail("damaged headers");
        mChannels = uint32_t(info->channels);
        mWavChannel = VorbisChannelOrder(mChannels, 0);
        SetLossyFormat(mChannels, uint32_t(info->rate), mBits);
        mInfo.mFrames = uint64_t(frames);
        TagList tags;
        const vorbis_comment* comments = ov_comment(&mFile, 0);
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
        float** planes = nullptr;
        int link = 0;
        const long frames = ov_read_float(&mFile, &planes, 4096, &link);
        if (frames == 0)
            return false;
        if (frames < 0)
            Fail(frames == OV_HOLE ? "the stream has a gap (a page is missing or damaged)"
                                   : "damaged stream");
        mPending.resize(size_t(frames) * mInfo.mFormat.nBlockAlign);
        PutFloatFrames([planes](size_t f, uint32_t c) { return planes[c][f]; }, size_t(frames),
                       mChannels, mWavChannel.data(), mBits, mPending.data());
        return true;
    }

    void SeekStream(uint64_t iFrame) override
    {
        if (const std::string problem = mSource.DecodeProblem(); !problem.empty())
            Fail(problem);
        if (ov_pcm_seek(&mFile, ogg_int64_t(iFrame)) != 0)
            Fail("can't seek to frame " + std::to_string(iFrame));
    }

    LossyBits mBits;
    TOggSource mSource;
    OggVorbis_File mFile{};
    bool mOpen = false;
    uint32_t mChannels = 0;
    std::vector<uint32_t> mWavChannel;
};

} // namespace

std::unique_ptr<TDecoder> OpenVorbis(const std::string& iPath, int iFd, uint64_t iSize,
                                     LossyBits iBits)
{
    auto decoder = std::make_unique<TVorbisDecoder>(iPath, iFd, iSize, iBits);
    decoder->Open();
    return decoder;
}
