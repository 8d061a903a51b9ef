/*
 * Turns interleaved integer PCM into a FLAC stream with libFLAC's stream encoder. The constructor
 * sets up the library and opens the stream; after that the base class hands over whole frames,
 * which are widened to 32-bit integers and passed on. The library gives its bytes back through the
 * static callbacks, which reach the object by its pointer and write to the base class's output
 * file. They share mPos, the place of the library's next write, which can lie before the end of
 * the file. FlacRefusal is to be asked first, since the constructor does not check the sample kind
 * itself.
 */
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <cstring>
#include <vector>

#include "encode/Encoders.h"
#include "riff/SampleValue.h"
#include "riff/WavException.h"

namespace {

class TFlacEncoder : public TEncoder {
public:
    TFlacEncoder(const std::string& iPath, const PcmFormat& iPcm, unsigned iLevel,
                 const std::optional<LoopTags>& iTags, const TextTags& iComments)
        : TEncoder(OutputFormat::Flac, iPcm, iPath)
    {
        // The member initialisers ran before this body, so a null here means that libFLAC could
        // not allocate its encoder.
        if (!mEncoder)
            throw std::bad_alloc();
        // The last case stands for Signed32: FlacRefusal turns float samples away, and they would
        // otherwise be taken for 32-bit integers here.
        const unsigned bits = iPcm.mKind == SampleType::Unsigned8  ? 8
                              : iPcm.mKind == SampleType::Signed16 ? 16
                              : iPcm.mKind == SampleType::Signed24 ? 24
                                                                   : 32;
        // All settings have to be made before the stream is initialised; libFLAC ignores them
        // afterwards.
        FLAC__stream_encoder_set_channels(mEncoder.get(), iPcm.mChannels);
        FLAC__stream_encoder_set_bits_per_sample(mEncoder.get(), bits);
        FLAC__stream_encoder_set_sample_rate(mEncoder.get(), iPcm.mSampleRate);
        FLAC__stream_encoder_set_compression_level(mEncoder.get(), iLevel);
        // The streamable subset stops at 24 bits and 655350 Hz.
        if (bits > 24 || iPcm.mSampleRate > 655350)
            FLAC__stream_encoder_set_streamable_subset(mEncoder.get(), false);
        if (iTags || !iComments.empty()) {
            mComments.reset(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
            if (!mComments)
                throw std::bad_alloc();
            if (iTags) {
                AddComment("LOOPSTART", std::to_string(iTags->mStart));
                AddComment("LOOPLENGTH", std::to_string(iTags->mLength));
            }
            for (const auto& [name, value] : iComments)
                AddComment(name.c_str(), value);
            // libFLAC keeps a pointer to the block and does not own it, so mComments holds it as a
            // member beyond this constructor.
            mMetadata[0] = mComments.get();
            FLAC__stream_encoder_set_metadata(mEncoder.get(), mMetadata, 1);
        }
        // The library already writes the stream's head through WriteCallback during this call, so
        // the comments must be complete and mPos must be 0 by now.
        FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
            mEncoder.get(), &WriteCallback, &SeekCallback, &TellCallback, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            Refuse(std::string("libFLAC refused the set-up (") +
                   FLAC__StreamEncoderInitStatusString[status] + ")");
    }

private:
    void AddComment(const char* iName, const std::string& iValue)
    {
        // The library allocates the entry's text. Appending with copy set to false hands that
        // memory to the comment block, which frees it later, so it must not be freed here.
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, iName,
                                                                            iValue.c_str()) ||
            !FLAC__metadata_object_vorbiscomment_append_comment(mComments.get(), entry, false))
            throw std::bad_alloc();
    }

    void EncodeFrames(const uint8_t* iData, size_t iFrames) override
    {
        // A count of single samples, not frames: 1024 stereo frames of 24 bits give 2048 values,
        // and value 5 is read from byte 15. The library call below wants the frames, 1024,
        // instead.
        const size_t count = iFrames * mPcm.mChannels;
        mSamples.resize(count);
        FLAC__int32* out = mSamples.data();
        const SampleType type = mPcm.mKind;
        const uint32_t bytes = SampleBytes(type);
        for (size_t i = 0; i < count; ++i)
            out[i] = FLAC__int32(SampleLevel(type, iData + bytes * i));
        if (!FLAC__stream_encoder_process_interleaved(mEncoder.get(), out, unsigned(iFrames)))
            Failed();
    }

