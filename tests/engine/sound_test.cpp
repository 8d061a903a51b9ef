// Test playback through a real sound server (tools/with-sound-server.sh): the
// engine plays to ALSA's default device, which is the server's null sink, and
// the test records the sink's monitor. Times are taken from the recording,
// on the sink's own clock (see TMonitorRecording::TimeOfFrame).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "playback/SongPlayer.h"
#include "support/SoundServer.h"
#include "support/GameMusicFiles.h"
#include "support/TestFiles.h"
#include "song/TWav.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sanitizers slow every thread several times over; their builds check what
// was played but not how quickly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

constexpr uint32_t kFrameBytes = kSinkFrameBytes;

Bytes Frames(const Bytes& iPcm, size_t iFrom, size_t iCount)
{
    return Bytes(iPcm.begin() + long(iFrom * kFrameBytes),
                 iPcm.begin() + long((iFrom + iCount) * kFrameBytes));
}

double Milliseconds(Clock::duration iDuration)
{
    return std::chrono::duration<double, std::milli>(iDuration).count();
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = SoundServerMissing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        mSink = std::make_unique<TTestSink>();
        mRecording = std::make_unique<TMonitorRecording>(*mSink);
    }

    std::string WriteSong(const Bytes& iPcm,
                          const std::vector<std::pair<uint32_t, uint32_t>>& iLoops)
    {
        const std::string path = mDir.File("song" + std::to_string(mSongs++) + ".wav");
        WriteFile(path, Song(2, kSinkRate, 16, iPcm, iLoops));
        return path;
    }

    // Plays the song and waits until its last frame would have been
    // recorded, and a quarter of a second more.
    Bytes PlayToEnd(const std::string& iSong, int32_t iLoopNum, size_t iExpectedFrames)
    {
        TWav wav;
        wav.Load(iSong, 0);
        TSongPlayer player;
        const size_t before = mRecording->RecordedFrames();
        player.Play(wav, iLoopNum);
        const auto wanted = before + iExpectedFrames + kSinkRate / 4;
        EXPECT_TRUE(mRecording->WaitForFrames(wanted, 60s)) << "the recording stalled";
        player.Stop();
        mRecording->Finish();
        return mRecording->Recorded();
    }

    TempDir mDir;
    int mSongs = 0;
    std::unique_ptr<TTestSink> mSink;
    std::unique_ptr<TMonitorRecording> mRecording;
};

// After its leading silence the recording holds exactly the intro and the
// loop body repeated, then silence: no gap, no frame repeated or lost.
void ExpectPlayedExactly(const Bytes& iRecording, const Bytes& iExpected)
{
    ASSERT_FALSE(iExpected.empty());
    const size_t onset = FirstSoundingFrame(iRecording);
    const size_t frames = iExpected.size() / kFrameBytes;
    ASSERT_LT(onset, iRecording.size() / kFrameBytes) << "nothing sounded";
    ASSERT_GE(iRecording.size() / kFrameBytes, onset + frames) << "the recording is short";
    const Bytes played(iRecording.begin() + long(onset * kFrameBytes),
                       iRecording.begin() + long((onset + frames) * kFrameBytes));
    if (played != iExpected) {
        size_t frame = 0;
        while (std::equal(played.begin() + long(frame * kFrameBytes),
                          played.begin() + long((frame + 1) * kFrameBytes),
                          iExpected.begin() + long(frame * kFrameBytes)))
            ++frame;
        ADD_FAILURE() << "the sound differs from frame " << frame << " of " << frames;
        return;
    }
    EXPECT_EQ(EndOfSound(iRecording), onset + frames) << "sound after the last frame";
}

