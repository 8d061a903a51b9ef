// The outputs as a game plays them and the songs as other tools write them:
// SDL_mixer (the game library, through SDL's disk audio driver, run by
// support/SdlMixerPlay.cpp) plays the tags outputs with their loops, and
// libsndfile writes looping songs and reads the WAV outputs back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/CliRun.h"
#include "support/Decoders.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "song/TWav.h"

namespace {

constexpr uint32_t kRate = 48000; // Opus's own rate: its loop tags count the song's frames
constexpr uint32_t kIntro = 24000, kEnd = 72000, kFrames = 86400;
constexpr uint32_t kBody = kEnd - kIntro;
// The device's buffer, in frames: what it plays before the music starts
// comes in whole buffers of silence.
constexpr uint32_t kDeviceFrames = 1024;

// Stereo 16-bit noise below about 10 kHz, which the lossy codecs keep
// close enough to the waveform for a sharp correlation; its first frame is
// not silent.
std::vector<int16_t> Noise(uint32_t iFrames)
{
    std::vector<int16_t> samples(size_t(iFrames) * 2);
    uint32_t state = 12345;
    int32_t last[2][3] = {};
    for (size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int32_t white = int32_t(state >> 16) % 4000;
        int32_t* history = last[i % 2];
        samples[i] = int16_t(white + history[0] + history[1] + history[2]);
        history[2] = history[1];
        history[1] = history[0];
        history[0] = white;
    }
    samples[0] = 1000;
    return samples;
}

Bytes AsBytes(const std::vector<int16_t>& iSamples)
{
    Bytes bytes;
    for (int16_t sample : iSamples)
        PutLe16(bytes, uint16_t(sample));
    return bytes;
}

class ClientsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPcm = Noise(kFrames);
        mSong = mDir.File("song.wav");
        WriteFile(mSong, Song(2, kRate, 16, AsBytes(mPcm), {{kIntro, kEnd}}));
        mOut = mDir.File("out");
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
    }

    // What SDL_mixer plays of iPath with Mix_PlayMusic(music, iLoops), up to
    // about iFrames frames, from the music's first frame on: the device's
    // silent buffers before it are left out.
    std::vector<int16_t> Played(const std::string& iPath, int iLoops, uint32_t iFrames)
    {
        // ctest says where it is; run by hand, it lies beside this program.
        const char* given = std::getenv("BRELVO_SDL_MIXER_PLAY");
        std::string player = given ? given : "";
        if (player.empty()) {
            char self[4096] = {};
            if (::readlink("/proc/self/exe", self, sizeof self - 1) > 0)
                player = std::string(self).substr(0, std::string(self).rfind('/')) +
                         "/sdl_mixer_play";
        }
        const std::string raw = iPath + ".played";
        EXPECT_EQ(RunProgram({player, iPath, raw, std::to_string(kRate), "2",
                              std::to_string(iLoops), std::to_string(iFrames)}),
                  0)
            << iPath;
        const Bytes bytes = ReadFile(raw);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        size_t first = 0;
        while (first < samples.size() && samples[first] == 0)
            ++first;
        const size_t lead = first / 2 / kDeviceFrames * kDeviceFrames * 2;
        return std::vector<int16_t>(samples.begin() + long(lead), samples.end());
    }

    // The song's left channel from iFrame, iCount frames.
    std::vector<double> Left(const std::vector<int16_t>& iSamples, size_t iFrame, size_t iCount)
    {
        std::vector<double> left;
        for (size_t f = iFrame; f < iFrame + iCount && 2 * f < iSamples.size(); ++f)
            left.push_back(iSamples[2 * f]);
        return left;
    }

    // The shift of the played frames from iAt that best matches the
    // reference's frames from iSongAt, within ±iRange; and how well (0 to 1).
    std::pair<int, double> Lag(const std::vector<int16_t>& iPlayed, size_t iAt,
                               const std::vector<int16_t>& iReference, size_t iSongAt, int iRange)
    {
        constexpr size_t kWindow = 2048;
        const std::vector<double> song = Left(iReference, iSongAt, kWindow);
        std::pair<int, double> best{0, -1};
        for (int lag = -iRange; lag <= iRange; ++lag) {
            const std::vector<double> played = Left(iPlayed, size_t(long(iAt) + lag), kWindow);
            if (played.size() != kWindow)
                continue;
            double dot = 0, a = 0, b = 0;
            for (size_t i = 0; i < kWindow; ++i) {
                dot += played[i] * song[i];
                a += played[i] * played[i];
                b += song[i] * song[i];
            }
            const double match = a > 0 ? dot / std::sqrt(a * b) : 0;
            if (match > best.second)
                best = {lag, match};
        }
        return best;
    }

    // Intro, then the body iTimes.
    std::vector<int16_t> IntroAndBodies(uint32_t iTimes) const
    {
        std::vector<int16_t> out(mPcm.begin(), mPcm.begin() + 2 * kIntro);
        for (uint32_t time = 0; time < iTimes; ++time)
            out.insert(out.end(), mPcm.begin() + 2 * kIntro, mPcm.begin() + 2 * kEnd);
        return out;
    }

    std::string Export(const char* iFormat)
    {
        CliRun run = Cli({"--format", iFormat, "--mode", "tags", "-o", mOut, mSong});
        EXPECT_EQ(run.status, 0) << run.err;
        return mOut + (std::string(iFormat) == "wav" ? "/song.wav"
                       : std::string(iFormat) == "vorbis"
                           ? "/song.ogg"
                           : "/song." + std::string(iFormat));
    }

    TempDir mDir;
    std::vector<int16_t> mPcm;
    std::string mSong, mOut;
};

