/*
 * Writes the frames unchanged into a RIFF file, laid out front to back. The constructor writes the
 * fmt chunk and leaves the data chunk open, EncodeFrames appends to it, and EndStream closes it,
 * adds the loop if there is one and closes the RIFF chunk last. Each inner chunk must be closed
 * before the next one starts.
 */
#include "encode/Encoders.h"
#include "wave/RiffFile.h"
#include "wave/WavException.h"
#include "wave/WaveFormat.h"

namespace {

// RIFF WAVE through the chunk writer: fmt, data, and for a kept loop a smpl
// chunk after the data, where this program's reader looks for it.
class TWavEncoder : public TEncoder {
public:
    TWavEncoder(const std::string& iPath, const PcmFormat& iPcm,
                const std::optional<LoopTags>& iTags)
        : TEncoder(OutputFormat::Wav, iPcm, iPath), mTags(iTags)
    {
        RiffWriter& out = Writer();
        if (!out.CreateRiff("WAVE", 0, mRiff))
            throw WavException("Can't create wave chunk.");
        if (!out.CreateChunk("fmt ", uint32_t(iPcm.mFmtChunk.size()), mFmt))
            throw WavException("Can't create fmt chunk.");
        Output(iPcm.mFmtChunk.data(), iPcm.mFmtChunk.size());
        if (!out.Ascend(mFmt))
            throw WavException("mmioWrite failed.");
        // The length is not known yet, so 0 is passed and the chunk stays open until EndStream.
        if (!out.CreateChunk("data", 0, mData))
            throw WavException("Can't create data chunk.");
    }

private:
    void EncodeFrames(const uint8_t* iData, size_t iFrames) override
    {
        Output(iData, iFrames * mPcm.FrameBytes());
    }

    void EndStream() override
    {
        RiffWriter& out = Writer();
        // RIFF sizes have 32 bits and the outer one also counts fmt, smpl and the chunk headers;
        // 1024 bytes are kept free for those.
        if (out.Position() - mData.mDataStart > UINT32_MAX - 1024)
            throw WavException("Output too large.");
        if (!out.Ascend(mData))
            throw WavException("mmioWrite failed.");
        if (mTags) {
            // The last argument is an end, not a length: start 2100 and length 800 pass 2100 and
            // 2900.
            const OneLoopSmpl chunk = MakeOneLoopSmpl(mPcm.mSampleRate, uint32_t(mTags->mStart),
                                                      uint32_t(mTags->mStart + mTags->mLength));
            RiffChunk smpl;
            if (!out.CreateChunk("smpl", sizeof chunk, smpl))
                throw WavException("mmioWrite failed.");
            Output(&chunk, sizeof chunk);
            if (!out.Ascend(smpl))
                throw WavException("mmioWrite failed.");
        }
        if (!out.Ascend(mRiff))
            throw WavException("mmioWrite failed.");
    }

    std::optional<LoopTags> mTags;
    RiffChunk mRiff, mFmt, mData;
};

} // namespace

std::unique_ptr<TEncoder> CreateWavEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                           const std::optional<LoopTags>& iTags)
{
    return std::make_unique<TWavEncoder>(iPath, iPcm, iTags);
}
