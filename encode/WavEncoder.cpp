/*
 * Writes the song's PCM unchanged into a WAV file. The constructor has the chunk writer put out
 * what precedes the samples, blocks then follow as they come, and EndStream lets the chunk writer
 * finish the file.
 */
#include "encode/Encoders.h"
#include "wave/WavChunks.h"
#include "wave/WavException.h"

namespace {

// RIFF WAVE through the chunk writer, in the layout of every WAV output,
// with a kept loop as its smpl chunk.
class TWavEncoder : public TEncoder {
public:
    TWavEncoder(const std::string& iPath, const PcmFormat& iPcm,
                const std::optional<LoopTags>& iTags)
        : TEncoder(OutputFormat::Wav, iPcm, iPath),
          mChunks(mPcm.mFmtChunk.data(), mPcm.mFmtChunk.size(), Loop(iTags))
    {
        mChunks.Begin(Writer(), 0);
        // Taken right after Begin, so that EndStream can count the sample bytes alone.
        mDataStart = OutputPosition();
    }

private:
    static std::optional<LoopRegion> Loop(const std::optional<LoopTags>& iTags)
    {
        if (!iTags)
            return std::nullopt;
        // The region's end is the frame after the last: start 100 and length 50 give 100 to 150.
        return LoopRegion{uint32_t(iTags->mStart), uint32_t(iTags->mStart + iTags->mLength)};
    }

    void EncodeFrames(const uint8_t* iData, size_t iFrames) override
    {
        Output(iData, iFrames * mPcm.FrameBytes());
    }

    void EndStream() override
    {
        // RIFF sizes have 32 bits; 1024 bytes are kept free for what surrounds the samples.
        if (OutputPosition() - mDataStart > UINT32_MAX - 1024)
            throw WavException("Output too large.");
        mChunks.End(Writer());
    }

    TWavChunks mChunks;
    uint64_t mDataStart = 0;
};

} // namespace

std::unique_ptr<TEncoder> CreateWavEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                           const std::optional<LoopTags>& iTags)
{
    return std::make_unique<TWavEncoder>(iPath, iPcm, iTags);
}