TEST_F(ClientsTest, TheGameLibraryPlaysLosslessTagsExactly)
{
    const std::vector<int16_t> fourTimes = IntroAndBodies(4);
    for (const char* format : {"flac", "wav"}) {
        SCOPED_TRACE(format);
        const std::string file = Export(format);
        // Looped for ever: intro, then the body again and again, frame for frame.
        std::vector<int16_t> played = Played(file, -1, kIntro + 4 * kBody);
        ASSERT_GE(played.size(), fourTimes.size());
        const auto differ = std::mismatch(fourTimes.begin(), fourTimes.end(), played.begin());
        EXPECT_EQ(differ.first - fourTimes.begin(), long(fourTimes.size()))
            << "the first frame played otherwise: " << (differ.first - fourTimes.begin()) / 2;
    }
    // Three times through the loop, then nothing more.
    std::vector<int16_t> played = Played(mOut + "/song.flac", 3, 10 * kFrames);
    const std::vector<int16_t> threeTimes = IntroAndBodies(3);
    ASSERT_GE(played.size(), threeTimes.size());
    EXPECT_TRUE(std::equal(threeTimes.begin(), threeTimes.end(), played.begin()));
    EXPECT_TRUE(std::all_of(played.begin() + long(threeTimes.size()), played.end(),
                            [](int16_t iSample) { return iSample == 0; }));
}

TEST_F(ClientsTest, TheGameLibraryPlaysLossyTagsWithTheSeamsInPlace)
{
    // Against the file decoded once straight through (Debian's decoders):
    // around each seam the played frames are the body's last, then its
    // first, in place to the frame.
    for (const char* format : {"vorbis", "opus"}) {
        SCOPED_TRACE(format);
        const std::string file = Export(format);
        const Bytes decoded = ChunkOf(ReadFile(DecodeToWav(file, kRate)), "data");
        std::vector<int16_t> once(decoded.size() / 2);
        std::memcpy(once.data(), decoded.data(), once.size() * 2);
        ASSERT_EQ(once.size(), size_t(2) * kEnd) << "the file ends where its loop does";
        const std::vector<int16_t> played = Played(file, -1, kIntro + 4 * kBody);
        const auto start = Lag(played, 64, once, 64, 32);
        EXPECT_EQ(start.first, 0) << "the intro's start";
        EXPECT_GT(start.second, 0.99) << "the intro's start";
        for (uint32_t seam = 1; seam <= 3; ++seam) {
            const size_t at = kIntro + size_t(seam) * kBody;
            const auto before = Lag(played, at - 64 - 2048, once, kEnd - 64 - 2048, 32);
            const auto after = Lag(played, at + 64, once, kIntro + 64, 32);
            EXPECT_EQ(before.first, 0) << "seam " << seam;
            EXPECT_EQ(after.first, 0) << "seam " << seam;
            EXPECT_GT(before.second, 0.99) << "seam " << seam;
            EXPECT_GT(after.second, 0.99) << "seam " << seam;
        }
    }
}

