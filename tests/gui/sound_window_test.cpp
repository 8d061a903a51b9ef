// The main window's test playback through a real sound server
// (tools/with-sound-server.sh), recorded from the sink's monitor: the play
// marker against what is heard, and quick navigation against two streams.
#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "WindowTest.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "jobs/ProgressDialog.h"
#include "support/SoundServer.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"
#include "ui/WaveView.h"

// Fontconfig keeps the configuration it parses on first use until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

constexpr uint32_t kFrameBytes = kSinkFrameBytes;

class SoundWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        const std::string missing = SoundServerMissing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        WindowTest::SetUp();
        // Played through the sound server, and no message box is expected.
        waveOutSetPcmOpener(nullptr);
        ShowMessage = [](QWidget*, const std::string& iText, const std::string& iTitle) {
            ADD_FAILURE() << iTitle << ": " << iText;
        };
        mSink = std::make_unique<TTestSink>();
        mRecording = std::make_unique<TMonitorRecording>(*mSink);
        Window().show();
    }

    // A song of 16-bit stereo noise at the sink's rate, without a loop.
    Bytes AddSong(uint32_t iFrames)
    {
        const Bytes pcm = Pattern(iFrames * kFrameBytes, 21 + uint32_t(mSongs.size()));
        const std::string name = "song" + std::to_string(mSongs.size()) + ".wav";
        WriteFile(mDir.File(name), Song(2, kSinkRate, 16, pcm));
        PlayerWindow->AddSong(mDir.File(name), name, 0);
        mSongs.push_back(pcm);
        return pcm;
    }

    std::vector<Bytes> mSongs;
    std::unique_ptr<TTestSink> mSink;
    std::unique_ptr<TMonitorRecording> mRecording;
};

// The frame that sounds at iTime, counted from the song's first frame.
double HeardFrame(TMonitorRecording& ioRecording, size_t iOnset, Clock::time_point iTime)
{
    return ioRecording.FrameAt(iTime) - double(iOnset);
}

// The column of the view's image drawn in the play line's colour; -1 when
// there is none.
int MarkerColumn(WaveView& iView)
{
    const QImage image = iView.grab().toImage();
    const QRect wave = iView.WaveRect();
    const int row = wave.top() + 1;
    for (int x = wave.left(); x <= wave.right(); ++x)
        if (image.pixelColor(x, row) == WaveView::kPlayLineColor)
            return x;
    return -1;
}

// Looked at every few milliseconds for two seconds, the marker the view
// shows is within 30 ms of the frame the sink plays at that moment. The view
// looks at the position every 10 ms, so on this machine the marker trails by
// 1 to 15 ms. A loaded machine may hold the event loop up now and then: one
// look in twenty may be further off, but none by more than 100 ms.
TEST_F(SoundWindowTest, PlayMarkerShowsWhatIsHeard)
{
    constexpr double kToleranceMilliseconds = 30;
    constexpr double kHeldUpMilliseconds = 100;
    const uint32_t frames = 3 * kSinkRate;
    AddSong(frames);
    PlayerWindow->SongList->item(0)->setSelected(true);
    WaveView& view = *PlayerWindow->WaveView1;

    struct Look {
        Clock::time_point mTime;
        int64_t mShown;
        int mColumn;
    };
    std::vector<Look> looks;
    std::mt19937 random(7);
    PlayerWindow->PlayButtonClick();
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        // The view's timer runs in the event loop, as it does in the program.
        QTest::qWait(int(random() % 20) + 3);
        const Clock::time_point now = Clock::now();
        looks.push_back({now, view.PlayFrame(), -1});
        if (looks.size() % 10 == 0)
            looks.back().mColumn = MarkerColumn(view);
    }
    PlayerWindow->StopButtonClick();
    QTest::qWait(200);
    mRecording->Finish();
    const Bytes recording = mRecording->Recorded();
    const size_t onset = FirstSoundingFrame(recording);
    ASSERT_LT(onset, recording.size() / kFrameBytes) << "nothing sounded";

    double worst = 0;
    size_t judged = 0, late = 0;
    for (const Look& look : looks) {
        const double heard = HeardFrame(*mRecording, onset, look.mTime);
        if (heard < kSinkRate / 10)
            continue; // the start, before the device has taken a whole buffer
        ASSERT_GE(look.mShown, 0) << "the marker is gone while the song sounds";
        const double off = std::abs(double(look.mShown) - heard) * 1000 / kSinkRate;
        worst = std::max(worst, off);
        ++judged;
        if (off > kToleranceMilliseconds)
            ++late;
        if (kTimed) {
            EXPECT_LE(off, kHeldUpMilliseconds)
                << "the marker shows frame " << look.mShown << ", the sink plays " << heard;
        }
        if (look.mColumn >= 0) {
            EXPECT_EQ(look.mColumn, view.FrameX(uint64_t(look.mShown)))
                << "the marker is drawn elsewhere";
        }
    }
    ASSERT_GT(judged, 50u);
    if (kTimed) {
        EXPECT_LE(late * 20, judged) << late << " of " << judged << " looks more than "
                                     << kToleranceMilliseconds << " ms off";
    }
    std::printf("%zu looks, %zu more than 30 ms off, the worst %.1f ms\n", judged, late, worst);
}

