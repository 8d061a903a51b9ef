// The wave-out layer's play position, over ALSA's null PCM (which takes
// every frame at once, so the position ends at exactly what was queued).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "playback/WaveOut.h"

namespace {

// Only guards against a hang; no result depends on it.
constexpr auto kHangGuard = std::chrono::seconds(60);

uint64_t Position(HWAVEOUT iHandle)
{
    uint64_t frames = ~0ull;
    EXPECT_EQ(waveOutGetPosition(iHandle, &frames), 0u);
    return frames;
}

// Watches the position until it reaches iFrames, checking on the way that it
// never goes back nor beyond.
void FollowTo(HWAVEOUT iHandle, uint64_t iFrames)
{
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    uint64_t last = 0;
    for (;;) {
        const uint64_t now = Position(iHandle);
        ASSERT_GE(now, last);
        ASSERT_LE(now, iFrames);
        last = now;
        if (now == iFrames)
            return;
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "stuck at " << now;
        std::this_thread::yield();
    }
}

class WavePositionTest : public ::testing::Test {
protected:
    void SetUp() override { waveOutSetPcmOpener(OpenNullPcm); }
    void TearDown() override
    {
        if (mHandle)
            waveOutClose(mHandle);
        waveOutSetPcmOpener(nullptr);
    }

    void Open()
    {
        WAVEFORMATEX format{};
        format.wFormatTag = 1;
        format.nChannels = 2;
        format.nSamplesPerSec = 8000;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        ASSERT_EQ(waveOutOpen(&mHandle, format), 0u);
    }

    void Queue(WAVEHDR& ioHeader, size_t iFrom, uint32_t iFrames, uint32_t iLoops)
    {
        ioHeader = WAVEHDR{};
        ioHeader.lpData = mPcm.data() + iFrom * 4;
        ioHeader.dwBufferLength = iFrames * 4;
        ioHeader.dwLoops = iLoops;
        ioHeader.dwFlags = iLoops == 1 ? 0 : WHDR_BEGINLOOP | WHDR_ENDLOOP;
        ASSERT_EQ(waveOutPrepareHeader(mHandle, &ioHeader), 0u);
        ASSERT_EQ(waveOutWrite(mHandle, &ioHeader), 0u);
    }

    Bytes mPcm = Pattern(4 * 1000);
    HWAVEOUT mHandle = nullptr;
    WAVEHDR mIntro{};
    WAVEHDR mLoop{};
};

TEST_F(WavePositionTest, CountsTheIntroAndEveryLoopPass)
{
    Open();
    EXPECT_EQ(Position(mHandle), 0u) << "nothing queued yet";
    Queue(mIntro, 0, 300, 1);
    Queue(mLoop, 300, 200, 3);
    FollowTo(mHandle, 300 + 3 * 200);

    waveOutReset(mHandle);
    EXPECT_EQ(Position(mHandle), 0u) << "a reset starts the count again";
    waveOutUnprepareHeader(mHandle, &mIntro);
    waveOutUnprepareHeader(mHandle, &mLoop);
    Queue(mIntro, 0, 500, 1);
    FollowTo(mHandle, 500);
}

TEST_F(WavePositionTest, RefusesMissingArguments)
{
    uint64_t frames = 0;
    EXPECT_NE(waveOutGetPosition(nullptr, &frames), 0u);
    Open();
    EXPECT_NE(waveOutGetPosition(mHandle, nullptr), 0u);
}

} // namespace
