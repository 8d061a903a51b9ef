// Test playback over real ALSA PCMs built in-process: a file capture over the
// null plugin, and a device that takes one buffer and then never plays on.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "playback/SeamPreview.h"
#include "playback/SongPlayer.h"
#include "support/ExpectThrow.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

// Only guards against a hang; no result depends on it.
constexpr auto kHangGuard = std::chrono::seconds(60);

using Loops = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies iCount bytes from iFrom on. No bounds are checked, so iFrom + iCount must not exceed the
// size of iBytes; a count of 0 gives an empty result, which songs without an intro or loop body
// rely on.
Bytes Slice(const Bytes& iBytes, size_t iFrom, size_t iCount)
{
    return Bytes(iBytes.begin() + long(iFrom), iBytes.begin() + long(iFrom + iCount));
}

Bytes Repeat(const Bytes& iBytes, int iTimes)
{
    Bytes out;
    // A count of 0 or below never enters the loop and gives empty bytes.
    for (int i = 0; i < iTimes; ++i)
        Append(out, iBytes);
    return out;
}

// What a device was played: the song's bytes, then nothing but silence (a
// playback ends with a period of it, which carries a sound server's last
// frames out).
::testing::AssertionResult PlayedAs(const Bytes& iCaptured, const Bytes& iExpected,
                                    uint8_t iSilence = 0)
{
    // The size is compared first because std::equal reads as many bytes from iCaptured as
    // iExpected holds; a shorter capture would be read past its end.
    if (iCaptured.size() < iExpected.size() ||
        !std::equal(iExpected.begin(), iExpected.end(), iCaptured.begin()))
        return ::testing::AssertionFailure() << "captured bytes differ";
    // Whatever follows the expected bytes must be iSilence throughout. An empty tail passes too.
    // Silence depends on the format: 0x80 for unsigned 8-bit samples, 0 for signed ones.
    if (!std::all_of(iCaptured.begin() + long(iExpected.size()), iCaptured.end(),
                     [iSilence](uint8_t iByte) { return iByte == iSilence; }))
        return ::testing::AssertionFailure() << "sound after the song's end";
    return ::testing::AssertionSuccess();
}

// A PCM named "capture" in a configuration of its own: a file PCM over null
// that writes what it is played to iFile, raw.
int OpenFileCapture(snd_pcm_t** oPcm, const std::string& iFile)
{
    // The raw format writes the samples with no header, so the captured bytes can be compared
    // directly with the song's PCM.
    return OpenConfiguredPcm(oPcm,
                             "pcm.capture { type file slave.pcm { type null } file \"" + iFile +
                                 "\" format \"raw\" }\n",
                             "capture");
}

