/*
 * Encodes a song's PCM as Ogg Vorbis with libvorbis and packs it into pages with libogg. Start
 * sets up the library state and writes the header packets; EncodeFrames then fills libvorbis's own
 * buffer channel by channel, and Drain carries whatever is ready from blocks to packets to pages
 * to Output. EndStream marks the end and drains the rest. The C structures are cleared by Release,
 * whether the object dies normally or its construction fails.
 */
#include <vector>
#include <vorbis/vorbisenc.h>

#include "encode/ChannelOrder.h"
#include "encode/Encoders.h"
#include "riff/WavException.h"

namespace {

class TVorbisEncoder : public TEncoder {
public:
    TVorbisEncoder(const std::string& iPath, const PcmFormat& iPcm, double iQuality,
                   const std::optional<LoopTags>& iTags, const TextTags& iComments)
        : TEncoder(OutputFormat::Vorbis, iPcm, iPath),
          mOrder(VorbisChannelOrder(iPcm.mChannels, iPcm.mChannelMask))
    {
        // Both are set up before anything can throw, so Release may clear them whatever Start got
        // done.
        vorbis_info_init(&mInfo);
        vorbis_comment_init(&mComment);
        try {
            Start(iQuality, iTags, iComments);
        } catch (...) {
            // The destructor doesn't run for an object whose constructor throws, so the structures
            // are cleared here.
            Release();
            throw;
        }
    }

    ~TVorbisEncoder() override { Release(); }

private:
    void Start(double iQuality, const std::optional<LoopTags>& iTags, const TextTags& iComments)
    {
        // libvorbis counts quality in tenths of this scale: 5 becomes 0.5.
        int result = vorbis_encode_init_vbr(&mInfo, long(mPcm.mChannels), long(mPcm.mSampleRate),
                                            float(iQuality / 10));
        if (result != 0)
            Refuse("libvorbis refused the set-up (error " + std::to_string(result) + ")");
        // Vorbis decodes at the input's rate, so the loop points stay in the song's own frames.
        if (iTags) {
            vorbis_comment_add_tag(&mComment, "LOOPSTART", std::to_string(iTags->mStart).c_str());
            vorbis_comment_add_tag(&mComment, "LOOPLENGTH", std::to_string(iTags->mLength).c_str());
        }
        for (const auto& [name, value] : iComments)
            vorbis_comment_add_tag(&mComment, name.c_str(), value.c_str());
        if (vorbis_analysis_init(&mDsp, &mInfo) != 0)
            Refuse("libvorbis refused the set-up");
        vorbis_block_init(&mDsp, &mBlock);
        ogg_stream_init(&mStream, int(NewOggSerial()));
        // Set before the first page goes out: Output may throw, and Release must then clear the
        // stream, block and analysis state too.
        mStarted = true;

        ogg_packet header, comments, codebooks;
        // Vorbis wants these three packets first and in this order: identification, comments,
        // codebooks.
        vorbis_analysis_headerout(&mDsp, &mComment, &header, &comments, &codebooks);
        ogg_stream_packetin(&mStream, &header);
        ogg_stream_packetin(&mStream, &comments);
        ogg_stream_packetin(&mStream, &codebooks);
        // The audio starts on a page of its own.
        ogg_page page;
        // Flushing forces out a page that is not yet full, where ogg_stream_pageout would wait for
        // more data.
        while (ogg_stream_flush(&mStream, &page) != 0)
            OutputPage(page);
    }

    void Release()
    {
        // Cleared in the reverse order of set-up: the block refers to the analysis state, and that
        // state to mInfo, which therefore goes last.
        if (mStarted) {
            ogg_stream_clear(&mStream);
            vorbis_block_clear(&mBlock);
            vorbis_dsp_clear(&mDsp);
            mStarted = false;
        }
        vorbis_comment_clear(&mComment);
        vorbis_info_clear(&mInfo);
    }

    void EncodeFrames(const uint8_t* iData, size_t iFrames) override
    {
        const uint32_t channels = mPcm.mChannels;
        mSamples.resize(iFrames * channels);
        ToFloat(iData, iFrames, mSamples.data());
        // The buffer belongs to libvorbis, one array per channel with room for iFrames;
        // vorbis_analysis_wrote then says how much of it was filled.
        float** buffer = vorbis_analysis_buffer(&mDsp, int(iFrames));
        for (uint32_t c = 0; c < channels; ++c) {
            float* out = buffer[c];
            // Starts at the wanted channel of the first frame and steps a whole frame at a time:
            // channel 1 of a stereo song reads samples 1, 3, 5.
            const float* in = mSamples.data() + mOrder[c];
            for (size_t i = 0; i < iFrames; ++i)
                out[i] = in[i * channels];
        }
        vorbis_analysis_wrote(&mDsp, int(iFrames));
        Drain();
    }

    void EndStream() override
    {
        // A count of 0 tells libvorbis that the stream ends, so no samples may follow it.
        vorbis_analysis_wrote(&mDsp, 0);
        Drain();
    }

    void Drain()
    {
        ogg_packet packet;
        ogg_page page;
        while (vorbis_analysis_blockout(&mDsp, &mBlock) == 1) {
            // No packet is asked for here: the block goes through the bitrate manager, which gives
            // out the packets below.
            vorbis_analysis(&mBlock, nullptr);
            vorbis_bitrate_addblock(&mBlock);
            while (vorbis_bitrate_flushpacket(&mDsp, &packet) == 1) {
                ogg_stream_packetin(&mStream, &packet);
                while (ogg_stream_pageout(&mStream, &page) != 0)
                    OutputPage(page);
            }
        }
        // Once the packet marked as last is in the stream, the pages left over are forced out even
        // if they are not full.
        if (ogg_stream_eos(&mStream))
            while (ogg_stream_flush(&mStream, &page) != 0)
                OutputPage(page);
    }

    void OutputPage(const ogg_page& iPage)
    {
        Output(iPage.header, size_t(iPage.header_len));
        Output(iPage.body, size_t(iPage.body_len));
    }

    vorbis_info mInfo{};
    vorbis_comment mComment{};
    vorbis_dsp_state mDsp{};
    vorbis_block mBlock{};
    ogg_stream_state mStream{};
    bool mStarted = false;
    const std::vector<uint32_t> mOrder; // the song's channel of each Vorbis channel
    std::vector<float> mSamples;
};

} // namespace

std::string VorbisRefusal(const PcmFormat& iPcm)
{
    if (iPcm.mChannels > 255)
        return "Ogg Vorbis holds at most 255 channels" + SongHas(iPcm.mChannels, "");
    // What libvorbis itself refuses to set up.
    vorbis_info info;
    vorbis_info_init(&info);
    // A trial set-up at the default quality, with no stream made. The constructor still checks the
    // set-up at the quality chosen.
    int result = vorbis_encode_init_vbr(&info, long(iPcm.mChannels), long(iPcm.mSampleRate),
                                        float(DefaultQuality(OutputFormat::Vorbis) / 10));
    vorbis_info_clear(&info);
    if (result == 0)
        return "";
    return "libvorbis can't encode " + std::to_string(iPcm.mChannels) +
           (iPcm.mChannels == 1 ? " channel" : " channels") + " at " +
           std::to_string(iPcm.mSampleRate) + " Hz";
}

std::unique_ptr<TEncoder> CreateVorbisEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                              double iQuality, const std::optional<LoopTags>& iTags,
                                              const TextTags& iComments)
{
    return std::make_unique<TVorbisEncoder>(iPath, iPcm, iQuality, iTags, iComments);
}
