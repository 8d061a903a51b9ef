// Opus through opusfile: 48 kHz float samples (pre-skip and end trimming
// applied by opusfile), Vorbis order for mapping families 0 and 1, put into
// WAV order at the chosen width.
#include <opusfile.h>

#include <cstring>

#include "common/FileIo.h"
#include "common/LittleEndian.h"
#include "decode/Decoders.h"
#include "decode/OggPages.h"
#include "decode/OggSource.h"
#include "decode/PcmPut.h"
#include "encode/ChannelOrder.h"

namespace {

int ReadCall(void* iSource, unsigned char* oData, int iCount)
{
    // Read never returns more than it was asked for, so the result fits an int.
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

constexpr uint64_t kNoGranule = ~uint64_t(0);

// The frames an Opus packet decodes to at 48 kHz (from its TOC byte), or -1
// for an empty or malformed one.
int PacketFrames(const std::vector<uint8_t>& iPacket)
{
    if (iPacket.empty())
        return -1;
    const uint8_t toc = iPacket[0];
    // The top bit must be tested first, since such a byte may also match the 0x60 test. Bits 3 and
    // 4 pick the length: with the top bit set 120, 240, 480 or 960 frames, otherwise 480, 960,
    // 1920 or 2880. The last has its own case because doubling 1920 would give 3840. For 0xFC the
    // choice is 3, so 384000 / 400 = 960.
    const int perFrame = (toc & 0x80)           ? (48000 << ((toc >> 3) & 3)) / 400
                         : (toc & 0x60) == 0x60 ? ((toc & 0x08) ? 960 : 480)
                         : ((toc >> 3) & 3) == 3 ? 2880
                                                 : (48000 << ((toc >> 3) & 3)) / 100;
    int count = 1;
    if ((toc & 3) == 1 || (toc & 3) == 2)
        count = 2;
    else if ((toc & 3) == 3) {
        if (iPacket.size() < 2)
            return -1;
        // The low two bits being 3 means that the second byte holds the count, up to 63. 48 times
        // 120 frames is 5760 and passes; 3 times 2880 is 8640 and is refused below.
        count = iPacket[1] & 0x3F;
    }
    const int frames = count * perFrame;
    return count == 0 || frames > kFramesPerRead ? -1 : frames;
}

// The comments of an OpusTags packet; false when it is malformed.
bool ParseOpusTags(const std::vector<uint8_t>& iPacket, TagList& oTags)
{
    // 16 bytes are the magic and the two 32-bit counts that even an empty comment list has.
    return iPacket.size() >= 16 && std::memcmp(iPacket.data(), "OpusTags", 8) == 0 &&
           ReadCommentList(iPacket.data() + 8, iPacket.size() - 8, oTags);
}

// Opens in one of two ways: from the headers alone, with opusfile left until the first decode or
// seek, or through opusfile at once. mFile is null as long as the library is not open.
class TOpusDecoder : public TDecoder {
public:
    TOpusDecoder(const std::string& iPath, int iFd, uint64_t iSize, SampleType iType)
        : TDecoder(iPath, CodedKind::Opus, iFd, iSize), mType(iType)
    {
        mSource.mFd = iFd;
        mSource.mSize = iSize;
    }
    ~TOpusDecoder() override
    {
        // Must happen here, while mSource still exists: opusfile holds its address.
        if (mFile)
            op_free(mFile);
    }

    void Open(TFileHead& iHead, OpenDepth iDepth)
    {
        if (iDepth == OpenDepth::Full || !OpenHeaders(iHead))
            OpenFile();
    }

private:
    // Fills Info() as opusfile would from the headers and the last page, for
    // a plain file: one stream of one or two channels (mapping family 0),
    // whose first audio page's granule its packets account for. False for
    // anything else, left to opusfile. opusfile counts a file as one stream
    // whenever its last page belongs to the first one, so the pages between
    // are not read.
    bool OpenHeaders(TFileHead& file)
    {
        OggPageHead last;
        if (const std::string problem = OggEndProblem(mFd, mSize, &last); !problem.empty())
            Fail(problem);
        // OpusHead alone on the first page, OpusTags ending a page, then the
        // first audio page, all of one stream.
        std::vector<std::vector<uint8_t>> packets;
        std::vector<uint8_t> packet;
        OggPageHead page;
        const uint8_t* body = nullptr;
        uint64_t pos = 0;
        uint64_t audioFrames = 0;
        // Ends after exactly three pages: the checks below let the third one pass only when it
        // completes at least one audio packet.
        for (int index = 0; packets.size() < 3 || index < 3; ++index) {
            // libogg drops a page whose CRC fails; opusfile then decides.
            if (!ReadOggPage(file, pos, page, body))
                return false;
            // Only the first page may begin a stream, and none may continue a packet or end the
            // stream. So a short file whose first audio page is also its last goes to opusfile.
            if ((index == 0) != ((page.mFlags & 2) != 0) || (page.mFlags & 1) ||
                page.mSerial != last.mSerial || (page.mFlags & 4) ||
                page.mSequence != uint32_t(index))
                return false;
            for (size_t i = 0; i < page.mSegments; ++i) {
                // A lacing value of 255 means the packet goes on, a smaller one ends it: 600 bytes
                // are stored as 255, 255, 90, and 510 bytes as 255, 255, 0.
                packet.insert(packet.end(), body, body + page.mLacing[i]);
                body += page.mLacing[i];
                if (page.mLacing[i] < 255) {
                    packets.push_back(std::move(packet));
                    packet.clear();
                }
            }
            // Bytes left over belong to a packet that runs on into the next page.
            if (!packet.empty())
                return false;
            pos += page.Bytes();
            if (index == 0 && packets.size() != 1)
                return false;
            if (index == 1) {
                if (packets.size() != 2 || page.mGranule != 0)
                    return false;
            } else if (index == 2) {
                for (size_t i = 2; i < packets.size(); ++i) {
                    const int frames = PacketFrames(packets[i]);
                    if (frames < 0)
                        return false;
                    audioFrames += uint64_t(frames);
                }
                // The granule counts frames up to the end of the page, so 50 packets of 960 must
                // give 48000. Any other value means the stream does not start at zero, and the
                // length taken from the last granule would be wrong.
                if (packets.size() < 3 || page.mGranule != audioFrames)
                    return false;
            } else if (page.mGranule != 0) {
                return false;
            }
        }
        const std::vector<uint8_t>& head = packets[0];
        // Byte 8 is the version, whose high four bits must be zero, byte 9 the channel count and
        // byte 18 the mapping family.
        if (head.size() < 19 || std::memcmp(head.data(), "OpusHead", 8) != 0 || (head[8] & 0xF0) ||
            head[9] < 1 || head[9] > 2 || head[18] != 0)
            return false;
        const uint64_t preSkip = Le16(head.data() + 10);
        // Keeps the subtraction below from wrapping: a last granule of 48312 with a pre-skip of
        // 312 gives 48000 frames.
        if (last.mGranule == kNoGranule || last.mGranule > uint64_t(INT64_MAX) ||
            last.mGranule < audioFrames || last.mGranule < preSkip)
            return false;
        TagList tags;
        if (!ParseOpusTags(packets[1], tags))
            return false;
        // Set only once every check has passed: OpenFile takes a nonzero mChannels as the sign
        // that Info() is already filled.
        mChannels = head[9];
        mWavChannel = VorbisChannelOrder(mChannels, 0);
        SetLossyFormat(mChannels, 48000, mType);
        mInfo.mFrames = last.mGranule - preSkip;
        SetLoop(tags);
        return true;
    }

    // Opens the file in opusfile; once the headers filled Info(), opusfile
    // must agree with them.
    void OpenFile()
    {
        const bool known = mChannels != 0;
        if (const std::string problem = mSource.OpenProblem(3); !problem.empty())
            Fail(problem);
        // There is no close callback, so op_free leaves the descriptor open.
        const OpusFileCallbacks calls{ReadCall, SeekCall, TellCall, nullptr};
        int error = 0;
        mFile = op_open_callbacks(&mSource, &calls, nullptr, 0, &error);
        if (!mFile)
            Fail(error == OP_ENOTFORMAT ? "no Opus stream" : "damaged headers");
        const OpusHead* head = op_head(mFile, 0);
        // One channel order and one sample layout serve the whole file, so every link must match
        // the first.
        for (int link = 1; link < op_link_count(mFile); ++link) {
            const OpusHead* other = op_head(mFile, link);
            if (other->channel_count != head->channel_count ||
                other->mapping_family != head->mapping_family)
                Fail("its chained streams differ in channels");
        }
        // Link -1 asks for the total over all links; a negative result is an error.
        const ogg_int64_t frames = op_pcm_total(mFile, -1);
        if (head->channel_count < 1 || frames < 0)
            Fail("damaged headers");
        if (known) {
            if (uint32_t(head->channel_count) != mChannels || uint64_t(frames) != mInfo.mFrames)
                Fail("its headers and opusfile disagree");
            // Info() stays as the headers filled it; only the sample buffer is still needed.
            mSamples.resize(size_t(kFramesPerRead) * mChannels);
            return;
        }
        mChannels = uint32_t(head->channel_count);
        if (head->mapping_family <= 1) {
            mWavChannel = VorbisChannelOrder(mChannels, 0);
        } else {
            // Other mapping families define no speaker order here, so the channels keep their
            // places.
            mWavChannel.resize(mChannels);
            for (uint32_t c = 0; c < mChannels; ++c)
                mWavChannel[c] = c;
        }
        SetLossyFormat(mChannels, 48000, mType);
        mInfo.mFrames = uint64_t(frames);
        mSamples.resize(size_t(kFramesPerRead) * mChannels);
        TagList tags;
        // The loop is taken from the tags of the first link only.
        const OpusTags* comments = op_tags(mFile, 0);
        for (int i = 0; comments && i < comments->comments; ++i)
            if (auto tag = SplitComment(comments->user_comments[i],
                                        size_t(comments->comment_lengths[i])))
                tags.push_back(std::move(*tag));
        SetLoop(tags);
    }

    bool DecodeMore() override
    {
        if (!mFile)
            OpenFile();
        // Walks all pages before the first samples are decoded, so damage anywhere in the file is
        // reported before any output; later calls cost nothing.
        if (const std::string problem = mSource.DecodeProblem(); !problem.empty())
            Fail(problem);
        // The buffer size is given in floats over all channels, but the result counts frames per
        // channel, with 0 at the end.
        const int frames = op_read_float(mFile, mSamples.data(), int(mSamples.size()), nullptr);
        if (frames == 0)
            return false;
        if (frames < 0)
            Fail(frames == OP_HOLE ? "the stream has a gap (a page is missing or damaged)"
                                   : "damaged stream");
        mPending.resize(size_t(frames) * mInfo.mFormat.nBlockAlign);
        const float* samples = mSamples.data();
        const uint32_t channels = mChannels;
        // The samples are interleaved: in stereo, channel 1 of frame 2 is at index 5.
        PutFloatFrames(
            [samples, channels](size_t f, uint32_t c) { return samples[f * channels + c]; },
            size_t(frames), mChannels, mWavChannel.data(), mType, mPending.data());
        return true;
    }

    void SeekStream(uint64_t iFrame) override
    {
        if (!mFile)
            OpenFile();
        // A seek may come before any decoding, so the walk is needed here too.
        if (const std::string problem = mSource.DecodeProblem(); !problem.empty())
            Fail(problem);
        if (op_pcm_seek(mFile, ogg_int64_t(iFrame)) != 0)
            Fail("can't seek to frame " + std::to_string(iFrame));
    }

public:
    // Opus predicts from earlier packets, so samples after a seek may differ slightly from those
    // of a straight decode.
    bool SeeksExactly() const override { return false; }
    bool LibraryOpen() const override { return mFile != nullptr; }

private:
    SampleType mType;
    TOggSource mSource;
    OggOpusFile* mFile = nullptr;
    // 0 until Info() is filled.
    uint32_t mChannels = 0;
    std::vector<uint32_t> mWavChannel;
    // Interleaved floats of one read, sized in OpenFile before any decoding.
    std::vector<float> mSamples;
};

} // namespace

std::unique_ptr<TDecoder> OpenOpus(const std::string& iPath, int iFd, uint64_t iSize,
                                   SampleType iType, TFileHead& iHead, OpenDepth iDepth)
{
    // The decoder gets its final place on the heap before Open, because opusfile keeps a pointer
    // to its mSource.
    auto decoder = std::make_unique<TOpusDecoder>(iPath, iFd, iSize, iType);
    decoder->Open(iHead, iDepth);
    return decoder;
}