// The largest left-channel step at the seams of the played intro and bodies,
// and the 99th percentile of the steps inside a body.
std::pair<int, int> SeamAndBodySteps(const std::vector<int16_t>& iPlayed, uint32_t iIntro,
                                     uint32_t iBody, uint32_t iTimes)
{
    int seam = 0;
    for (uint32_t time = 1; time < iTimes; ++time) {
        const size_t at = iIntro + size_t(time) * iBody;
        seam = std::max(seam, std::abs(iPlayed[2 * at] - iPlayed[2 * at - 2]));
    }
    std::vector<int> steps;
    for (size_t f = iIntro + 1; f < size_t(iIntro) + iBody; ++f)
        steps.push_back(std::abs(iPlayed[2 * f] - iPlayed[2 * f - 2]));
    std::sort(steps.begin(), steps.end());
    return {seam, steps[steps.size() * 99 / 100]};
}

TEST_F(ClientsTest, TheGameLibraryLoopsASmoothedSeamWithoutAClick)
{
    // A 200 Hz tone whose loop ends a quarter period off: its seam clicks.
    std::vector<int16_t> tone(size_t(kFrames) * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(9000 * std::sin(2 * M_PI * 200 * double(i / 2) / kRate)));
    const uint32_t end = kEnd - 60; // a quarter of the 240-frame period short
    WriteFile(mSong, Song(2, kRate, 16, AsBytes(tone), {{kIntro, end}}));
    const uint32_t body = end - kIntro;
    for (const char* crossfade : {"0", "20"}) {
        SCOPED_TRACE(std::string("--crossfade ") + crossfade);
        CliRun run = Cli({"--format", "flac", "--mode", "tags", "--crossfade", crossfade, "-o",
                          mOut, mSong});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<int16_t> played = Played(mOut + "/song.flac", -1, kIntro + 4 * body);
        ASSERT_GE(played.size(), size_t(2) * (kIntro + 4 * body));
        // Every pass carries the same body: the model's crossfade of its
        // last 960 frames into the 960 before the loop's start.
        std::vector<int16_t> expected(tone.begin(), tone.begin() + 2 * end);
        if (std::string(crossfade) == "20")
            for (uint32_t i = 0; i < 960; ++i)
                for (size_t c = 0; c < 2; ++c) {
                    const double w = double(i + 1) / 960;
                    const size_t at = 2 * size_t(end - 960 + i) + c;
                    const size_t before = 2 * size_t(kIntro - 960 + i) + c;
                    expected[at] = int16_t(std::lround((1 - w) * tone[at] + w * tone[before]));
                }
        for (uint32_t time = 0; time < 4; ++time)
            EXPECT_TRUE(std::equal(expected.begin() + 2 * kIntro, expected.end(),
                                   played.begin() + long(2 * (kIntro + size_t(time) * body))))
                << "pass " << time;
        const auto [seam, p99] = SeamAndBodySteps(played, kIntro, body, 4);
        if (std::string(crossfade) == "20")
            EXPECT_LE(seam, p99) << "a smooth seam";
        else
            EXPECT_GT(seam, 4 * p99) << "the seam clicks";
    }
}

struct SndfileCase {
    const char* mName;
    int mFormat;
    int mChannels;
};

