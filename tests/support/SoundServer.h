#pragma once
// The sound server that tools/with-sound-server.sh starts, as a test sees it:
// a null sink of the test's own, made the default of this process, and a
// recording of what that sink plays, taken from its monitor with parec.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestFiles.h"

// The format of the sink and of the recording: 44.1 kHz, 16-bit, stereo.
constexpr uint32_t kSinkRate = 44100;
constexpr uint32_t kSinkFrameBytes = 4;

// Why sound tests cannot run here, or empty when a server is there to use.
std::string SoundServerMissing();

// A null sink at the sink format, loaded with norewinds=1, that every stream
// this process opens afterwards plays to (PULSE_SINK), so that tests running
// side by side never hear each other. Unloaded again by the destructor.
class TTestSink {
public:
    TTestSink();
    ~TTestSink();
    TTestSink(const TTestSink&) = delete;
    TTestSink& operator=(const TTestSink&) = delete;

    const std::string& Name() const { return mName; }
    // The streams that play to the sink now.
    int StreamCount() const;

private:
    std::string mName;
    std::string mModule;
};

// The sink's monitor, recorded from the construction on. Every block that
// parec hands over is stamped with the steady clock, so that a frame of the
// recording can be told the time at which the sink played it.
class TMonitorRecording {
public:
    using Clock = std::chrono::steady_clock;

    explicit TMonitorRecording(const TTestSink& iSink);
    ~TMonitorRecording();
    TMonitorRecording(const TMonitorRecording&) = delete;
    TMonitorRecording& operator=(const TMonitorRecording&) = delete;

    // Ends the recording; what was recorded stays.
    void Finish();
    // The recorded bytes so far.
    Bytes Recorded();
    size_t RecordedFrames();
    // Waits until the recording holds at least iFrames frames.
    bool WaitForFrames(size_t iFrames, std::chrono::milliseconds iTimeout);
    // When the sink played frame iFrame of the recording, on the sink's own
    // clock, which runs at the sink's rate from one point in time on.
    Clock::time_point TimeOfFrame(size_t iFrame);
    // The frame of the recording that the sink played at iTime.
    double FrameAt(Clock::time_point iTime);

private:
    struct Block {
        size_t mEndFrame;
        Clock::time_point mArrival;
    };
    void Read();

    int mPid = -1;
    int mFd = -1;
    std::thread mReader;
    std::mutex mMutex;
    Bytes mBytes;
    std::vector<Block> mBlocks;
};

// The first frame at or after iFrom that is not silent (all bytes zero), or
// the frame count when there is none.
size_t FirstSoundingFrame(const Bytes& iRecording, size_t iFrom = 0);
// The frame after the last one that is not silent; 0 when all are silent.
size_t EndOfSound(const Bytes& iRecording);