// The capture file is a FIFO that a thread of the test reads until the PCM is
// closed, so the test learns without guessing when all that is expected has
// been played.
class FifoCapture {
public:
    // Makes the FIFO before starting the reader, which opens it by path. The thread holds this
    // object's address, so a capture must stay where it was built; the fixture keeps each one
    // behind a unique_ptr.
    FifoCapture(const std::string& iPath, size_t iExpectedBytes)
        : mPath(iPath), mExpectedBytes(iExpectedBytes)
    {
        if (::mkfifo(mPath.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        mReader = std::thread([this] { Read(); });
    }

    ~FifoCapture()
    {
        // After Finish the thread has already been joined and there is nothing left to release.
        if (!mReader.joinable())
            return;
        // A reader still waiting for a writer is let go.
        int fd = ::open(mPath.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the write end completes the reader's own blocked open, and closing it again
        // makes its next read return 0, which ends the loop in Read. O_NONBLOCK keeps this open
        // from waiting itself when nobody reads.
        if (fd >= 0)
            ::close(fd);
        mReader.join();
    }

    // Returns false if the expected bytes have not arrived within kHangGuard. Call it once per
    // capture: a promise hands out its future only once, and a second get_future throws.
    bool WaitForExpected()
    {
        return mReached.get_future().wait_for(kHangGuard) == std::future_status::ready;
    }

    // Everything played until the PCM was closed.
    Bytes Finish()
    {
        // The reader ends only when the PCM's end of the FIFO is closed, so the playback must be
        // stopped or replaced before this is called. Joining also orders the reader's writes
        // before the return, which is why mBytes needs no lock.
        if (mReader.joinable())
            mReader.join();
        return mBytes;
    }

private:
    void Read()
    {
        // This open blocks until the PCM opens the FIFO for writing, or until the destructor does.
        int fd = ::open(mPath.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        uint8_t buffer[65536];
        bool reached = false;
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A read of 0 means that no writer has the FIFO open any more; an error ends the
            // capture in the same way.
            if (got <= 0)
                break;
            mBytes.insert(mBytes.end(), buffer, buffer + got);
            // The flag keeps set_value to a single call, as a second one would throw. Reading goes
            // on after the signal, so that the writer never blocks on a full FIFO and the bytes
            // after the song's end are captured for PlayedAs to check.
            if (!reached && mBytes.size() >= mExpectedBytes) {
                reached = true;
                mReached.set_value();
            }
        }
        ::close(fd);
    }

    std::string mPath;
    size_t mExpectedBytes;
    Bytes mBytes;
    std::promise<void> mReached;
    std::thread mReader;
};

// An ALSA device that takes one buffer's worth of frames and then never plays
// on: its position stays at the start and its poll descriptor never becomes
// ready, so every further write would block until the stream is dropped.
class StalledDevice {
public:
    // The only buffer size the device offers, so a test knows exactly how much it takes: 4096
    // bytes are 1024 frames of 16-bit stereo.
    static constexpr unsigned kBufferBytes = 4096;

    // Nothing is ever written to the pipe, so its read end, used as the poll descriptor, never
    // becomes readable.
    StalledDevice()
    {
        if (::pipe(mPipe) != 0)
            throw std::runtime_error("pipe failed");
    }

    ~StalledDevice()
    {
        ::close(mPipe[0]);
        ::close(mPipe[1]);
    }

    // Returns 0, or a negative ALSA error, in which case oPcm is left untouched. The PCM works on
    // mIo inside this object, so the device must outlive the PCM.
    int Open(snd_pcm_t** oPcm)
    {
        // One table serves all devices; the callbacks are plain functions without captures and
        // find their device through private_data.
        static const snd_pcm_ioplug_callback_t callbacks = [] {
            snd_pcm_ioplug_callback_t table{};
            table.start = [](snd_pcm_ioplug_t*) { return 0; };
            table.stop = [](snd_pcm_ioplug_t* iIo) { return Self(iIo)->Stopped(); };
            // A position fixed at 0 tells ALSA that no frame has been played, so space in the
            // buffer is never freed once it has been filled.
            table.pointer = [](snd_pcm_ioplug_t*) -> snd_pcm_sframes_t { return 0; };
            table.transfer = [](snd_pcm_ioplug_t* iIo, const snd_pcm_channel_area_t* iAreas,
                                snd_pcm_uframes_t iOffset, snd_pcm_uframes_t iSize) {
                return Self(iIo)->Take(iAreas, iOffset, iSize);
            };
            table.close = [](snd_pcm_ioplug_t* iIo) { return Self(iIo)->Closed(); };
            return table;
        }();
        mIo.version = SND_PCM_IOPLUG_VERSION;
        mIo.name = "stalled";
        // ALSA waits on this descriptor for room in the buffer; since it never signals, a waiting
        // writer stays waiting.
        mIo.poll_fd = mPipe[0];
        mIo.poll_events = POLLIN;
        mIo.callback = &callbacks;
        mIo.private_data = this;
        int err = snd_pcm_ioplug_create(&mIo, "stalled", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0)
            return err;
        static const unsigned accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
        static const unsigned formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE};
        // The chain stops at the first failure and keeps its code in err. Equal minimum and
        // maximum pin the buffer to 4096 bytes and the period to 1024, so a buffer is four periods
        // whatever the caller asks for.
        if ((err = snd_pcm_ioplug_set_param_list(&mIo, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses)) <
                0 ||
            (err = snd_pcm_ioplug_set_param_list(&mIo, SND_PCM_IOPLUG_HW_FORMAT, 2, formats)) < 0 ||
            (err = snd_pcm_ioplug_set_param_minmax(&mIo, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
            (err = snd_pcm_ioplug_set_param_minmax(&mIo, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) <
                0 ||
            (err = snd_pcm_ioplug_set_param_minmax(&mIo, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                                   kBufferBytes, kBufferBytes)) < 0 ||
            (err = snd_pcm_ioplug_set_param_minmax(&mIo, SND_PCM_IOPLUG_HW_PERIOD_BYTES,
                                                   kBufferBytes / 4, kBufferBytes / 4)) < 0) {
            // The PCM already exists here, so it is deleted before the error goes back; the caller
            // gets no handle to close.
            snd_pcm_ioplug_delete(&mIo);
            return err;
        }
        *oPcm = mIo.pcm;
        return 0;
    }

    // Waits until the device holds a whole buffer, that is until the writer
    // can only go on once the device plays.
    bool WaitUntilFull()
    {
        // The predicate is checked under the same mutex that Take holds while adding bytes, so a
        // buffer filled before this call counts as well. The result is false if the guard time
        // runs out.
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kHangGuard,
                                 [this] { return mBytes.size() >= kBufferBytes; });
    }

    // Returns a copy made under the lock, because the transfer callback may add bytes from a
    // thread other than the test's.
    Bytes Received()
    {
        std::lock_guard lock(mMutex);
        return mBytes;
    }
    bool WasStopped()
    {
        std::lock_guard lock(mMutex);
        return mStopped;
    }
    bool WasClosed()
    {
        std::lock_guard lock(mMutex);
        return mClosed;
    }

private:
    static StalledDevice* Self(snd_pcm_ioplug_t* iIo)
    {
        // Relies on Open having stored this in private_data before any callback can run.
        return static_cast<StalledDevice*>(iIo->private_data);
    }

    int Stopped()
    {
        // The flag is never reset, so it tells whether the stream was stopped at any time in the
        // device's life. Returning 0 reports success to ALSA.
        std::lock_guard lock(mMutex);
        mStopped = true;
        return 0;
    }

    int Closed()
    {
        // Only records the close. The device object lives on in the fixture, so a test can still
        // ask about it and read its bytes after the PCM is gone.
        std::lock_guard lock(mMutex);
        mClosed = true;
        return 0;
    }

    snd_pcm_sframes_t Take(const snd_pcm_channel_area_t* iAreas, snd_pcm_uframes_t iOffset,
                           snd_pcm_uframes_t iSize)
    {
        // Interleaved: the first channel's area walks whole frames.
        const size_t frameBytes = iAreas[0].step / 8;
        // ALSA gives step and first in bits, hence the divisions by 8. For 16-bit stereo the step
        // is 32 bits, or 4 bytes a frame, so an offset of 10 frames starts 40 bytes in.
        const uint8_t* from = static_cast<const uint8_t*>(iAreas[0].addr) + iAreas[0].first / 8 +
                              iOffset * frameBytes;
        std::lock_guard lock(mMutex);
        // The bytes are kept in the order of the writes; 1024 frames of 4 bytes make the 4096 that
        // WaitUntilFull waits for.
        mBytes.insert(mBytes.end(), from, from + iSize * frameBytes);
        mChanged.notify_all();
        // Reports every frame as taken, so no part of the transfer is offered again.
        return snd_pcm_sframes_t(iSize);
    }

    snd_pcm_ioplug_t mIo{};
    int mPipe[2] = {-1, -1};
    std::mutex mMutex;
    std::condition_variable mChanged;
    Bytes mBytes;
    bool mStopped = false;
    bool mClosed = false;
};

// Ends the test program when a call that must return at once blocks instead,
// rather than letting the run hang.
class HangWatch {
public:
    // Put one in a scope around the call under test: the thread waits from construction, and
    // leaving the scope calls it off. iWhat is kept as a pointer and must outlive the watch.
    explicit HangWatch(const char* iWhat)
        : mWatch([this, iWhat] {
              std::unique_lock lock(mMutex);
              // The predicate covers a call that returns before this thread starts to wait, and it
              // ignores spurious wakeups.
              if (!mDone.wait_for(lock, kHangGuard, [this] { return mReturned; })) {
                  std::fprintf(stderr, "%s blocked\n", iWhat);
                  // A blocked call cannot be unwound from another thread, so the whole program is
                  // ended.
                  std::abort();
              }
          })
    {
    }
    ~HangWatch()
    {
        {
            // The flag is set under the mutex so that the watch cannot miss the change between
            // testing it and going to sleep.
            std::lock_guard lock(mMutex);
            mReturned = true;
        }
        mDone.notify_all();
        // The thread uses the mutex, the condition and the flag, so it has to end before they are
        // destroyed.
        mWatch.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mReturned = false;
    // Declared last because the thread starts in the initializer list and uses the members above,
    // which must be constructed by then.
    std::thread mWatch;
};

class PlayTest : public ::testing::Test {
protected:
    // The openers installed by the tests capture the fixture, so the last one is replaced before
    // the fixture goes away.
    void TearDown() override { waveOutSetPcmOpener({}); }

    // Every open gets a FIFO capture expecting iExpected.
    FifoCapture& UseCapture(size_t iExpected)
    {
        // Numbered by capture, since mkfifo fails on a path that already exists.
        const std::string path = mDir.File("capture" + std::to_string(mCaptures.size()));
        // Held by pointer, so the reference returned here stays valid when a later call makes the
        // vector grow. One test uses two captures at once.
        mCaptures.push_back(std::make_unique<FifoCapture>(path, iExpected));
        // The path is captured by value because the opener runs after this function has returned.
        // A later call replaces the opener for later opens only; a PCM that is already open keeps
        // writing to its own FIFO.
        waveOutSetPcmOpener([this, path](snd_pcm_t** oPcm) {
            ++mOpens;
            return OpenFileCapture(oPcm, path);
        });
        return *mCaptures.back();
    }

    // Every open gets a fresh stalled device.
    void UseStalledDevices()
    {
        // Devices are stored in the order of the opens, so mDevices[0] belongs to the first Play
        // and mDevices[1] to the second. Each is stored before it is opened, which gives it its
        // final address.
        waveOutSetPcmOpener([this](snd_pcm_t** oPcm) {
            ++mOpens;
            mDevices.push_back(std::make_unique<StalledDevice>());
            return mDevices.back()->Open(oPcm);
        });
    }

    // The running number gives every song its own file, so a test can write several without
    // overwriting one.
    std::string WriteSong(const Bytes& iSong)
    {
        const std::string path = mDir.File("song" + std::to_string(mSongs++) + ".wav");
        WriteFile(path, iSong);
        return path;
    }

    // Declared first and so destroyed last: the destructors of the captures may still open their
    // FIFOs in this directory.
    TempDir mDir;
    int mSongs = 0;
    // Counts the attempts to open, including failed ones, for tests that must show that nothing
    // was opened.
    int mOpens = 0;
    std::vector<std::unique_ptr<FifoCapture>> mCaptures;
    std::vector<std::unique_ptr<StalledDevice>> mDevices;
};

// 16-bit stereo, 10000 frames, looping over frames 3000 to 6999.
const Bytes kLongPcm = Pattern(40000, 7);
// The loop end is exclusive. At 4 bytes a frame the intro is 3000 * 4 = 12000 bytes and the body
// (7000 - 3000) * 4 = 16000; the last 12000 bytes lie after the loop and are not expected in a
// looping playback.
const Bytes kLongSong = Song(2, 44100, 16, kLongPcm, {{3000, 7000}});

struct CaptureCase {
    const char* mName;
    uint16_t mChannels;
    uint32_t mRate;
    uint16_t mBits;
    Bytes mPcm;
    Loops mLoops;
    // Passed to Play as it stands; a negative count is expected to act like 0.
    int32_t mLoopNum;
    // Intro and loop body in bytes; a song that does not loop plays all its bytes.
    size_t mIntro;
    // A body of 0 marks a song expected to play once in full, whatever mLoopNum asks for.
    size_t mBody;
};

TEST_F(PlayTest, CapturedBytesAreIntroThenLoopBodyRepeated)
{
    const Bytes stereo = kLongPcm;
    const Bytes mono8 = Pattern(5001, 3);
    const Bytes six = Pattern(6 * 2 * 3000, 5);
    // The six-channel case has 12 bytes a frame: 2500 * 12 = 30000 bytes of intro and two bodies
    // of 400 * 12 = 4800 make 39600. The case that loops from the first frame has no intro at all,
    // so only 3 * 1000 bytes are expected.
    const std::vector<CaptureCase> cases = {
        {"looping 16-bit stereo, 0 loops", 2, 44100, 16, stereo, {{3000, 7000}}, 0, 12000, 16000},
        {"looping 16-bit stereo, 1 loop", 2, 44100, 16, stereo, {{3000, 7000}}, 1, 12000, 16000},
        {"looping 16-bit stereo, 3 loops", 2, 44100, 16, stereo, {{3000, 7000}}, 3, 12000, 16000},
        {"looping 16-bit stereo, negative count plays no loop",
         2,
         44100,
         16,
         stereo,
         {{3000, 7000}},
         -1,
         12000,
         16000},
        {"plain 8-bit mono (odd size), 0 loops", 1, 11025, 8, mono8, {}, 0, 5001, 0},
        {"plain 8-bit mono (odd size), 1 loop", 1, 11025, 8, mono8, {}, 1, 5001, 0},
        {"plain 8-bit mono (odd size), 3 loops", 1, 11025, 8, mono8, {}, 3, 5001, 0},
        {"8-bit mono looping from the first frame", 1, 8000, 8, mono8, {{0, 1000}}, 3, 0, 1000},
        {"loop rule makes it plain", 1, 22050, 8, mono8, {{100, 4000}}, 3, 5001, 0},
        {"16-bit, 6 channels, 48 kHz", 6, 48000, 16, six, {{2500, 2900}}, 2, 2500 * 12, 400 * 12},
    };
    for (const CaptureCase& test : cases) {
        SCOPED_TRACE(test.mName);
        const std::string path =
            WriteSong(Song(test.mChannels, test.mRate, test.mBits, test.mPcm, test.mLoops));
        // Mirrors the playback rule: no body or a negative count means no repeats. With 3 loops
        // the stereo song gives 12000 + 3 * 16000 = 60000 bytes.
        const int loops = test.mBody == 0 ? 0 : std::max(test.mLoopNum, 0);
        Bytes expected = Slice(test.mPcm, 0, test.mIntro);
        Append(expected, Repeat(Slice(test.mPcm, test.mIntro, test.mBody), loops));

        TWav wav;
        wav.Load(path, 0);
        // The opener must be in place before Play, which opens the device.
        FifoCapture& capture = UseCapture(expected.size());
        TSongPlayer player;
        player.Play(wav, test.mLoopNum);
        ASSERT_TRUE(capture.WaitForExpected());
        // Stopping closes the PCM, and without that Finish would wait for the reader forever.
        player.Stop();
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_TRUE(PlayedAs(capture.Finish(), expected, test.mBits == 8 ? 0x80 : 0));
    }
}

TEST_F(PlayTest, BuffersPointIntoTheSongAndAreGivenBackByStop)
{
    // A device that never plays on keeps both buffers queued, so the flags checked below cannot
    // change before Stop.
    UseStalledDevices();
    TWav looping;
    looping.Load(WriteSong(kLongSong), 0);
    TSongPlayer player;
    player.Play(looping, 4);
    ASSERT_TRUE(player.IsPlaying());
    // These are references into the player, so the same names show the changed flags after Stop.
    const WAVEHDR& intro = player.IntroHeader();
    const WAVEHDR& body = player.LoopHeader();
    EXPECT_EQ(intro.lpData, looping.PcmInMemory());
    EXPECT_EQ(intro.dwBufferLength, 12000u);
    EXPECT_EQ(intro.dwLoops, 1u);
    EXPECT_EQ(intro.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    // The loop buffer starts where the intro ends, inside the same memory, so the playback has not
    // copied the song.
    EXPECT_EQ(body.lpData, looping.PcmInMemory() + 12000);
    EXPECT_EQ(body.dwBufferLength, 16000u);
    EXPECT_EQ(body.dwLoops, 4u);
    EXPECT_EQ(body.dwFlags, WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED | WHDR_INQUEUE);
    // A waveOut volume packs the left channel into the low word and the right into the high one;
    // 0xFFFF in each is full volume.
    EXPECT_EQ(player.DeviceVolume(), 0xFFFFFFFFu);
    player.Stop();
    // Stop clears the prepared and queued flags and marks both buffers done, while the loop buffer
    // keeps its loop flags.
    EXPECT_EQ(intro.dwFlags, WHDR_DONE);
    EXPECT_EQ(body.dwFlags, WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE);

    TWav plain;
    plain.Load(WriteSong(Song(2, 44100, 16, kLongPcm)), 0);
    TSongPlayer plainPlayer;
    plainPlayer.Play(plain, 4);
    EXPECT_EQ(plainPlayer.IntroHeader().lpData, plain.PcmInMemory());
    // Without a loop the intro header carries the whole song, 10000 * 4 bytes, and the requested 4
    // loops have no effect.
    EXPECT_EQ(plainPlayer.IntroHeader().dwBufferLength, 40000u);
    // The loop header is not used at all.
    EXPECT_EQ(plainPlayer.LoopHeader().lpData, nullptr);
    EXPECT_EQ(plainPlayer.LoopHeader().dwFlags, 0u);
}

TEST_F(PlayTest, ThePlaybackTellsItsLoopCountAndPositionWhileItRuns)
{
    UseStalledDevices();
    TWav looping;
    looping.Load(WriteSong(kLongSong), 0);
    TSongPlayer player;
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.PlayedFrames(), std::nullopt);
    EXPECT_EQ(player.PlayingLoopNum(), 0u);
    player.Play(looping, 4);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(player.PlayingLoopNum(), 4u);
    const std::optional<uint64_t> played = player.PlayedFrames();
    ASSERT_TRUE(played.has_value());
    // The exact position is not fixed by the test, so only the upper bound is checked: the intro
    // plus four bodies, 19000 frames.
    EXPECT_LE(*played, 3000u + 4u * 4000u);
    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.PlayedFrames(), std::nullopt);
    EXPECT_EQ(player.PlayingLoopNum(), 0u);

    // A negative count plays no loop; a plain song has none.
    player.Play(looping, -1);
    EXPECT_EQ(player.PlayingLoopNum(), 0u);
    TWav plain;
    plain.Load(WriteSong(Song(2, 44100, 16, kLongPcm)), 0);
    // The looping song is still playing here, so this also shows that a new Play replaces the old
    // loop count.
    player.Play(plain, 4);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(player.PlayingLoopNum(), 0u);
}

// Every way out of a playback stops the device at once, although its writes
// would block, and leaves it holding no more than it had taken.
TEST_F(PlayTest, EveryWayOutStopsABlockedPlaybackAtOnce)
{
    const std::string song = WriteSong(kLongSong);
    struct WayOut {
        const char* mName;
        // Takes the owning pointer by reference, so that one of the ways can destroy the player by
        // resetting it.
        std::function<void(std::unique_ptr<TSongPlayer>&)> mRun;
    };
    TWav empty;
    const std::vector<WayOut> ways = {
        {"Stop", [](std::unique_ptr<TSongPlayer>& ioPlayer) { ioPlayer->Stop(); }},
        {"Stop twice",
         [](std::unique_ptr<TSongPlayer>& ioPlayer) {
             ioPlayer->Stop();
             ioPlayer->Stop();
         }},
        {"Play of an empty song",
         [&](std::unique_ptr<TSongPlayer>& ioPlayer) { ioPlayer->Play(empty, 1); }},
        {"destructor", [](std::unique_ptr<TSongPlayer>& ioPlayer) { ioPlayer.reset(); }},
    };
    UseStalledDevices();
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.mName);
        // The player of the previous round was destroyed at the end of its loop body, so no PCM
        // uses these devices any more. Clearing them makes index 0 the device of this round.
        mDevices.clear();
        mOpens = 0;
        TWav wav;
        wav.Load(song, 0);
        auto player = std::make_unique<TSongPlayer>();
        player->Play(wav, 9);
        StalledDevice& device = *mDevices.at(0);
        // Waiting for a full buffer makes sure that the way out meets a playback that cannot write
        // any further.
        ASSERT_TRUE(device.WaitUntilFull());
        {
            // The inner scope ends the watch as soon as the call returns, so the checks that
            // follow are not timed.
            HangWatch watch(way.mName);
            way.mRun(player);
        }
        EXPECT_TRUE(device.WasStopped());
        EXPECT_TRUE(device.WasClosed());
        // An exact match also shows that leaving pushed nothing more into the device, not even
        // closing silence.
        EXPECT_TRUE(device.Received() == Slice(kLongPcm, 0, StalledDevice::kBufferBytes));
        // The round that plays an empty song must stop the old playback without opening a second
        // device.
        EXPECT_EQ(mOpens, 1);
        // Resetting the pointer in the destructor round leaves no player to ask.
        if (player) {
            EXPECT_FALSE(player->IsPlaying());
        }
    }
}

TEST_F(PlayTest, PlayWhilePlayingStartsAgainFromTheStart)
{
    UseStalledDevices();
    TWav wav;
    wav.Load(WriteSong(kLongSong), 0);
    TSongPlayer player;
    player.Play(wav, 2);
    ASSERT_TRUE(mDevices.at(0)->WaitUntilFull());
    {
        HangWatch watch("Play while playing");
        player.Play(wav, 2);
    }
    ASSERT_EQ(mDevices.size(), 2u);
    // The first device is closed by the second Play but still owned by the fixture, so it can be
    // checked next to the new one.
    EXPECT_TRUE(mDevices[0]->WasClosed());
    ASSERT_TRUE(mDevices[1]->WaitUntilFull());
    EXPECT_FALSE(mDevices[1]->WasClosed());
    EXPECT_TRUE(mDevices[1]->Received() == Slice(kLongPcm, 0, StalledDevice::kBufferBytes));

    // And a complete second playback is a whole one.
    const Bytes expected = Slice(kLongPcm, 0, 12000 + 16000);
    // From here on opens go to a capture; the Play below replaces the playback stuck on the second
    // stalled device.
    FifoCapture& first = UseCapture(expected.size());
    player.Play(wav, 1);
    ASSERT_TRUE(first.WaitForExpected());
    // Set up only after the first capture has all its bytes, because the next Play cuts the first
    // playback off.
    FifoCapture& second = UseCapture(expected.size());
    player.Play(wav, 1);
    ASSERT_TRUE(second.WaitForExpected());
    player.Stop();
    // This Finish can return because the second captured Play closed the first PCM; Stop closed
    // the other one.
    EXPECT_TRUE(PlayedAs(first.Finish(), expected));
    EXPECT_TRUE(PlayedAs(second.Finish(), expected));
}

// The song is the window's to change while it plays: the playback keeps
// the bytes it was started with and sounds them whole.
TEST_F(PlayTest, APlaybackOutlivesItsSongsChanges)
{
    // The intro and two bodies, 12000 + 2 * 16000 = 44000 bytes, all from the song as it was when
    // Play was called.
    Bytes expected = Slice(kLongPcm, 0, 12000);
    Append(expected, Repeat(Slice(kLongPcm, 12000, 16000), 2));
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "loaded anew" : "cleared");
        TWav wav;
        wav.Load(WriteSong(kLongSong), 0);
        FifoCapture& capture = UseCapture(expected.size());
        TSongPlayer player;
        player.Play(wav, 2);
        // The song changes right after Play and before the wait for the bytes. Loading a different
        // format checks that neither the old samples nor their layout are taken from the TWav
        // afterwards.
        if (reload)
            wav.Load(WriteSong(Song(1, 8000, 8, Pattern(100))), 0);
        else
            wav.Clear();
        ASSERT_TRUE(capture.WaitForExpected());
        player.Stop();
        EXPECT_TRUE(PlayedAs(capture.Finish(), expected));
    }
}

