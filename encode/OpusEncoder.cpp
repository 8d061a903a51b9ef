/*
 * Turns a song's PCM into an Ogg Opus stream through libopusenc. The constructor gathers the tags
 * and sets up the encoder; each block then becomes float samples in Opus channel order and goes to
 * the library. The library hands finished pages back through WriteCallback to the base class's
 * Output. A failed write can't be thrown through the C library, so the callback notes it in
 * mWriteFailed and Check throws it again once the library call has returned.
 */
#include <opus/opusenc.h>
#include <vector>

#include "encode/ChannelOrder.h"
#include "encode/Encoders.h"
#include "riff/WavException.h"

namespace {

// A frame count at the song's rate in frames of 48 kHz, to the nearest.
uint64_t At48k(uint64_t iFrames, uint32_t iRate)
{
    // Song frames fit in 33 bits, so the product fits in 64.
    const uint64_t scaled = iFrames * 48000;
    // Halves round up: 3 frames at 32000 Hz scale to 144000, which is 4 with 16000 left over, and
    // twice 16000 reaches the rate, so the result is 5.
    return scaled / iRate + (scaled % iRate * 2 >= iRate ? 1 : 0);
}

class TOpusEncoder : public TEncoder {
public:
    TOpusEncoder(const std::string& iPath, const PcmFormat& iPcm, double iKbits,
                 const std::optional<LoopTags>& iTags, const TextTags& iComments)
        : TEncoder(OutputFormat::Opus, iPcm, iPath),
          mOrder(VorbisChannelOrder(iPcm.mChannels, iPcm.mChannelMask))
    {
        if (!mComments)
            throw std::bad_alloc();
        if (iTags) {
            // Opus decodes at 48 kHz whatever the input's rate: its loop
            // points count 48 kHz frames.
            const uint64_t start = At48k(iTags->mStart, iPcm.mSampleRate);
            // The end is converted, not the length, so start plus length lands on the rounded end.
            // At 32000 Hz a loop of start 1 and length 1 gives 2 and 3, length 1; the length
            // converted alone would round to 2 and end the loop at 4.
            const uint64_t end = At48k(iTags->mStart + iTags->mLength, iPcm.mSampleRate);
            ope_comments_add(mComments.get(), "LOOPSTART", std::to_string(start).c_str());
            ope_comments_add(mComments.get(), "LOOPLENGTH", std::to_string(end - start).c_str());
        }
        for (const auto& [name, value] : iComments)
            ope_comments_add(mComments.get(), name.c_str(), value.c_str());
        // Family 1 carries up to 8 channels in Vorbis order with their
        // speakers; 255 more channels as they are, with no speaker meaning.
        const int family = iPcm.mChannels <= 8 ? 1 : 255;
        OpusEncCallbacks callbacks = {&WriteCallback, &CloseCallback};
        int error = OPE_OK;
        mEncoder.reset(ope_encoder_create_callbacks(&callbacks, this, mComments.get(),
                                                    opus_int32(iPcm.mSampleRate),
                                                    int(iPcm.mChannels), family, &error));
        if (!mEncoder || error != OPE_OK)
            Refuse(std::string("libopusenc refused the set-up (") + ope_strerror(error) + ")");
        // Must come before the first samples: libopusenc takes no serial number once the stream's
        // header is made.
        error = ope_encoder_ctl(mEncoder.get(), OPE_SET_SERIALNO(opus_int32(NewOggSerial())));
        if (error != OPE_OK)
            Refuse(std::string("libopusenc refused the serial number (") + ope_strerror(error) +
                   ")");
        // The quality is in kilobits per second, libopus wants bits: 128 becomes 128000.
        error = ope_encoder_ctl(mEncoder.get(), OPUS_SET_BITRATE(opus_int32(iKbits * 1000)));
        if (error != OPE_OK)
            Refuse(std::string("libopus refused the bit rate (") + ope_strerror(error) + ")");
    }

private:
    void EncodeFrames(const uint8_t* iData, size_t iFrames) override
    {
        const uint32_t channels = mPcm.mChannels;
        mSamples.resize(iFrames * channels);
        ToFloat(iData, iFrames, mSamples.data());
        mOrdered.resize(mSamples.size());
        // Each output channel looks up its source: with an order of 0, 2, 1, Opus channel 1 takes
        // the song's channel 2 in every frame.
        for (size_t i = 0; i < iFrames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                mOrdered[i * channels + c] = mSamples[i * channels + mOrder[c]];
        Check(ope_encoder_write_float(mEncoder.get(), mOrdered.data(), int(iFrames)));
        mHasFrames = true;
    }

    void EndStream() override
    {
        // libopusenc cannot end a stream that holds no samples (it fails an
        // assertion): an empty part gets one silent frame.
        if (!mHasFrames) {
            mSamples.assign(mPcm.mChannels, 0.0f);
            Check(ope_encoder_write_float(mEncoder.get(), mSamples.data(), 1));
        }
        // Draining pushes out the remaining pages through WriteCallback, so a write can still fail
        // here.
        Check(ope_encoder_drain(mEncoder.get()));
    }

    void Check(int iResult)
    {
        if (iResult == OPE_OK)
            return;
        // Asked first: after a failed write the library's own code would only hide the real cause.
        if (mWriteFailed)
            throw WavException(ErrorKind::WriteFailed);
        Fail(ope_strerror(iResult));
    }

    static int WriteCallback(void* iSelf, const unsigned char* iData, opus_int32 iCount)
    {
        auto* self = static_cast<TOpusEncoder*>(iSelf);
        // An exception must not unwind through the library's C frames; a non-zero return tells
        // libopusenc to stop with an error.
        try {
            self->Output(iData, size_t(iCount));
            return 0;
        } catch (const WavException&) {
            self->mWriteFailed = true;
            return 1;
        }
    }

    // Nothing to close: the bytes went through Output, and the base class keeps the file.
    static int CloseCallback(void*) { return 0; }

    std::unique_ptr<OggOpusComments, decltype(&ope_comments_destroy)> mComments{
        ope_comments_create(), &ope_comments_destroy};
    std::unique_ptr<OggOpusEnc, decltype(&ope_encoder_destroy)> mEncoder{nullptr,
                                                                         &ope_encoder_destroy};
    const std::vector<uint32_t> mOrder; // the song's channel of each Opus channel
    std::vector<float> mSamples, mOrdered;
    bool mWriteFailed = false;
    bool mHasFrames = false;
};

} // namespace

// An empty text means that Opus takes the format; otherwise the text names the first limit broken,
// channels before rate.
std::string OpusRefusal(const PcmFormat& iPcm)
{
    if (iPcm.mChannels > 255)
        return "Opus holds at most 255 channels" + SongHas(iPcm.mChannels, "");
    if (iPcm.mSampleRate < 1000 || iPcm.mSampleRate > 192000)
        return "Opus takes sample rates from 1000 to 192000 Hz" + SongHas(iPcm.mSampleRate, " Hz");
    return "";
}

std::unique_ptr<TEncoder> CreateOpusEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iKbits, const std::optional<LoopTags>& iTags,
                                            const TextTags& iComments)
{
    return std::make_unique<TOpusEncoder>(iPath, iPcm, iKbits, iTags, iComments);
}
