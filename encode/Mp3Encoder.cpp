#include <lame/lame.h>
#include <mutex>
#include <vector>

#include "encode/Encoders.h"
#include "riff/WavException.h"

namespace {

// LAME fills process-wide tables when an encoder is made and set up (its
// log table, its choice of a quantisation routine); songs written side by
// side make their encoders one at a time.
std::mutex gLameSetUp;

class TMp3Encoder : public TEncoder {
public:
    TMp3Encoder(const std::string& iPath, const PcmFormat& iPcm, double iVbrQuality,
                const TextTags& iComments)
        : TEncoder(OutputFormat::Mp3, iPcm, iPath)
    {
        const std::lock_guard<std::mutex> setUp(gLameSetUp);
        mLame.reset(lame_init());
        lame_t lame = mLame.get();
        if (!lame)
            throw std::bad_alloc();
        lame_set_in_samplerate(lame, int(iPcm.mSampleRate));
        // Never resampled: the decoded length stays the song's.
        lame_set_out_samplerate(lame, int(iPcm.mSampleRate));
        lame_set_num_channels(lame, int(iPcm.mChannels));
        lame_set_VBR(lame, vbr_default);
        lame_set_VBR_quality(lame, float(iVbrQuality));
        // The LAME header: encoder delay and padding for gapless decoders.
        lame_set_bWriteVbrTag(lame, 1);
        if (!iComments.empty()) {
            // An ID3v2 tag before the audio, written here: the LAME header
            // then follows it.
            id3tag_init(lame);
            id3tag_v2_only(lame);
            lame_set_write_id3tag_automatic(lame, 0);
            for (const auto& [name, value] : iComments)
                if (id3tag_set_textinfo_latin1(lame, "TXXX", (name + "=" + value).c_str()) != 0)
                    Refuse("LAME refused the tag " + name);
        }
        if (lame_init_params(lame) < 0)
            Refuse("LAME refused the set-up");
        if (!iComments.empty()) {
            const size_t size = lame_get_id3v2_tag(lame, nullptr, 0);
            mOut.resize(size);
            if (size == 0 || lame_get_id3v2_tag(lame, mOut.data(), size) != size)
                Refuse("LAME could not make the ID3v2 tag");
            Output(mOut.data(), size);
            mAudioStart = size;
        }
    }

private:
    void EncodeFrames(const uint8_t* iData, size_t iFrames) override
    {
        const uint32_t channels = mPcm.mChannels;
        mSamples.resize(iFrames * channels);
        ToFloat(iData, iFrames, mSamples.data());
        mLeft.resize(iFrames);
        mRight.resize(iFrames);
        for (size_t i = 0; i < iFrames; ++i) {
            mLeft[i] = mSamples[i * channels];
            mRight[i] = mSamples[i * channels + channels - 1];
        }
        mOut.resize(iFrames + iFrames / 4 + 7200);
        int bytes = lame_encode_buffer_ieee_float(mLame.get(), mLeft.data(), mRight.data(),
                                                  int(iFrames), mOut.data(), int(mOut.size()));
        Put(bytes);
    }

    void EndStream() override
    {
        mOut.resize(7200);
        Put(lame_encode_flush(mLame.get(), mOut.data(), int(mOut.size())));
        // The first frame was a placeholder for the finished LAME header.
        size_t size = lame_get_lametag_frame(mLame.get(), mOut.data(), mOut.size());
        if (size > mOut.size()) {
            mOut.resize(size);
            size = lame_get_lametag_frame(mLame.get(), mOut.data(), mOut.size());
        }
        if (size > 0 && size <= mOut.size())
            OutputAt(mAudioStart, mOut.data(), size);
    }

    void Put(int iBytes)
    {
        if (iBytes < 0)
            Fail("error " + std::to_string(iBytes));
        Output(mOut.data(), size_t(iBytes));
    }

    std::unique_ptr<lame_global_flags, decltype(&lame_close)> mLame{nullptr, &lame_close};
    std::vector<float> mSamples, mLeft, mRight;
    std::vector<unsigned char> mOut;
    uint64_t mAudioStart = 0; // where the first MP3 frame, the LAME header, lies
};

} // namespace

std::string Mp3Refusal(const PcmFormat& iPcm)
{
    constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    if (iPcm.mKind == SampleType::Float64)
        return "MP3 takes no 64-bit floating-point samples";
    if (iPcm.mChannels > 2)
        return "MP3 holds at most 2 channels" + SongHas(iPcm.mChannels, "");
    bool known = false;
    for (uint32_t rate : kRates)
        known = known || rate == iPcm.mSampleRate;
    if (!known)
        return "MP3 holds only the sample rates 8000, 11025, 12000, 16000, 22050, 24000, "
               "32000, 44100 and 48000 Hz" +
               SongHas(iPcm.mSampleRate, " Hz");
    return "";
}

std::unique_ptr<TEncoder> CreateMp3Encoder(const std::string& iPath, const PcmFormat& iPcm,
                                           double iVbrQuality, const TextTags& iComments)
{
    return std::make_unique<TMp3Encoder>(iPath, iPcm, iVbrQuality, iComments);
}