TEST_F(PlayTest, PlayOnAnEmptySongOpensNothing)
{
    UseStalledDevices();
    TSongPlayer player;
    TWav fresh;
    player.Play(fresh, 1);
    TWav failed;
    // Three bytes are too few for a RIFF header; after the failed load the song must count as
    // empty.
    EXPECT_THROW(failed.Load(WriteSong(Bytes{1, 2, 3}), 0), WavException);
    player.Play(failed, 1);
    TWav cleared;
    cleared.Load(WriteSong(kLongSong), 0);
    cleared.Clear();
    player.Play(cleared, 1);
    TWav streamed;
    // A song loaded for export is treated like an empty one by Play.
    streamed.LoadForExport(WriteSong(kLongSong), 0);
    player.Play(streamed, 1);
    EXPECT_EQ(mOpens, 0);
    EXPECT_FALSE(player.IsPlaying());
    // Stop has to be harmless on a player that never started, and when called twice.
    player.Stop();
    player.Stop();
}

TEST_F(PlayTest, DeviceThatCannotOpenGivesItsErrorCode)
{
    struct OpenCase {
        const char* mName;
        Bytes mSong;
        WaveOutPcmOpener mOpener;
        std::string mMessage;
    };
    const Bytes pcm = Pattern(4000);
    // No file of this name is made by the test itself, so its absence at the end shows that the
    // refused formats never got as far as writing output.
    const std::string unused = mDir.File("unused.raw");
    auto capture = [unused](snd_pcm_t** oPcm) { return OpenFileCapture(oPcm, unused); };
    // The openers return negative errno values, while the message carries the positive number: 2
    // is ENOENT, 16 is EBUSY and 22 is EINVAL.
    const std::vector<OpenCase> cases = {
        {"no such PCM", Song(2, 44100, 16, pcm),
         [](snd_pcm_t** oPcm) {
             snd_config_t* empty = nullptr;
             // An empty configuration defines no PCM at all, so the lookup of the name fails with
             // ENOENT whatever is set up on the machine.
             snd_config_top(&empty);
             int err = snd_pcm_open_lconf(oPcm, "nosuch", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK,
                                          empty);
             // The configuration belongs to this opener and is released only after the open has
             // used it.
             snd_config_delete(empty);
             return err;
         },
         "Failed to open outHandle. result(2)"},
        {"busy device", Song(2, 44100, 16, pcm), [](snd_pcm_t**) { return -EBUSY; },
         "Failed to open outHandle. result(16)"},
        {"12-bit samples", Song(1, 44100, 12, pcm), capture,
         "Failed to open outHandle. result(22)"},
        {"no channels", Song(0, 44100, 16, pcm), capture, "Failed to open outHandle. result(22)"},
        {"rate 0", Song(2, 0, 16, pcm), capture, "Failed to open outHandle. result(22)"},
    };
    for (const OpenCase& test : cases) {
        SCOPED_TRACE(test.mName);
        waveOutSetPcmOpener(test.mOpener);
        TWav wav;
        wav.Load(WriteSong(test.mSong), 0);
        TSongPlayer player;
        EXPECT_THROW_MSG(player.Play(wav, 1), WavException, test.mMessage);
        EXPECT_FALSE(player.IsPlaying());
        // Stop must also work after a Play that threw.
        player.Stop();
    }
    EXPECT_FALSE(FileExists(unused));
}