// A recording in which every sounding frame continues one song from its
// start: a frame that two streams sounded together fits none.
void ExpectOneStreamAtATime(const Bytes& iRecording, const std::vector<Bytes>& iSongs,
                            size_t& oRuns, size_t& oLastSong)
{
    auto frame = [](const Bytes& iBytes, size_t iFrame) {
        return Bytes(iBytes.begin() + long(iFrame * kFrameBytes),
                     iBytes.begin() + long((iFrame + 1) * kFrameBytes));
    };
    auto songStartingWith = [&](const Bytes& iFrame) -> int {
        for (size_t s = 0; s < iSongs.size(); ++s)
            if (frame(iSongs[s], 0) == iFrame)
                return int(s);
        return -1;
    };
    const Bytes silence(kFrameBytes, 0);
    int song = -1;
    size_t next = 0;
    oRuns = 0;
    const size_t frames = iRecording.size() / kFrameBytes;
    for (size_t f = 0; f < frames; ++f) {
        const Bytes here = frame(iRecording, f);
        if (song >= 0 && next < iSongs[size_t(song)].size() / kFrameBytes &&
            frame(iSongs[size_t(song)], next) == here) {
            ++next;
            continue;
        }
        if (here == silence) {
            song = -1;
            continue;
        }
        song = songStartingWith(here);
        ASSERT_GE(song, 0) << "frame " << f << " of the recording is no song's sound";
        next = 1;
        ++oRuns;
        oLastSong = size_t(song);
    }
}

// Play pressed again and next and previous, quicker than a person could, in
// random order: each press ends the song that sounds before the next one
// starts, so at no moment do two sound together, and the song chosen last
// is the one left sounding, alone.
TEST_F(SoundWindowTest, QuickNavigationNeverLeavesTwoStreams)
{
    for (int i = 0; i < 3; ++i)
        AddSong(kSinkRate);
    PlayerWindow->SelectAllButtonClick();
    std::mt19937 random(3);
    for (int press = 0; press < 40; ++press) {
        switch (random() % 3) {
        case 0: PlayerWindow->PlayButtonClick(); break;
        case 1: PlayerWindow->NextSongButtonClick(); break;
        default: PlayerWindow->PrevSongButtonClick(); break;
        }
        QTest::qWait(int(random() % 30));
    }
    const int chosen = PlayerWindow->mCurrentIndex;
    QTest::qWait(300);
    EXPECT_EQ(mSink->StreamCount(), 1);
    PlayerWindow->StopButtonClick();
    QTest::qWait(300);
    EXPECT_EQ(mSink->StreamCount(), 0);
    mRecording->Finish();

    size_t runs = 0, last = 0;
    ExpectOneStreamAtATime(mRecording->Recorded(), mSongs, runs, last);
    EXPECT_GT(runs, 1u);
    EXPECT_EQ(int(last), chosen) << "the song left sounding is not the one chosen last";
    std::printf("%zu starts heard\n", runs);
}

} // namespace