    // Finishing encodes the last, possibly short block and then seeks back to fill in the stream's
    // totals, so the callbacks are still called from here.
    void EndStream() override
    {
        if (!FLAC__stream_encoder_finish(mEncoder.get()))
            Failed();
    }

    void Failed()
    {
        // A client error means that one of the callbacks below reported failure, so the cause lies
        // in the output and libFLAC's own state text would not tell it. Other states are the
        // library's, and their text goes into the message.
        FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(mEncoder.get());
        if (state == FLAC__STREAM_ENCODER_CLIENT_ERROR)
            throw WavException(ErrorKind::WriteFailed);
        Fail(FLAC__StreamEncoderStateString[state]);
    }

    static FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*,
                                                        const FLAC__byte iBuffer[], size_t iBytes,
                                                        uint32_t, uint32_t, void* iSelf)
    {
        auto* self = static_cast<TFlacEncoder*>(iSelf);
        // An exception must not pass through the C library's frames, so it ends here as a status;
        // the library call then fails and Failed raises a new one.
        try {
            // At the end of the file the bytes are appended, anywhere else they overwrite. With
            // 1000 bytes written and a seek to 26, mPos differs from the output position and the
            // bytes go to 26.
            if (self->mPos == self->OutputPosition())
                self->Output(iBuffer, iBytes);
            else
                self->OutputAt(self->mPos, iBuffer, iBytes);
            self->mPos += iBytes;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        } catch (const WavException&) {
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
    }

    // The encoder seeks back only to rewrite its STREAMINFO and seek table.
    static FLAC__StreamEncoderSeekStatus SeekCallback(const FLAC__StreamEncoder*,
                                                      FLAC__uint64 iOffset, void* iSelf)
    {
        auto* self = static_cast<TFlacEncoder*>(iSelf);
        // A place beyond the end would leave a gap; the end itself is allowed, and the next write
        // appends there. Only mPos moves, the file is not touched until then.
        if (iOffset > self->OutputPosition())
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        self->mPos = iOffset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus TellCallback(const FLAC__StreamEncoder*,
                                                      FLAC__uint64* oOffset, void* iSelf)
    {
        *oOffset = static_cast<TFlacEncoder*>(iSelf)->mPos;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    std::unique_ptr<FLAC__StreamEncoder, decltype(&FLAC__stream_encoder_delete)> mEncoder{
        FLAC__stream_encoder_new(), &FLAC__stream_encoder_delete};
    std::unique_ptr<FLAC__StreamMetadata, decltype(&FLAC__metadata_object_delete)> mComments{
        nullptr, &FLAC__metadata_object_delete};
    FLAC__StreamMetadata* mMetadata[1] = {};
    std::vector<FLAC__int32> mSamples;
    uint64_t mPos = 0;
};

} // namespace

std::string FlacRefusal(const PcmFormat& iPcm)
{
    if (iPcm.mKind == SampleType::Float32 || iPcm.mKind == SampleType::Float64)
        return "FLAC holds integer samples only" +
               SongHas(iPcm.mBitsPerSample, "-bit floating-point samples");
    if (iPcm.mChannels > 8)
        return "FLAC holds at most 8 channels" + SongHas(iPcm.mChannels, "");
    // 1048575 is the largest value of the 20 bits that STREAMINFO has for the rate.
    if (iPcm.mSampleRate > 1048575)
        return "FLAC holds sample rates up to 1048575 Hz" + SongHas(iPcm.mSampleRate, " Hz");
    return "";
}

std::unique_ptr<TEncoder> CreateFlacEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iLevel, const std::optional<LoopTags>& iTags,
                                            const TextTags& iComments)
{
    // The level loses its fraction: 5.9 becomes 5.
    return std::make_unique<TFlacEncoder>(iPath, iPcm, unsigned(iLevel), iTags, iComments);
}