// The seam preview: the span before the loop's end and after its start, one
// buffer of it sounding over and over.
struct PreviewCase {
    const char* mName;
    uint16_t mChannels;
    uint32_t mRate;
    uint16_t mBits;
    uint32_t mFrames;
    // The region handed to the preview, with an exclusive end; it need not match a loop stored in
    // the file.
    LoopRegion mLoop;
    // The frames one pass plays: [mBeforeFrom, loop end) then [loop start, mAfterTo).
    uint32_t mBeforeFrom;
    uint32_t mAfterTo;
};

// The expected frames follow from the rate. In the first case 35000 - 2 * 8000 = 19000 and 20000 +
// 8000 = 28000. The second would begin below 0 and is cut to 0, and its second part stops at the
// loop end, 7000, since 3000 + 44100 lies beyond it. The third gives 30100 - 16000 = 14100 and is
// likewise cut at 30100.
const std::vector<PreviewCase> kPreviewCases = {
    {"8-bit mono, 2 s before the end and 1 s after the start",
     1,
     8000,
     8,
     40000,
     {20000, 35000},
     19000,
     28000},
    {"16-bit stereo, the end nearer than 2 s to the song's start",
     2,
     44100,
     16,
     10000,
     {3000, 7000},
     0,
     7000},
    {"16-bit mono, a body shorter than 1 s", 1, 8000, 16, 40000, {30000, 30100}, 14100, 30100},
    {"one-frame body at the song's end", 1, 8000, 16, 40000, {39999, 40000}, 24000, 40000},
};