const SndfileCase kSndfileCases[] = {
    {"8-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
    {"16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
    {"24-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
    {"32-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1},
    {"float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
    {"double mono", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
    {"extensible 16-bit, 6 channels", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6},
    {"extensible float stereo", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2},
};

// A song of iFrames frames of a ramp, written by libsndfile with one
// forward loop iStart..iEnd in its instrument chunk.
void WriteWithSndfile(const std::string& iPath, const SndfileCase& iCase, uint32_t iFrames,
                      uint32_t iStart, uint32_t iEnd)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = iCase.mChannels;
    info.format = iCase.mFormat;
    SNDFILE* file = sf_open(iPath.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = iStart;
    instrument.loops[0].end = iEnd;
    EXPECT_EQ(sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    std::vector<float> samples(size_t(iFrames) * size_t(iCase.mChannels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i % 200) / 250.0f - 0.4f;
    EXPECT_EQ(sf_writef_float(file, samples.data(), iFrames), sf_count_t(iFrames));
    sf_close(file);
}

// How libsndfile reads a file: its frames, its first loop (0, 0 without
// one) and its log.
struct SndfileReading {
    sf_count_t mFrames = -1;
    uint32_t mStart = 0, mEnd = 0;
    std::string mLog;
};

SndfileReading ReadWithSndfile(const std::string& iPath)
{
    SndfileReading reading;
    SF_INFO info{};
    SNDFILE* file = sf_open(iPath.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << iPath << ": " << sf_strerror(nullptr);
        return reading;
    }
    reading.mFrames = info.frames;
    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
        instrument.loop_count > 0) {
        reading.mStart = instrument.loops[0].start;
        reading.mEnd = instrument.loops[0].end;
    }
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    reading.mLog = log;
    sf_close(file);
    return reading;
}

TEST_F(ClientsTest, LoopsThatLibsndfileWritesAreReadAsItReadsThem)
{
    for (const SndfileCase& c : kSndfileCases) {
        SCOPED_TRACE(c.mName);
        const std::string path = mDir.File("sndfile.wav");
        WriteWithSndfile(path, c, 10000, 3000, 7000);
        const SndfileReading theirs = ReadWithSndfile(path);
        ASSERT_EQ(theirs.mStart, 3000u);
        ASSERT_EQ(theirs.mEnd, 7000u) << "libsndfile's loop as it reads it back";
        TWav wav;
        wav.Load(path, 0);
        ASSERT_TRUE(wav.IsLoop());
        EXPECT_EQ(wav.GetLoop(0).dwStart, theirs.mStart);
        EXPECT_EQ(wav.GetLoop(0).dwEnd, theirs.mEnd);
        EXPECT_EQ(wav.Frames(), uint64_t(theirs.mFrames));
    }
}

TEST_F(ClientsTest, LibsndfileReadsTheWavOutputsWithTheirLoopAndNoComplaint)
{
    for (const SndfileCase& c : kSndfileCases) {
        SCOPED_TRACE(c.mName);
        const std::string path = mDir.File("song.wav");
        WriteWithSndfile(path, c, 10000, 3000, 7000);
        const uint32_t end = 7000;
        for (const char* mode : {"tags", "out", "split"}) {
            SCOPED_TRACE(mode);
            CliRun run = Cli({"--mode", mode, "-l", "2", "-f", "0.1", "-o", mOut, path});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const SndfileReading tags = ReadWithSndfile(mOut + "/song.wav");
        // The last written: the plain export, intro + 2 bodies + 0.1 s fade.
        EXPECT_EQ(tags.mFrames, sf_count_t(3000 + 2 * (end - 3000) + 4410));
        EXPECT_EQ(tags.mStart, 0u) << "no loop in the plain export";
        for (const char* name : {"song.wav", "song-intro.wav", "song-loop.wav"})
            EXPECT_EQ(ReadWithSndfile(mOut + "/" + name).mLog.find("should"), std::string::npos)
                << name << ":\n"
                << ReadWithSndfile(mOut + "/" + name).mLog;
        ASSERT_EQ(Cli({"--mode", "tags", "-o", mOut, path}).status, 0);
        const SndfileReading looped = ReadWithSndfile(mOut + "/song.wav");
        EXPECT_EQ(looped.mFrames, sf_count_t(end));
        EXPECT_EQ(looped.mStart, 3000u);
        EXPECT_EQ(looped.mEnd, end) << "the loop ends where the file does";
        EXPECT_EQ(looped.mLog.find("should"), std::string::npos) << looped.mLog;
    }
}

} // namespace
