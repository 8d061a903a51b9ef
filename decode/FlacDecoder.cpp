// FLAC and Ogg FLAC through libFLAC: the stream's own width in whole bytes,
// channels already in WAV order. The loop comes from the tags, else from a
// RIFF smpl chunk kept by flac --keep-foreign-metadata. A native file that
// says its length opens from its metadata blocks; libFLAC starts at the
// first read.
#include <FLAC/stream_decoder.h>

#include <cstring>
#include <optional>

#include "common/FileIo.h"
#include "common/LittleEndian.h"
#include "decode/Decoders.h"
#include "decode/OggPages.h"
#include "decode/PcmPut.h"

namespace {

// The loop of a smpl chunk's first record, by the WAV rules: a chunk
// before the data gives dwEnd as the loop's last frame, one after it the
// frame after the loop.
struct KeptSmpl {
    uint32_t mStart = 0;
    uint32_t mEnd = 0;
    bool mBeforeData = false;
};

// The RIFF chunks that flac keeps, one APPLICATION block "riff" each: the
// "RIFF" header, the chunks before the data, the data chunk's header alone,
// the chunks after it.
class TKeptRiff {
public:
    // What Add reads of a chunk: its header, the sampler and one loop.
    static constexpr size_t kBytesRead = 8 + 36 + 24;

    void Add(const uint8_t* iData, size_t iCount)
    {
        if (iCount < 8)
            return;
        if (std::memcmp(iData, "data", 4) == 0)
            mAfterData = true;
        if (std::memcmp(iData, "smpl", 4) == 0 && !mSmpl) {
            // 8-byte header, 36 bytes of sampler, then 24-byte records:
            // dwStart at 8 and dwEnd at 12 of a record.
            const size_t size = std::min<size_t>(Le32(iData + 4), iCount - 8);
            if (size >= 36 + 24 && Le32(iData + 8 + 28) > 0)
                mSmpl = KeptSmpl{Le32(iData + 8 + 36 + 8), Le32(iData + 8 + 36 + 12), !mAfterData};
            else
                mSmplEmpty = true;
        }
    }
    std::optional<KeptSmpl> mSmpl;
    bool mSmplEmpty = false;

private:
    bool mAfterData = false;
};

class TFlacDecoder : public TDecoder {
public:
    TFlacDecoder(const std::string& iPath, CodedKind iKind, int iFd, uint64_t iSize)
        : TDecoder(iPath, iKind, iFd, iSize)
    {
    }
    ~TFlacDecoder() override
    {
        if (mDecoder) {
            FLAC__stream_decoder_finish(mDecoder);
            FLAC__stream_decoder_delete(mDecoder);
        }
    }

    bool LibraryOpen() const override { return mDecoder != nullptr; }