// Builds the expected pass by joining the two parts at the seam. The first preview case gives
// 16000 + 8000 = 24000 bytes. Frames of the loop body may occur in both parts, as in the second
// case, where the whole body sounds twice.
Bytes PreviewSpan(const PreviewCase& iCase, const Bytes& iPcm)
{
    const size_t block = size_t(iCase.mChannels) * iCase.mBits / 8;
    Bytes span =
        Slice(iPcm, iCase.mBeforeFrom * block, (iCase.mLoop.mEnd - iCase.mBeforeFrom) * block);
    Append(span,
           Slice(iPcm, iCase.mLoop.mStart * block, (iCase.mAfterTo - iCase.mLoop.mStart) * block));
    return span;
}

TEST_F(PlayTest, ThePreviewBufferHoldsOnlyTheSpanAndLoopsUntilStopped)
{
    UseStalledDevices();
    for (const PreviewCase& test : kPreviewCases) {
        SCOPED_TRACE(test.mName);
        const Bytes pcm = Pattern(size_t(test.mFrames) * test.mChannels * test.mBits / 8, 9);
        TWav wav;
        // The file carries a loop of its own, 100 to 200, that differs from the tested region, so
        // a preview that used the stored loop would fail.
        wav.Load(WriteSong(Song(test.mChannels, test.mRate, test.mBits, pcm, {{100, 200}})), 0);
        TSeamPreview preview;
        preview.Play(wav, test.mLoop);
        ASSERT_TRUE(preview.IsPlaying());
        EXPECT_TRUE(preview.Span() == PreviewSpan(test, pcm));
        // The seam is counted in frames from the start of the span; in the first case it is 35000
        // - 19000 = 16000.
        EXPECT_EQ(preview.SeamFrame(), test.mLoop.mEnd - test.mBeforeFrom);
        const WAVEHDR& header = preview.Header();
        EXPECT_EQ(header.lpData, preview.Span().data());
        EXPECT_EQ(header.dwBufferLength, preview.Span().size());
        // The largest count dwLoops can hold stands in for looping until Stop.
        EXPECT_EQ(header.dwLoops, 0xFFFFFFFFu);
        EXPECT_EQ(header.dwFlags, WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED | WHDR_INQUEUE);
        preview.Stop();
        EXPECT_FALSE(preview.IsPlaying());
        EXPECT_EQ(header.dwFlags, WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE);
        EXPECT_TRUE(mDevices.back()->WasStopped());
    }
    // Nothing opens for a region outside the song or an empty song.
    const int opens = mOpens;
    TWav wav;
    wav.Load(WriteSong(Song(1, 8000, 8, Pattern(1000))), 0);
    TSeamPreview preview;
    // The song has 1000 frames, so an end of 1001 lies one past the last valid end; the next
    // region is in range but empty.
    preview.Play(wav, {500, 1001});
    preview.Play(wav, {500, 500});
    preview.Play(TWav(), {0, 1});
    EXPECT_FALSE(preview.IsPlaying());
    EXPECT_EQ(mOpens, opens);
}

