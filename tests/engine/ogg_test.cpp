// Ogg Vorbis and Opus outputs as libvorbisfile and opusfile read them: the
// channels in Vorbis order, and a serial number of its own for each stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opus/opusfile.h>
#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include "support/CliRun.h"
#include "support/OggPages.h"
#include "support/TestFiles.h"

namespace {

// The samples are kept one vector per channel. Their length can differ from mFrames, since one
// comes from decoding and the other from the file's positions; when ffmpeg decodes, mFrames is
// simply the number of samples read.
struct Decoded {
    int mLinks = 0;
    int64_t mFrames = 0; // of all links, as the file's granule positions say
    std::vector<std::vector<float>> mChannels;
};

// opusfile reads no mapping family 255: ffmpeg decodes those, as floats.
Decoded DecodeWithFfmpeg(const std::string& iPath)
{
    Decoded out;
    const Bytes file = ReadFile(iPath);
    // Reading byte 37 needs at least 38 bytes.
    if (file.size() < 38) {
        ADD_FAILURE() << "no OpusHead in " << iPath;
        return out;
    }
    // The Ogg page header takes 27 bytes and its one-entry segment table 1, so OpusHead starts at
    // byte 28; its channel count is 9 bytes further, at 37.
    const size_t channels = file[37]; // the first page's first packet, OpusHead
    out.mChannels.resize(channels);
    // The output is raw interleaved floats without a header, which is why the channel count had to
    // be read from the file first.
    FILE* pipe = ::popen(("ffmpeg -v error -i '" + iPath + "' -f f32le -").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "can't run ffmpeg";
        return out;
    }
    std::vector<float> frame(channels);
    // One read is one frame across the channels; a short read means the end of the stream.
    while (std::fread(frame.data(), sizeof(float), channels, pipe) == channels)
        for (size_t c = 0; c < channels; ++c)
            out.mChannels[c].push_back(frame[c]);
    // An ffmpeg that fails midway looks like a normal end to the loop above; its exit status tells
    // them apart.
    EXPECT_EQ(::pclose(pipe), 0) << iPath;
    out.mLinks = 1;
    out.mFrames = int64_t(out.mChannels.empty() ? 0 : out.mChannels[0].size());
    return out;
}

// A Vorbis or Opus file decoded whole, chained streams one after another.
Decoded Decode(const std::string& iPath)
{
    // The file ending picks the library. A file that can't be opened adds a failure and returns an
    // empty result, so callers check the channel count before indexing.
    Decoded out;
    if (iPath.size() > 4 && iPath.substr(iPath.size() - 4) == ".ogg") {
        OggVorbis_File file;
        if (ov_fopen(iPath.c_str(), &file) != 0) {
            ADD_FAILURE() << "libvorbisfile can't open " << iPath;
            return out;
        }
        out.mLinks = int(ov_streams(&file));
        out.mFrames = ov_pcm_total(&file, -1);
        // Taken from the current link, so chained streams are expected to have the same number of
        // channels.
        out.mChannels.resize(size_t(ov_info(&file, -1)->channels));
        float** pcm;
        int link;
        long got;
        // The sample pointers belong to libvorbisfile and hold only until the next read, so each
        // block is copied at once. The count is in frames per channel.
        while ((got = ov_read_float(&file, &pcm, 4096, &link)) > 0)
            for (size_t c = 0; c < out.mChannels.size(); ++c)
                out.mChannels[c].insert(out.mChannels[c].end(), pcm[c], pcm[c] + got);
        // Zero is the end of the file, a negative value an error; the loop stops on both.
        EXPECT_EQ(got, 0) << iPath;
        ov_clear(&file);
        return out;
    }
    int error = 0;
    OggOpusFile* file = op_open_file(iPath.c_str(), &error);
    // OP_EIMPL means the file uses a feature opusfile does not support, here the channel mapping.
    // It must be tested before the general failure below.
    if (!file && error == OP_EIMPL)
        return DecodeWithFfmpeg(iPath);
    if (!file) {
        ADD_FAILURE() << "opusfile can't open " << iPath << " (" << error << ")";
        return out;
    }
    out.mLinks = op_link_count(file);
    out.mFrames = op_pcm_total(file, -1);
    const size_t channels = size_t(op_channel_count(file, -1));
    out.mChannels.resize(channels);
    // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can last, so a whole decoded
    // packet fits.
    std::vector<float> buffer(5760 * channels);
    int got;
    // The size passed is in floats over all channels, but the result is in frames per channel;
    // hence the index i * channels + c.
    while ((got = op_read_float(file, buffer.data(), int(buffer.size()), nullptr)) > 0)
        for (size_t i = 0; i < size_t(got); ++i)
            for (size_t c = 0; c < channels; ++c)
                out.mChannels[c].push_back(buffer[i * channels + c]);
    EXPECT_EQ(got, 0) << iPath;
    op_free(file);
    return out;
}

// Of iCandidates, the frequency with the most power in iSamples (Goertzel).
double StrongestOf(const std::vector<float>& iSamples, size_t iFirst, size_t iCount,
                   const std::vector<double>& iCandidates, double iRate)
{
    // Starting below zero lets the first candidate win even in silence, where each power is 0. On
    // a tie the earlier candidate stays.
    double best = 0, bestPower = -1;
    for (double frequency : iCandidates) {
        // The recurrence below resonates at this one frequency, so each candidate costs a single
        // pass with two state values and no full transform.
        const double k = 2 * std::cos(2 * M_PI * frequency / iRate);
        double s1 = 0, s2 = 0;
        // A range that reaches past the decoded samples is cut short, not read beyond the end.
        for (size_t i = iFirst; i < iFirst + iCount && i < iSamples.size(); ++i) {
            const double s = iSamples[i] + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

class OggTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mOut = mDir.File("out");
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
    }

    // The name given here also decides what the encoded file in mOut is called.
    std::string AddSong(const std::string& iName, const Bytes& iFile)
    {
        const std::string path = mDir.File(iName);
        WriteFile(path, iFile);
        return path;
    }

    TempDir mDir;
    std::string mOut;
};

// Channel c of the song is a sine of 60 + 15 c Hz (the low tones an LFE
// channel keeps); each decoded channel must be the tone of the song's
// channel that Vorbis order puts there.
TEST_F(OggTest, ChannelsComeBackInVorbisOrder)
{
    // 48 kHz is also the rate Opus decodes to, so frame positions and tones need no conversion for
    // either format.
    constexpr uint32_t kRate = 48000, kFrames = 48000;
    struct Case {
        const char* mName;
        uint16_t mChannels;
        uint32_t mMask;                     // 0: a plain fmt chunk
        std::vector<uint32_t> mVorbisOrder; // the song's channel of each decoded one
    };
    // An entry k of the order names the song channel expected as decoded channel k. For 5.1, {0,
    // 2, 1, 4, 5, 3} means tones of 60, 90, 75, 120, 135 and 105 Hz: the centre moves to second
    // place and the LFE to the last.
    const std::vector<Case> cases = {
        {"mono", 1, 0, {0}},
        {"stereo", 2, 0, {0, 1}},
        {"3.0: L R C", 3, 0, {0, 2, 1}},
        {"quad", 4, 0, {0, 1, 2, 3}},
        {"5.0", 5, 0, {0, 2, 1, 3, 4}},
        {"5.1: L R C LFE BL BR", 6, 0, {0, 2, 1, 4, 5, 3}},
        {"6.1: L R C LFE BC SL SR", 7, 0, {0, 2, 1, 5, 6, 4, 3}},
        {"7.1: L R C LFE BL BR SL SR", 8, 0, {0, 2, 1, 6, 7, 4, 5, 3}},
        {"5.1 with side speakers (mask 0x60F)", 6, 0x60F, {0, 2, 1, 4, 5, 3}},
        {"5.1 by mask 0x3F", 6, 0x3F, {0, 2, 1, 4, 5, 3}},
        {"quad with side speakers (mask 0x603)", 4, 0x603, {0, 1, 2, 3}},
        {"5.0 masked L R BL BR C (0x37 read in bit order)", 5, 0x37, {0, 2, 1, 3, 4}},
        {"10 channels keep their order", 10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        std::vector<double> tones;
        for (uint16_t ch = 0; ch < c.mChannels; ++ch)
            tones.push_back(60.0 + 15.0 * ch);
        const Bytes pcm = Pcm16(kFrames, c.mChannels, [&](uint32_t f, int ch) {
            return 6000.0 * std::sin(2 * M_PI * tones[size_t(ch)] * f / kRate);
        });
        // A speaker mask exists only in the extensible form of the fmt chunk, so the plain form
        // tests the layout assumed from the channel count alone.
        const Bytes fmt = c.mMask != 0 ? ExtensibleFmtData(c.mChannels, kRate, 16, 1, 16, c.mMask)
                                       : FmtData(c.mChannels, kRate, 16);
        // Cases with equal channel counts share this name, so each writes its own song over the
        // previous one.
        const std::string song = AddSong("c" + std::to_string(c.mChannels) + ".wav",
                                         Riff({Chunk("fmt ", fmt), Chunk("data", pcm)}));
        for (const char* format : {"vorbis", "opus"}) {
            SCOPED_TRACE(format);
            const CliRun run = Cli({"--format", format, "-o", mOut, song});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string ext = std::string(format) == "vorbis" ? ".ogg" : ".opus";
            const std::string path = mOut + "/c" + std::to_string(c.mChannels) + ext;
            if (ext == ".opus") {
                // OpusHead fills the first page: its mapping family at byte 18.
                const Bytes file = ReadFile(path);
                // OpusHead is at least 19 bytes long when it starts at byte 28, and the mapping
                // family is its last fixed byte, at 46.
                ASSERT_GT(file.size(), 28u + 19u);
                EXPECT_EQ(std::string(file.begin() + 28, file.begin() + 36), "OpusHead");
                // Mapping family 1 defines an order for up to 8 channels; beyond that, 255 leaves
                // them without assigned speakers.
                EXPECT_EQ(file[28 + 18], c.mChannels <= 8 ? 1 : 255);
            }
            const Decoded decoded = Decode(path);
            // Stops before the loop below would index channels that were not decoded.
            ASSERT_EQ(decoded.mChannels.size(), c.mChannels);
            std::vector<double> heard, expected;
            for (size_t k = 0; k < c.mChannels; ++k) {
                // Listens to the middle half second, frames 12000 to 36000, away from the
                // encoder's start and end. In that time tones 15 Hz apart differ by 7.5 cycles,
                // enough to tell them apart.
                heard.push_back(
                    StrongestOf(decoded.mChannels[k], kFrames / 4, kFrames / 2, tones, kRate));
                expected.push_back(tones[c.mVorbisOrder[k]]);
            }
            // Comparing whole lists shows the complete order heard when a channel is misplaced.
            EXPECT_EQ(heard, expected);
        }
    }
}

// Encodes the same songs twice and expects equal files apart from the serial numbers and the
// checksums that depend on them.
TEST_F(OggTest, EachStreamHasASerialOfItsOwnAndOutputsDifferOnlyThere)
{
    const Bytes pcm = Pcm16(30000, 2, [](uint32_t f, int c) {
        return 8000.0 * std::sin(0.01 * f * (c + 1)) + double(f % 97) * 20;
    });
    // With a loop, split mode gives a-intro and a-loop; b has no loop and stays one file.
    const std::string a = AddSong("a.wav", Song(2, 44100, 16, pcm, {{8000, 25000}}));
    const std::string b = AddSong("b.wav", Song(2, 44100, 16, pcm));
    for (const char* format : {"vorbis", "opus"}) {
        SCOPED_TRACE(format);
        const std::string ext = std::string(format) == "vorbis" ? ".ogg" : ".opus";
        std::vector<std::string> folders;
        // Each run gets its own folder, so the first run's files are still there to compare with.
        for (const char* run : {"1", "2"}) {
            folders.push_back(mDir.File(std::string(format) + run));
            ASSERT_EQ(::mkdir(folders.back().c_str(), 0777), 0);
            // Side by side, and a split: four streams in one process.
            const CliRun done =
                Cli({"-j", "2", "--format", format, "--mode", "split", "-o", folders.back(), a, b});
            ASSERT_EQ(done.status, 0) << done.err;
        }
        std::set<uint32_t> serials;
        size_t streams = 0;
        for (const std::string name : {"a-intro", "a-loop", "b"}) {
            const Bytes first = ReadFile(folders[0] + "/" + name + ext);
            const Bytes second = ReadFile(folders[1] + "/" + name + ext);
            // Different serials alone must make the files differ; the next check blanks serial and
            // checksum and expects nothing else to.
            EXPECT_NE(first, second) << name;
            EXPECT_EQ(OggLessSerialAndCrc(first), OggLessSerialAndCrc(second)) << name;
            for (const Bytes* file : {&first, &second}) {
                const std::set<uint32_t> own = OggSerials(*file);
                EXPECT_EQ(own.size(), 1u) << name;
                serials.insert(own.begin(), own.end());
                ++streams;
            }
        }
        // Three files from two runs are six streams. A set drops duplicates, so it reaches six
        // only if no serial was repeated, within a run or between runs.
        EXPECT_EQ(serials.size(), streams);

        // Two files joined are one chained file of both streams.
        Bytes joined = ReadFile(folders[0] + "/a-intro" + ext);
        // Ogg allows streams to be chained by plain concatenation, provided their serials differ;
        // a shared serial would blur where the second begins.
        Append(joined, ReadFile(folders[0] + "/b" + ext));
        WriteFile(mDir.File("joined" + ext), joined);
        const Decoded both = Decode(mDir.File("joined" + ext));
        EXPECT_EQ(both.mLinks, 2);
        // The length of the chain must be the sum of its parts, so neither stream loses frames at
        // the joint.
        EXPECT_EQ(both.mFrames, Decode(folders[0] + "/a-intro" + ext).mFrames +
                                    Decode(folders[0] + "/b" + ext).mFrames);
        // libvorbisfile 1.3.7 reads only the last link of a chain from its start.
        if (ext == ".opus") {
            // Makes sure a first channel exists before its samples are counted.
            ASSERT_EQ(both.mChannels.size(), 2u);
            EXPECT_EQ(int64_t(both.mChannels[0].size()), both.mFrames);
        }
    }
}

} // namespace
