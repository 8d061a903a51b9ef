// Ogg Vorbis through libvorbisfile: float samples in Vorbis order, put into
// WAV order at the chosen width (16 bits as ov_read rounds and clamps them).
// A plain file opens from its headers, first audio page and last page, as
// vorbisfile would count it; vorbisfile opens it at the first read.
#include <vorbis/vorbisfile.h>

#include <cstring>

#include "common/LittleEndian.h"
#include "decode/Decoders.h"
#include "decode/OggPages.h"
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

constexpr uint64_t kNoGranule = ~uint64_t(0);

// The bits of a Vorbis packet from bit iPos on, the first bit lowest.
uint32_t PacketBits(const uint8_t* iData, uint64_t iPos, int iCount)
{
    uint32_t value = 0;
    for (int i = 0; i < iCount; ++i, ++iPos)
        value |= uint32_t(iData[iPos >> 3] >> (iPos & 7) & 1) << i;
    return value;
}

// The block flags of the modes a setup packet may hold, read back from its
// end: the framing bit, then modes of 41 bits (block flag, window and
// transform types of 16 zero bits, a mapping below 64) and the 6-bit mode
// count before them. Each count that fits is a reading; without parsing the
// codebooks before them, more than one may fit.
std::vector<std::vector<bool>> ModeReadings(const std::vector<uint8_t>& iSetup)
{
    std::vector<std::vector<bool>> readings;
    if (iSetup.size() < 8 || iSetup.back() == 0)
        return readings;
    const uint64_t framing = (iSetup.size() - 1) * 8 + uint64_t(31 - __builtin_clz(iSetup.back()));
    // The packet's type and "vorbis" come first.
    constexpr uint64_t kFirstBit = 7 * 8;
    for (uint64_t modes = 1; modes <= 64 && framing >= 41 * modes + 6 + kFirstBit; ++modes) {
        const uint64_t mode = framing - 41 * modes;
        if (PacketBits(iSetup.data(), mode + 1, 16) != 0 ||
            PacketBits(iSetup.data(), mode + 17, 16) != 0 ||
            PacketBits(iSetup.data(), mode + 33, 8) > 63)
            break;
        if (PacketBits(iSetup.data(), mode - 6, 6) != modes - 1)
            continue;
        std::vector<bool> flags(modes);
        for (uint64_t i = 0; i < modes; ++i)
            flags[i] = PacketBits(iSetup.data(), framing - 41 * (modes - i), 1) != 0;
        readings.push_back(std::move(flags));
    }
    return readings;
}

// The bits vorbis_packet_blocksize reads for a mode among iModes.
int ModeBits(size_t iModes)
{
    int bits = 0;
    for (size_t v = iModes - 1; v; v >>= 1)
        ++bits;
    return bits;
}

class TVorbisDecoder : public TDecoder {
public:
    TVorbisDecoder(const std::string& iPath, int iFd, uint64_t iSize, SampleType iType)
        : TDecoder(iPath, CodedKind::Vorbis, iFd, iSize), mType(iType)
    {
        mSource.mFd = iFd;
        mSource.mSize = iSize;
    }
    ~TVorbisDecoder() override
    {
        if (mOpen)
            ov_clear(&mFile);
    }

    bool LibraryOpen() const override { return mOpen; }