TEST_F(PlayTest, ThePreviewSoundsItsSpanOverAndOver)
{
    for (const PreviewCase& test : kPreviewCases) {
        SCOPED_TRACE(test.mName);
        const Bytes pcm = Pattern(size_t(test.mFrames) * test.mChannels * test.mBits / 8, 4);
        const Bytes span = PreviewSpan(test, pcm);
        TWav wav;
        wav.Load(WriteSong(Song(test.mChannels, test.mRate, test.mBits, pcm)), 0);
        // Three passes show the wrap from the span's end to its start twice.
        FifoCapture& capture = UseCapture(3 * span.size());
        TSeamPreview preview;
        preview.Play(wav, test.mLoop);
        ASSERT_TRUE(capture.WaitForExpected());
        preview.Stop();
        const Bytes captured = capture.Finish();
        ASSERT_GE(captured.size(), 3 * span.size());
        size_t differing = 0;
        // Every captured byte must continue the cycle, including those after the third pass;
        // unlike in PlayedAs, no closing silence is accepted. With a span of 24000 bytes, byte
        // 48001 is compared with span[1].
        for (size_t i = 0; i < captured.size(); ++i)
            differing += captured[i] != span[i % span.size()];
        // Counting first gives one failure with a total rather than one for each differing byte.
        EXPECT_EQ(differing, 0u);
    }
}