    void Open(TFileHead& iHead, OpenDepth iDepth)
    {
        if (iDepth == OpenDepth::Full || mInfo.mKind == CodedKind::OggFlac || !OpenHeaders(iHead))
            OpenDecoder();
        uint32_t mask = 0;
        if (const std::string* text = FindTag(mTags, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK"))
            mask = uint32_t(std::strtoul(text->c_str(), nullptr, 16));
        if (mask != 0 && uint32_t(__builtin_popcount(mask)) != mChannels)
            mask = 0;
        SetFormat(mChannels, mRate, mBits, false, mask);
        if (mInfo.mFrames == 0)
            CountFrames();
        SetLoop(mTags);
        if (!mInfo.mLoop && mInfo.mLoopProblem.empty() && !FindTag(mTags, "LOOPSTART") &&
            !FindTag(mTags, "LOOP_START"))
            LoopFromSmpl();
    }

private:
    // Reads what libFLAC's metadata callbacks give from the metadata blocks
    // of a native file that starts with them and says its length. False
    // for anything else, left to libFLAC.
    bool OpenHeaders(TFileHead& head)
    {
        const uint8_t* bytes = head.Get(0, 4 + 4 + 34);
        // STREAMINFO first:
        //   16 min block, 16 max block, 24 min frame, 24 max frame,
        //   20 rate, 3 channels - 1, 5 bits - 1, 36 total samples, MD5.
        if (!bytes || std::memcmp(bytes, "fLaC", 4) != 0 || (bytes[4] & 0x7F) != 0 ||
            Be24(bytes + 5) != 34)
            return false;
        const uint8_t* info = bytes + 8;
        const uint32_t rate = Be24(info + 10) >> 4;
        const uint32_t channels = uint32_t((info[12] >> 1) & 7) + 1;
        const uint32_t bits = (uint32_t(info[12] & 1) << 4 | uint32_t(info[13] >> 4)) + 1;
        const uint64_t frames = uint64_t(info[13] & 0x0F) << 32 | Be32(info + 14);
        if (rate == 0 || frames == 0 || bits < 4)
            return false;
        TagList tags;
        TKeptRiff riff;
        bool last = (bytes[4] & 0x80) != 0;
        for (uint64_t pos = 4 + 4 + 34; !last;) {
            const uint8_t* block = head.Get(pos, 4);
            if (!block)
                return false;
            last = (block[0] & 0x80) != 0;
            const uint32_t type = block[0] & 0x7F;
            const uint32_t length = Be24(block + 1);
            if (type == 0 || type > 6 || length > mSize - pos - 4 || (type == 2 && length < 4))
                return false;
            pos += 4;
            if (type == 4) {
                const uint8_t* data = head.Get(pos, length);
                size_t end = 0;
                TagList blockTags;
                if (!data || !ReadCommentList(data, length, blockTags, &end) || end != length)
                    return false;
                if (tags.empty())
                    tags = std::move(blockTags);
            } else if (type == 2 && length > 4) {
                // Only a kept chunk's head and its first loop are read.
                const size_t count = std::min<size_t>(length, 4 + TKeptRiff::kBytesRead);
                const uint8_t* data = head.Get(pos, count);
                if (!data)
                    return false;
                if (std::memcmp(data, "riff", 4) == 0)
                    riff.Add(data + 4, count - 4);
            }
            pos += length;
        }
        mChannels = channels;
        mBits = bits;
        mRate = rate;
        mInfo.mFrames = frames;
        mTags = std::move(tags);
        mRiff = std::move(riff);
        return true;
    }

    // Starts libFLAC and reads the metadata through it; once the headers
    // gave them, libFLAC must agree.
    void OpenDecoder()
    {
        const bool known = mChannels != 0;
        const uint32_t channels = mChannels, bits = mBits, rate = mRate;
        const uint64_t frames = mInfo.mFrames;
        // libFLAC's Ogg layer gathers packets as vorbisfile does.
        if (mInfo.mKind == CodedKind::OggFlac) {
            std::string problem = OggEndProblem(mFd, mSize);
            if (problem.empty())
                problem = OggWalkProblem(mFd, mSize);
            if (!problem.empty())
                Fail(problem);
        }
        mDecoder = FLAC__stream_decoder_new();
        if (!mDecoder)
            Fail("libFLAC could not start");
        FLAC__stream_decoder_set_metadata_respond(mDecoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        const FLAC__byte riff[4] = {'r', 'i', 'f', 'f'};
        FLAC__stream_decoder_set_metadata_respond_application(mDecoder, riff);
        const auto init = mInfo.mKind == CodedKind::OggFlac ? FLAC__stream_decoder_init_ogg_stream
                                                            : FLAC__stream_decoder_init_stream;
        if (init(mDecoder, ReadCall, SeekCall, TellCall, LengthCall, EofCall, WriteCall,
                 MetadataCall, ErrorCall, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            Fail("libFLAC could not start");
        // The callbacks fill these again.
        mTags.clear();
        mRiff = TKeptRiff();
        if (!FLAC__stream_decoder_process_until_end_of_metadata(mDecoder) || mError || !mHasInfo)
            Fail(mError ? mError : "damaged headers");
        if (known && (mChannels != channels || mBits != bits || mRate != rate ||
                      mInfo.mFrames != frames))
            Fail("its headers and libFLAC disagree");
    }

private:
    // A cut file decodes without an error up to where it ends: the frame that
    // holds the last sample its header counts is sought once, before the
    // first read (a few reads of the file). Ogg FLAC has its pages checked.
    // True when it moved the decoder.
    bool CheckEnd()
    {
        if (mEndChecked)
            return false;
        mEndChecked = true;
        if (mInfo.mKind != CodedKind::Flac || mLengthCounted)
            return false;
        if (!FLAC__stream_decoder_seek_absolute(mDecoder, mInfo.mFrames - 1) || mError ||
            mPending.empty())
            Fail(mError ? mError
                        : "the stream is cut or damaged (it ends before the " + std::to_string(mInfo.mFrames) +
                              " frames its header counts)");
        mPending.clear();
        return true;
    }

    bool DecodeMore() override
    {
        if (!mDecoder)
            OpenDecoder();
        if (CheckEnd()) {
            // The seek gives the first frame.
            if (!FLAC__stream_decoder_seek_absolute(mDecoder, 0) || mError)
                Fail(mError ? mError : "can't seek to frame 0");
            if (!mPending.empty())
                return true;
        }
        if (mError)
            Fail(mError);
        if (FLAC__stream_decoder_get_state(mDecoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            return false;
        if (!FLAC__stream_decoder_process_single(mDecoder) || mError)
            Fail(mError ? mError : "damaged stream");
        return FLAC__stream_decoder_get_state(mDecoder) != FLAC__STREAM_DECODER_END_OF_STREAM ||
               !mPending.empty();
    }

    void SeekStream(uint64_t iFrame) override
    {
        if (!mDecoder)
            OpenDecoder();
        CheckEnd();
        if (iFrame == mInfo.mFrames)
            return;
        if (FLAC__stream_decoder_get_state(mDecoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
            FLAC__stream_decoder_flush(mDecoder);
        if (!FLAC__stream_decoder_seek_absolute(mDecoder, iFrame) || mError)
            Fail(mError ? mError : "can't seek to frame " + std::to_string(iFrame));
    }

    // A stream that does not say its length is decoded once to count it.
    void CountFrames()
    {
        mCounting = true;
        while (FLAC__stream_decoder_get_state(mDecoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
            if (!FLAC__stream_decoder_process_single(mDecoder) || mError)
                Fail(mError ? mError : "damaged stream");
        }
        mCounting = false;
        if (mCounted == 0)
            Fail("no audio frames");
        mInfo.mFrames = mCounted;
        mLengthCounted = true;
        // The seek gives the first frame, which the first read takes.
        if (!FLAC__stream_decoder_seek_absolute(mDecoder, 0))
            Fail("can't seek to frame 0");
    }

    void LoopFromSmpl()
    {
        if (!mRiff.mSmpl) {
            if (mRiff.mSmplEmpty)
                mInfo.mLoopProblem = "the kept smpl chunk holds no loop";
            return;
        }
        const KeptSmpl& smpl = *mRiff.mSmpl;
        // As a WAV file's smpl before its data reads: an end past the data ends with it.
        const uint64_t end =
            smpl.mBeforeData ? std::min(uint64_t(smpl.mEnd) + 1, mInfo.mFrames) : smpl.mEnd;
        if (smpl.mStart < end && end <= mInfo.mFrames && end <= UINT32_MAX)
            mInfo.mLoop = LoopRegion{smpl.mStart, uint32_t(end)};
        else
            mInfo.mLoopProblem = "the kept smpl loop(" + std::to_string(smpl.mStart) + ", " +
                                 std::to_string(smpl.mEnd) + ") does not lie inside the song (" +
                                 std::to_string(mInfo.mFrames) + " frames)";
    }

    static TFlacDecoder& Self(void* iData) { return *static_cast<TFlacDecoder*>(iData); }

    static FLAC__StreamDecoderReadStatus ReadCall(const FLAC__StreamDecoder*, FLAC__byte oData[],
                                                  size_t* ioCount, void* iData)
    {
        TFlacDecoder& self = Self(iData);
        const uint64_t left = self.mSize - std::min(self.mPos, self.mSize);
        const size_t got =
            left == 0 ? 0 : ReadFullAt(self.mFd, self.mPos, oData, size_t(std::min<uint64_t>(*ioCount, left)));
        self.mPos += got;
        *ioCount = got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                        : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus SeekCall(const FLAC__StreamDecoder*, FLAC__uint64 iPos,
                                                  void* iData)
    {
        Self(iData).mPos = iPos;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus TellCall(const FLAC__StreamDecoder*, FLAC__uint64* oPos,
                                                  void* iData)
    {
        *oPos = Self(iData).mPos;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus LengthCall(const FLAC__StreamDecoder*,
                                                      FLAC__uint64* oLength, void* iData)
    {
        *oLength = Self(iData).mSize;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool EofCall(const FLAC__StreamDecoder*, void* iData)
    {
        return Self(iData).mPos >= Self(iData).mSize;
    }
    static FLAC__StreamDecoderWriteStatus WriteCall(const FLAC__StreamDecoder*,
                                                    const FLAC__Frame* iFrame,
                                                    const FLAC__int32* const iPlanes[], void* iData)
    {
        TFlacDecoder& self = Self(iData);
        const FLAC__FrameHeader& header = iFrame->header;
        if (header.channels != self.mChannels || header.bits_per_sample != self.mBits ||
            header.sample_rate != self.mRate) {
            self.mError = "its format changes in the stream";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (self.mCounting) {
            self.mCounted += header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const size_t at = self.mPending.size();
        self.mPending.resize(at + size_t(header.blocksize) * self.mInfo.mFormat.nBlockAlign);
        PutIntFrames(iPlanes, header.blocksize, self.mChannels, self.mBits,
                     self.mPending.data() + at);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void MetadataCall(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* iBlock,
                             void* iData)
    {
        TFlacDecoder& self = Self(iData);
        switch (iBlock->type) {
        case FLAC__METADATA_TYPE_STREAMINFO: {
            const FLAC__StreamMetadata_StreamInfo& info = iBlock->data.stream_info;
            self.mChannels = info.channels;
            self.mBits = info.bits_per_sample;
            self.mRate = info.sample_rate;
            self.mInfo.mFrames = info.total_samples;
            self.mHasInfo = info.sample_rate > 0 && info.channels > 0;
            break;
        }
        case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
            const FLAC__StreamMetadata_VorbisComment& comments = iBlock->data.vorbis_comment;
            if (!self.mTags.empty())
                break;
            for (uint32_t i = 0; i < comments.num_comments; ++i)
                if (auto tag = SplitComment(reinterpret_cast<const char*>(comments.comments[i].entry),
                                            comments.comments[i].length))
                    self.mTags.push_back(std::move(*tag));
            break;
        }
        case FLAC__METADATA_TYPE_APPLICATION:
            if (iBlock->length > 4)
                self.mRiff.Add(iBlock->data.application.data, iBlock->length - 4);
            break;
        default: break;
        }
    }
    static void ErrorCall(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus iStatus,
                          void* iData)
    {
        TFlacDecoder& self = Self(iData);
        if (self.mError)
            return;
        switch (iStatus) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            self.mError = "damaged stream (lost sync)";
            break;
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            self.mError = "damaged stream (a frame's CRC does not match)";
            break;
        default: self.mError = "damaged stream (a bad frame)"; break;
        }
    }

    FLAC__StreamDecoder* mDecoder = nullptr;
    uint64_t mPos = 0;
    const char* mError = nullptr;
    bool mHasInfo = false;
    bool mCounting = false;
    uint64_t mCounted = 0;
    bool mLengthCounted = false;
    bool mEndChecked = false;
    uint32_t mChannels = 0, mBits = 0, mRate = 0;
    TagList mTags;
    TKeptRiff mRiff;
};

} // namespace

std::unique_ptr<TDecoder> OpenFlac(const std::string& iPath, CodedKind iKind, int iFd,
                                   uint64_t iSize, TFileHead& iHead, OpenDepth iDepth)
{
    auto decoder = std::make_unique<TFlacDecoder>(iPath, iKind, iFd, iSize);
    decoder->Open(iHead, iDepth);
    return decoder;
}