TEST_F(SoundTest, PlaysIntroAndLoopBodyGaplessly)
{
    struct Case {
        const char* mName;
        uint32_t mFrames;
        std::vector<std::pair<uint32_t, uint32_t>> mLoops;
        int32_t mLoopNum;
    };
    // Loop bodies longer and shorter than the device's period and buffer.
    const std::vector<Case> cases = {
        {"intro and body, 3 loops", 40000, {{13000, 24000}}, 3},
        {"body from the first frame, 2 loops", 40000, {{0, 15000}}, 2},
        {"body of 1000 frames, 25 loops", 9000, {{4000, 5000}}, 25},
        {"no loop", 30000, {}, 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        if (!mRecording)
            mRecording = std::make_unique<TMonitorRecording>(*mSink);
        const Bytes pcm = Pattern(test.mFrames * kFrameBytes, 11 + uint32_t(mSongs));
        Bytes expected = pcm;
        if (!test.mLoops.empty()) {
            const auto [start, end] = test.mLoops.front();
            expected = Frames(pcm, 0, start);
            for (int32_t i = 0; i < test.mLoopNum; ++i)
                Append(expected, Frames(pcm, start, end - start));
        }
        const std::string song = WriteSong(pcm, test.mLoops);
        ExpectPlayedExactly(PlayToEnd(song, test.mLoopNum, expected.size() / kFrameBytes),
                            expected);
        mRecording.reset();
    }
}

// A module's song sounds as its intro and the loop body its restart gives,
// repeated, as the render made them.
TEST_F(SoundTest, ModuleSongPlaysWithTheLoopItsRestartGives)
{
    std::vector<ModulePattern> patterns(3);
    patterns[0].mSpeed = 1;
    patterns[1].mPeriod = 381;
    patterns[2].mPeriod = 339;
    patterns[2].mLastRowEffect = {{0xB, 1}};
    const std::string module = mDir.File("tune.mod");
    WriteFile(module, MakeMod({0, 1, 2}, patterns));
    TWav wav;
    wav.Load(module, 0);
    ASSERT_TRUE(wav.IsLoop());
    // 64 rows of one tick (882 frames) a pattern; the loop from the second.
    ASSERT_EQ(wav.GetLoop(0).dwStart, 64u * 882);
    ASSERT_EQ(wav.GetLoop(0).dwEnd, 3u * 64 * 882);
    const Bytes pcm(wav.PcmInMemory(), wav.PcmInMemory() + wav.DataBytes());
    Bytes expected = Frames(pcm, 0, 64 * 882);
    for (int i = 0; i < 2; ++i)
        Append(expected, Frames(pcm, 64 * 882, 2 * 64 * 882));
    mRecording = std::make_unique<TMonitorRecording>(*mSink);
    ExpectPlayedExactly(PlayToEnd(module, 2, expected.size() / kFrameBytes), expected);
}

// Stop at a few points of a playback; the sound must end within 50 ms of
// the call on the sink's clock. Measured on this machine: about 5 ms.
TEST_F(SoundTest, StopSilencesTheSoundAtOnce)
{
    constexpr double kStopMilliseconds = 50;
    const Bytes pcm = Pattern(44100 * kFrameBytes, 5);
    const std::string song = WriteSong(pcm, {{10000, 40000}});
    Bytes sequence = Frames(pcm, 0, 10000);
    for (int i = 0; i < 9; ++i)
        Append(sequence, Frames(pcm, 10000, 30000));
    TWav wav;
    wav.Load(song, 0);
    TSongPlayer player;
    for (const auto playing : {300ms, 650ms, 1100ms}) {
        SCOPED_TRACE(std::to_string(playing.count()) + " ms into the song");
        if (!mRecording)
            mRecording = std::make_unique<TMonitorRecording>(*mSink);
        player.Play(wav, 9);
        std::this_thread::sleep_for(playing);
        const Clock::time_point called = Clock::now();
        player.Stop();
        const Clock::time_point returned = Clock::now();
        std::this_thread::sleep_for(300ms);
        mRecording->Finish();
        const Bytes recording = mRecording->Recorded();
        const size_t onset = FirstSoundingFrame(recording);
        const size_t end = EndOfSound(recording);
        ASSERT_LT(onset, end) << "nothing sounded";
        // What sounded is the playback's start, cut off.
        const Bytes played(recording.begin() + long(onset * kFrameBytes),
                           recording.begin() + long(end * kFrameBytes));
        ASSERT_TRUE(played == Frames(sequence, 0, end - onset))
            << "the song did not sound as it is";
        const double late = Milliseconds(mRecording->TimeOfFrame(end) - called);
        std::printf("sound ended %.1f ms after Stop was called\n", late);
        if (kTimed) {
            EXPECT_LE(late, kStopMilliseconds) << "sound went on after Stop";
            EXPECT_LE(Milliseconds(returned - called), kStopMilliseconds) << "Stop was slow";
        }
        mRecording.reset();
    }
}

// A thread spinning on every core, at the priority the program runs at.
class CpuHogs {
public:
    CpuHogs()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            mThreads.emplace_back([this] {
                uint64_t spins = 0;
                while (!mStop.load(std::memory_order_relaxed))
                    ++spins;
                mSpins += spins;
            });
    }
    ~CpuHogs() { Stop(); }
    uint64_t Stop()
    {
        mStop = true;
        for (std::thread& thread : mThreads)
            if (thread.joinable())
                thread.join();
        return mSpins;
    }

private:
    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mSpins{0};
    std::vector<std::thread> mThreads;
};

// An underrun shows as silence or a jump inside the recording.
TEST_F(SoundTest, NoUnderrunWithEveryCoreBusy)
{
    if (!kTimed)
        GTEST_SKIP() << "timing is not checked under sanitizers";
    const Bytes pcm = Pattern(66150 * kFrameBytes, 9);
    const std::string song = WriteSong(pcm, {{22050, 66150}});
    Bytes expected = Frames(pcm, 0, 22050);
    for (int i = 0; i < 4; ++i)
        Append(expected, Frames(pcm, 22050, 44100));
    CpuHogs hogs;
    const Bytes recording = PlayToEnd(song, 4, expected.size() / kFrameBytes);
    EXPECT_GT(hogs.Stop(), 0u);
    ExpectPlayedExactly(recording, expected);
}

} // namespace