TEST_F(PlayTest, APreviewThatCannotOpenTheDeviceSaysSo)
{
    waveOutSetPcmOpener([](snd_pcm_t**) { return -EBUSY; });
    TWav wav;
    wav.Load(WriteSong(kLongSong), 0);
    TSeamPreview preview;
    EXPECT_THROW_MSG(preview.Play(wav, {3000, 7000}), WavException,
                     "Failed to open outHandle. result(16)");
    EXPECT_FALSE(preview.IsPlaying());
}

} // namespace

namespace {

TEST_F(PlayTest, WideAndFloatSamplesPlayAsStored)
{
    struct Case {
        const char* mName;
        Bytes mFmt;
        // Bytes per frame, channels times sample size: 2 * 3 = 6 for 24-bit stereo. The offsets of
        // the intro and body below are derived from it.
        uint32_t mBlock;
    };
    const Bytes extensibleFloat = ExtensibleFmtData(2, 48000, 32, 3, 32, 3);
    const std::vector<Case> cases = {
        {"24-bit stereo", FmtData(2, 44100, 24), 6},
        {"32-bit mono", FmtData(1, 44100, 32), 4},
        {"float stereo", FmtData(2, 44100, 32, 3), 8},
        {"double mono", FmtData(1, 44100, 64, 3), 8},
        {"extensible float stereo", extensibleFloat, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // Whole frames of small levels, so that float samples are ordinary numbers.
        Bytes pcm(size_t(c.mBlock) * 9000, 0);
        // Each tested frame size times 9000 is a multiple of 4, so i + 1 stays inside the buffer.
        // The level wraps after 256 steps, that is every 1024 bytes.
        for (size_t i = 0; i < pcm.size(); i += 4)
            pcm[i + 1] = uint8_t(i / 4);
        const std::string path = WriteSong(Riff(
            {Chunk("fmt ", c.mFmt), Chunk("data", pcm), Chunk("smpl", SmplData({{3000, 7000}}))}));
        // For 24-bit stereo the intro is 3000 * 6 = 18000 bytes and each body 4000 * 6 = 24000, so
        // two loops make 66000. The bytes must arrive unconverted.
        Bytes expected = Slice(pcm, 0, 3000 * c.mBlock);
        Append(expected, Repeat(Slice(pcm, 3000 * c.mBlock, 4000 * c.mBlock), 2));
        TWav wav;
        wav.Load(path, 0);
        FifoCapture& capture = UseCapture(expected.size());
        TSongPlayer player;
        player.Play(wav, 2);
        ASSERT_TRUE(capture.WaitForExpected());
        player.Stop();
        EXPECT_TRUE(PlayedAs(capture.Finish(), expected));
    }
}

} // namespace