    void Open(TFileHead& iHead, OpenDepth iDepth)
    {
        if (iDepth == OpenDepth::Full || !OpenHeaders(iHead))
            OpenFile();
    }

private:
    // Fills Info() as vorbisfile would, for a plain file: one stream, its
    // headers on pages of their own, the first audio page's packets read
    // by the modes of the setup header, the length from the last page's
    // granule. False for anything else, left to vorbisfile.
    bool OpenHeaders(TFileHead& head)
    {
        OggPageHead last;
        if (const std::string problem = OggEndProblem(mFd, mSize, &last); !problem.empty())
            Fail(problem);
        std::vector<std::vector<uint8_t>> headers;
        std::vector<uint8_t> packet;
        OggPageHead page;
        const uint8_t* body = nullptr;
        uint64_t pos = 0;
        for (uint32_t index = 0; headers.size() < 3; ++index) {
            if (!ReadOggPage(head, pos, page, body) || page.mSequence != index ||
                (index == 0) != ((page.mFlags & 2) != 0) || (page.mFlags & 4) ||
                page.mSerial != last.mSerial || ((page.mFlags & 1) != 0) != !packet.empty())
                return false;
            for (size_t i = 0; i < page.mSegments; ++i) {
                // The setup header ends its page: what follows it would be
                // counted as vorbisfile counts the next page's packets.
                if (headers.size() == 3)
                    return false;
                packet.insert(packet.end(), body, body + page.mLacing[i]);
                body += page.mLacing[i];
                if (page.mLacing[i] < 255) {
                    headers.push_back(std::move(packet));
                    packet.clear();
                }
            }
            if (index == 0 && (headers.size() != 1 || !packet.empty()))
                return false;
            pos += page.Bytes();
        }
        const std::vector<uint8_t>& id = headers[0];
        if (id.size() < 30 || std::memcmp(id.data(), "\x01vorbis", 7) != 0 || Le32(id.data() + 7) != 0 ||
            !(id[29] & 1))
            return false;
        const uint32_t channels = id[11];
        const uint32_t rate = Le32(id.data() + 12);
        const uint32_t small = 1u << (id[28] & 15), large = 1u << (id[28] >> 4);
        if (channels < 1 || rate < 1 || rate > uint32_t(INT32_MAX) || small < 64 || large < small ||
            large > 8192)
            return false;
        TagList tags;
        size_t end = 0;
        const std::vector<uint8_t>& comments = headers[1];
        if (comments.size() < 7 || std::memcmp(comments.data(), "\x03vorbis", 7) != 0 ||
            !ReadCommentList(comments.data() + 7, comments.size() - 7, tags, &end) ||
            end + 7 >= comments.size() || !(comments[end + 7] & 1))
            return false;
        const std::vector<uint8_t>& setup = headers[2];
        if (setup.size() < 7 || std::memcmp(setup.data(), "\x05vorbis", 7) != 0)
            return false;
        const std::vector<std::vector<bool>> readings = ModeReadings(setup);
        if (readings.empty())
            return false;
        // The first audio page with a granule, counted as vorbisfile's
        // _initial_pcmoffset does under each reading of the modes.
        std::vector<int64_t> counted(readings.size(), 0), lastBlock(readings.size(), -1);
        bool started = false; // a packet in progress
        uint8_t first = 0;
        for (uint32_t index = uint32_t(page.mSequence + 1);; ++index) {
            if (!ReadOggPage(head, pos, page, body) || page.mSequence != index || (page.mFlags & 2) ||
                page.mSerial != last.mSerial || ((page.mFlags & 1) != 0) != started)
                return false;
            for (size_t i = 0; i < page.mSegments; ++i) {
                if (!started && page.mLacing[i] > 0)
                    first = body[0];
                const bool empty = !started && page.mLacing[i] == 0;
                started = page.mLacing[i] == 255;
                body += page.mLacing[i];
                // An empty packet, or one that is not audio, has no block.
                if (started || empty || (first & 1))
                    continue;
                for (size_t r = 0; r < readings.size(); ++r) {
                    const size_t mode = size_t(first >> 1) & ((1u << ModeBits(readings[r].size())) - 1);
                    if (mode >= readings[r].size())
                        continue;
                    const int64_t block = readings[r][mode] ? large : small;
                    if (lastBlock[r] != -1)
                        counted[r] += (lastBlock[r] + block) >> 2;
                    lastBlock[r] = block;
                }
            }
            if (page.mGranule != kNoGranule)
                break;
            pos += page.Bytes();
        }
        if (page.mGranule > uint64_t(INT64_MAX) || last.mGranule > uint64_t(INT64_MAX))
            return false;
        const int64_t offset = std::max<int64_t>(0, int64_t(page.mGranule) - counted[0]);
        for (int64_t other : counted)
            if (std::max<int64_t>(0, int64_t(page.mGranule) - other) != offset)
                return false;
        mChannels = channels;
        mWavChannel = VorbisChannelOrder(mChannels, 0);
        SetLossyFormat(mChannels, rate, mType);
        mInfo.mFrames = uint64_t(std::max<int64_t>(0, int64_t(last.mGranule) - offset));
        SetLoop(tags);
        return true;
    }

    // Opens the file in vorbisfile; once the headers filled Info(),
    // vorbisfile must agree with them.
    void OpenFile()
    {
        const bool known = mChannels != 0;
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
        if (known) {
            if (uint32_t(info->channels) != mChannels ||
                uint32_t(info->rate) != mInfo.mFormat.nSamplesPerSec ||
                uint64_t(frames) != mInfo.mFrames)
                Fail("its headers and vorbisfile disagree");
            return;
        }
        mChannels = uint32_t(info->channels);
        mWavChannel = VorbisChannelOrder(mChannels, 0);
        SetLossyFormat(mChannels, uint32_t(info->rate), mType);
        mInfo.mFrames = uint64_t(frames);
        TagList tags;
        const vorbis_comment* comments = ov_comment(&mFile, 0);
        for (int i = 0; comments && i < comments->comments; ++i)
            if (auto tag = SplitComment(comments->user_comments[i],
                                        size_t(comments->comment_lengths[i])))
                tags.push_back(std::move(*tag));
        SetLoop(tags);
    }

    bool DecodeMore() override
    {
        if (!mOpen)
            OpenFile();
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
                       mChannels, mWavChannel.data(), mType, mPending.data());
        return true;
    }

    void SeekStream(uint64_t iFrame) override
    {
        if (!mOpen)
            OpenFile();
        if (const std::string problem = mSource.DecodeProblem(); !problem.empty())
            Fail(problem);
        if (ov_pcm_seek(&mFile, ogg_int64_t(iFrame)) != 0)
            Fail("can't seek to frame " + std::to_string(iFrame));
    }

    SampleType mType;
    TOggSource mSource;
    OggVorbis_File mFile{};
    bool mOpen = false;
    uint32_t mChannels = 0;
    std::vector<uint32_t> mWavChannel;
};

} // namespace

std::unique_ptr<TDecoder> OpenVorbis(const std::string& iPath, int iFd, uint64_t iSize,
                                     SampleType iType, TFileHead& iHead, OpenDepth iDepth)
{
    auto decoder = std::make_unique<TVorbisDecoder>(iPath, iFd, iSize, iType);
    decoder->Open(iHead, iDepth);
    return decoder;
}
