#include "support/SoundServer.h"

#include "support/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

std::string Trimmed(std::string iText)
{
    while (!iText.empty() && (iText.back() == '\n' || iText.back() == ' '))
        iText.pop_back();
    return iText;
}

bool Silent(const uint8_t* iFrame)
{
    return std::all_of(iFrame, iFrame + kSinkFrameBytes, [](uint8_t iByte) { return iByte == 0; });
}

} // namespace

std::string SoundServerMissing()
{
    const char* sink = std::getenv("BRELVO_SOUND_SINK");
    if (!sink || !*sink)
        return "no sound server: run under tools/with-sound-server.sh";
    return "";
}

TTestSink::TTestSink()
{
    static std::atomic<int> count{0};
    mName = "brelvo_test_" + std::to_string(::getpid()) + "_" + std::to_string(count++);
    std::string module;
    if (RunProgram({"pactl", "load-module", "module-null-sink", "sink_name=" + mName, "rate=44100",
                    "format=s16le", "channels=2", "norewinds=1"},
                   &module) != 0)
        throw std::runtime_error("pactl cannot load a null sink");
    mModule = Trimmed(module);
    ::setenv("PULSE_SINK", mName.c_str(), 1);
}

TTestSink::~TTestSink()
{
    ::unsetenv("PULSE_SINK");
    RunProgram({"pactl", "unload-module", mModule});
}

int TTestSink::StreamCount() const
{
    // "pactl list short sinks" gives the sink's index; each stream's line
    // names the index of the sink it plays to.
    std::string sinks, inputs;
    RunProgram({"pactl", "list", "short", "sinks"}, &sinks);
    std::string index;
    std::istringstream sinkLines(sinks);
    for (std::string line; std::getline(sinkLines, line);) {
        std::istringstream fields(line);
        std::string number, name;
        if (fields >> number >> name && name == mName)
            index = number;
    }
    if (index.empty())
        throw std::runtime_error("the test sink has gone");
    RunProgram({"pactl", "list", "short", "sink-inputs"}, &inputs);
    int count = 0;
    std::istringstream inputLines(inputs);
    for (std::string line; std::getline(inputLines, line);) {
        std::istringstream fields(line);
        std::string number, sink;
        if (fields >> number >> sink && sink == index)
            ++count;
    }
    return count;
}

TMonitorRecording::TMonitorRecording(const TTestSink& iSink)
{
    // A short latency makes the sink render only a few milliseconds ahead
    // of its clock, as a sound card's sink would.
    mPid = SpawnProgram({"parec", "--device=" + iSink.Name() + ".monitor", "--raw",
                         "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=5"},
                        mFd);
    if (mPid < 0)
        throw std::runtime_error("parec does not start");
    mReader = std::thread([this] { Read(); });
    // The monitor hands over silence while nothing plays, so the first
    // frames show that the recording runs.
    if (!WaitForFrames(1, std::chrono::seconds(10))) {
        Finish();
        throw std::runtime_error("parec records nothing");
    }
}

TMonitorRecording::~TMonitorRecording()
{
    Finish();
}

void TMonitorRecording::Finish()
{
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        if (mReader.joinable())
            mReader.join();
        WaitForProgram(mPid);
        mPid = -1;
    }
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

void TMonitorRecording::Read()
{
    uint8_t buffer[16384];
    for (;;) {
        const ssize_t got = ::read(mFd, buffer, sizeof buffer);
        const Clock::time_point arrival = Clock::now();
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        std::lock_guard lock(mMutex);
        mBytes.insert(mBytes.end(), buffer, buffer + got);
        mBlocks.push_back({mBytes.size() / kSinkFrameBytes, arrival});
    }
}

Bytes TMonitorRecording::Recorded()
{
    std::lock_guard lock(mMutex);
    return Bytes(mBytes.begin(),
                 mBytes.begin() + long(mBytes.size() / kSinkFrameBytes * kSinkFrameBytes));
}

size_t TMonitorRecording::RecordedFrames()
{
    std::lock_guard lock(mMutex);
    return mBytes.size() / kSinkFrameBytes;
}

bool TMonitorRecording::WaitForFrames(size_t iFrames, std::chrono::milliseconds iTimeout)
{
    const Clock::time_point giveUp = Clock::now() + iTimeout;
    while (RecordedFrames() < iFrames) {
        if (Clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TMonitorRecording::Clock::time_point TMonitorRecording::TimeOfFrame(size_t iFrame)
{
    std::lock_guard lock(mMutex);
    if (mBlocks.empty())
        throw std::runtime_error("nothing recorded");
    auto frameTime = [](size_t iFrames) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(iFrames) / kSinkRate));
    };
    // The null sink renders ahead of its clock and hands each rendering to
    // the monitor at once, when its clock reaches the rendering's first
    // frame. So a burst of blocks (arriving less than a millisecond apart)
    // arrives no sooner than the time of its first frame, and the bursts that
    // came quickest give the sink's clock.
    constexpr auto kBurstGap = std::chrono::milliseconds(1);
    Clock::time_point start = Clock::time_point::max();
    // The first burst may begin inside a rendering.
    for (size_t i = 1; i < mBlocks.size(); ++i)
        if (mBlocks[i].mArrival - mBlocks[i - 1].mArrival > kBurstGap)
            start = std::min(start, mBlocks[i].mArrival - frameTime(mBlocks[i - 1].mEndFrame));
    if (start == Clock::time_point::max())
        throw std::runtime_error("too little recorded to tell the time");
    return start + frameTime(iFrame);
}

double TMonitorRecording::FrameAt(Clock::time_point iTime)
{
    const Clock::time_point start = TimeOfFrame(0);
    return std::chrono::duration<double>(iTime - start).count() * kSinkRate;
}

size_t FirstSoundingFrame(const Bytes& iRecording, size_t iFrom)
{
    const size_t frames = iRecording.size() / kSinkFrameBytes;
    for (size_t frame = iFrom; frame < frames; ++frame)
        if (!Silent(&iRecording[frame * kSinkFrameBytes]))
            return frame;
    return frames;
}

size_t EndOfSound(const Bytes& iRecording)
{
    for (size_t frame = iRecording.size() / kSinkFrameBytes; frame > 0; --frame)
        if (!Silent(&iRecording[(frame - 1) * kSinkFrameBytes]))
            return frame;
    return 0;
}
