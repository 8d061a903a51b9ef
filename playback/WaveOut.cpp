#include "playback/WaveOut.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A long buffer against underruns on a busy machine, a short period: a sound
// server asks its sink for about one period of latency, and a sink that
// renders that little ahead lets Stop and the play marker follow what is
// heard within some 20 ms.
constexpr unsigned kBufferMicroseconds = 400000;
constexpr unsigned kPeriodMicroseconds = 20000;

// ALSA prints its errors to standard error by default; ours come back as codes.
void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

std::mutex gOpenerMutex;
WaveOutPcmOpener gOpener;

int OpenDefaultPcm(snd_pcm_t** oPcm)
{
    return snd_pcm_open(oPcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
}

// The ALSA sample format of a WAV format record; UNKNOWN when ALSA has none.
snd_pcm_format_t PcmFormat(const WAVEFORMATEX& iFormat)
{
    switch (iFormat.wFormatTag) {
    case kTagPcm:
    // An extensible record whose sub-format is not known: by far most such
    // files hold plain PCM.
    case kTagExtensible:
        switch (iFormat.wBitsPerSample) {
        case 8: return SND_PCM_FORMAT_U8;
        case 16: return SND_PCM_FORMAT_S16_LE;
        case 24: return SND_PCM_FORMAT_S24_3LE;
        case 32: return SND_PCM_FORMAT_S32_LE;
        }
        break;
    case kTagFloat:
        if (iFormat.wBitsPerSample == 32)
            return SND_PCM_FORMAT_FLOAT_LE;
        if (iFormat.wBitsPerSample == 64)
            return SND_PCM_FORMAT_FLOAT64_LE;
        break;
    case kTagALaw:
        if (iFormat.wBitsPerSample == 8)
            return SND_PCM_FORMAT_A_LAW;
        break;
    case kTagMuLaw:
        if (iFormat.wBitsPerSample == 8)
            return SND_PCM_FORMAT_MU_LAW;
        break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

struct DeviceSetup {
    snd_pcm_format_t mFormat = SND_PCM_FORMAT_UNKNOWN;
    unsigned mChannels = 0;
    size_t mFrameBytes = 0;
    snd_pcm_uframes_t mBufferFrames = 0;
    snd_pcm_uframes_t mPeriodFrames = 0;
};

// Sets the PCM up for the format as it stands; a negative ALSA error when the
// device refuses any part of it.
int Configure(snd_pcm_t* iPcm, const WAVEFORMATEX& iFormat, DeviceSetup& oSetup)
{
    const snd_pcm_format_t format = PcmFormat(iFormat);
    if (format == SND_PCM_FORMAT_UNKNOWN)
        return -EINVAL;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(iPcm, hw);
    if (err >= 0)
        err = snd_pcm_hw_params_set_access(iPcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0)
        err = snd_pcm_hw_params_set_format(iPcm, hw, format);
    if (err >= 0)
        err = snd_pcm_hw_params_set_channels(iPcm, hw, iFormat.nChannels);
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate(iPcm, hw, iFormat.nSamplesPerSec, 0);
    if (err < 0)
        return err;
    // Only wishes: the device picks the nearest sizes it can do.
    unsigned bufferTime = kBufferMicroseconds;
    unsigned periodTime = kPeriodMicroseconds;
    snd_pcm_hw_params_set_buffer_time_near(iPcm, hw, &bufferTime, nullptr);
    snd_pcm_hw_params_set_period_time_near(iPcm, hw, &periodTime, nullptr);
    if ((err = snd_pcm_hw_params(iPcm, hw)) < 0)
        return err;
    if ((err = snd_pcm_get_params(iPcm, &oSetup.mBufferFrames, &oSetup.mPeriodFrames)) < 0)
        return err;
    oSetup.mFormat = format;
    oSetup.mChannels = iFormat.nChannels;
    oSetup.mFrameBytes = size_t(snd_pcm_frames_to_bytes(iPcm, 1));
    if (oSetup.mFrameBytes == 0 || oSetup.mBufferFrames == 0 || oSetup.mPeriodFrames == 0)
        return -EINVAL;

    // Start only with a full buffer, so that the start never underruns.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    err = snd_pcm_sw_params_current(iPcm, sw);
    if (err >= 0)
        err = snd_pcm_sw_params_set_start_threshold(iPcm, sw, oSetup.mBufferFrames);
    if (err >= 0)
        err = snd_pcm_sw_params_set_avail_min(iPcm, sw, oSetup.mPeriodFrames);
    if (err >= 0)
        err = snd_pcm_sw_params(iPcm, sw);
    return err < 0 ? err : 0;
}

uint32_t ErrorNumber(int iAlsaError)
{
    return iAlsaError < 0 ? uint32_t(-iAlsaError) : EIO;
}

} // namespace

// One open device and the thread that feeds it. Every call on the PCM is made
// with mMutex held, and the PCM never blocks (it is nonblocking), so the
// control calls of the main thread wait at most for one period's write.
class TWaveOut {
public:
    TWaveOut(snd_pcm_t* iPcm, int iWakeFd, const DeviceSetup& iSetup)
        : mPcm(iPcm), mWakeFd(iWakeFd), mSetup(iSetup), mAvailMin(iSetup.mPeriodFrames)
    {
        mThread = std::thread([this] { Run(); });
    }

    ~TWaveOut()
    {
        {
            const ControlLock lock(*this);
            mClosing = true;
        }
        Wake();
        mThread.join();
        snd_pcm_close(mPcm);
        ::close(mWakeFd);
    }

    uint32_t Write(WAVEHDR* iHeader)
    {
        Queued entry;
        entry.mHeader = iHeader;
        entry.mData = iHeader->lpData;
        entry.mFrames = iHeader->dwBufferLength / mSetup.mFrameBytes;
        const uint32_t loopFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        entry.mPasses = (iHeader->dwFlags & loopFlags) == loopFlags ? iHeader->dwLoops : 1;
        {
            const ControlLock lock(*this);
            if (mError != 0)
                return mError;
            mQueue.push_back(entry);
        }
        iHeader->dwFlags = (iHeader->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        Wake();
        return 0;
    }

    void Reset()
    {
        {
            const ControlLock lock(*this);
            for (Queued& entry : mQueue)
                entry.mHeader->dwFlags = (entry.mHeader->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
            mQueue.clear();
            snd_pcm_drop(mPcm);
            mUnfinished = false;
            mFramesWritten = 0;
            mPaddingFrames = 0;
            mPadded = false;
            mError = 0;
        }
        Wake();
    }

    // A queued header whose bytes have all gone to the device is given back here.
    bool StillQueued(WAVEHDR* iHeader)
    {
        const ControlLock lock(*this);
        return std::any_of(mQueue.begin(), mQueue.end(),
                           [iHeader](const Queued& iEntry) { return iEntry.mHeader == iHeader; });
    }

    // Frames written since the open or the last reset, less those the device
    // still holds.
    uint64_t Played()
    {
        const ControlLock lock(*this);
        snd_pcm_sframes_t delay = 0;
        const snd_pcm_state_t state = snd_pcm_state(mPcm);
        // A drained or stopped stream holds nothing; only a live one can tell.
        if ((state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PREPARED ||
             state == SND_PCM_STATE_DRAINING) &&
            snd_pcm_delay(mPcm, &delay) < 0)
            delay = 0;
        // The silence written after the song's end is the last to play.
        const uint64_t written = mFramesWritten + mPaddingFrames;
        if (delay <= 0)
            return mFramesWritten;
        return uint64_t(delay) >= written ? 0 : std::min(mFramesWritten, written - uint64_t(delay));
    }

    uint32_t mVolume = kFullVolume;

private:
    // The control side's hold on mMutex: the feeding thread lets it in
    // before its next write.
    class ControlLock {
    public:
        explicit ControlLock(TWaveOut& iOut) : mOut(iOut)
        {
            ++mOut.mControlWaiting;
            mOut.mMutex.lock();
            --mOut.mControlWaiting;
        }
        ~ControlLock()
        {
            mOut.mMutex.unlock();
            mOut.mControlServed.notify_all();
        }
        ControlLock(const ControlLock&) = delete;
        ControlLock& operator=(const ControlLock&) = delete;

    private:
        TWaveOut& mOut;
    };

    struct Queued {
        WAVEHDR* mHeader = nullptr; // touched by the control side only
        const uint8_t* mData = nullptr;
        snd_pcm_uframes_t mFrames = 0;
        uint32_t mPasses = 0;
        snd_pcm_uframes_t mFramesDone = 0;
    };

    void Wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(mWakeFd, &one, sizeof one);
    }

    // Sleeps until the device wants data (when iWithDevice) or the control side calls.
    void Wait(std::unique_lock<std::mutex>& ioLock, bool iWithDevice)
    {
        int deviceCount = iWithDevice ? snd_pcm_poll_descriptors_count(mPcm) : 0;
        if (deviceCount < 0)
            deviceCount = 0;
        std::vector<pollfd> fds(size_t(deviceCount) + 1);
        if (deviceCount > 0)
            deviceCount = snd_pcm_poll_descriptors(mPcm, fds.data(), unsigned(deviceCount));
        if (deviceCount < 0)
            deviceCount = 0;
        fds[size_t(deviceCount)] = pollfd{mWakeFd, POLLIN, 0};
        ioLock.unlock();
        int ready = ::poll(fds.data(), nfds_t(deviceCount) + 1, -1);
        ioLock.lock();
        if (ready <= 0)
            return;
        if (fds[size_t(deviceCount)].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(mWakeFd, &count, sizeof count);
        }
        // Some plugins keep state that only this call clears.
        if (deviceCount > 0) {
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(mPcm, fds.data(), unsigned(deviceCount), &revents);
        }
    }

    void SetAvailMin(snd_pcm_uframes_t iFrames)
    {
        if (iFrames == mAvailMin)
            return;
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        if (snd_pcm_sw_params_current(mPcm, sw) >= 0 &&
            snd_pcm_sw_params_set_avail_min(mPcm, sw, iFrames) >= 0 &&
            snd_pcm_sw_params(mPcm, sw) >= 0)
            mAvailMin = iFrames;
    }

    // After an underrun, a suspend or a finished play-out the stream must be
    // prepared again before it takes data. Done by hand, not with
    // snd_pcm_recover: while a suspended device answers the resume with
    // -EAGAIN, that one sleeps a second at a time and tries again, here with
    // mMutex held, so every control call of the main thread would stall with
    // it. A single resume that fails falls back to a prepare at once. It also
    // leaves the -EBADFD of a drained stream unhandled.
    bool Recover(snd_pcm_sframes_t iError)
    {
        if (iError == -ESTRPIPE && snd_pcm_resume(mPcm) == 0)
            return true;
        if (iError == -EPIPE || iError == -ESTRPIPE || iError == -EBADFD)
            return snd_pcm_prepare(mPcm) >= 0;
        return false;
    }

    // Everything queued has been written: let the device play it out and then
    // drain it, so that plugins holding data back (a file capture) pass it on.
    void FinishPlayout(std::unique_lock<std::mutex>& ioLock)
    {
        snd_pcm_state_t state = snd_pcm_state(mPcm);
        const bool started = state == SND_PCM_STATE_PREPARED;
        if (started) {
            // Fewer frames than the start threshold.
            snd_pcm_start(mPcm);
            state = snd_pcm_state(mPcm);
        }
        if (state == SND_PCM_STATE_RUNNING) {
            snd_pcm_sframes_t avail = snd_pcm_avail_update(mPcm);
            if (avail >= 0 && snd_pcm_uframes_t(avail) < mSetup.mBufferFrames) {
                // A server that plays only whole periods of its own (PipeWire's
                // pulse server) would keep back the last frames short of one:
                // a period of silence after them carries them out. Not in the
                // moment of a start: the next buffer of the same playback may
                // be on its way (the loop body after a short intro).
                if (!mPadded && !started) {
                    const snd_pcm_sframes_t written = WriteSilence();
                    // A device that fails here fails the next write as well.
                    if (written != 0 && written != -EAGAIN) {
                        mPadded = true;
                        mPaddingFrames += written > 0 ? uint64_t(written) : 0;
                        return;
                    }
                }
                // Draining now could cut off a buffer queued a moment later;
                // wake when the device has nothing left instead (or, for the
                // silence, once a period has played).
                SetAvailMin(mPadded ? mSetup.mBufferFrames
                                    : std::min<snd_pcm_uframes_t>(mSetup.mBufferFrames,
                                                                  snd_pcm_uframes_t(avail) +
                                                                      mSetup.mPeriodFrames));
                Wait(ioLock, true);
                return;
            }
        }
        snd_pcm_drain(mPcm);
        mUnfinished = false;
    }

    // One period of silence, as much of it as the device takes now.
    snd_pcm_sframes_t WriteSilence()
    {
        std::vector<uint8_t> silence(mSetup.mPeriodFrames * mSetup.mFrameBytes);
        snd_pcm_format_set_silence(mSetup.mFormat, silence.data(),
                                   unsigned(mSetup.mPeriodFrames * mSetup.mChannels));
        return snd_pcm_writei(mPcm, silence.data(), mSetup.mPeriodFrames);
    }

    void Run()
    {
        std::unique_lock lock(mMutex);
        while (!mClosing) {
            // A device that never makes the writer wait (a null or file
            // device) would keep the lock from the control side for ever.
            mControlServed.wait(lock, [this] { return mControlWaiting.load() == 0; });
            if (mError != 0 || (mQueue.empty() && !mUnfinished)) {
                Wait(lock, false);
                continue;
            }
            if (mQueue.empty()) {
                FinishPlayout(lock);
                continue;
            }
            Queued& next = mQueue.front();
            if (next.mPasses == 0) {
                mQueue.pop_front();
                continue;
            }
            if (next.mFramesDone == next.mFrames) {
                next.mFramesDone = 0;
                if (--next.mPasses == 0)
                    mQueue.pop_front();
                continue;
            }
            SetAvailMin(mSetup.mPeriodFrames);
            const snd_pcm_uframes_t count =
                std::min(next.mFrames - next.mFramesDone, mSetup.mPeriodFrames);
            const snd_pcm_sframes_t written =
                snd_pcm_writei(mPcm, next.mData + next.mFramesDone * mSetup.mFrameBytes, count);
            if (written > 0) {
                next.mFramesDone += snd_pcm_uframes_t(written);
                mFramesWritten += uint64_t(written);
                mUnfinished = true;
                mPadded = false;
            } else if (written == 0 || written == -EAGAIN) {
                Wait(lock, true);
            } else if (!Recover(written)) {
                // The device has failed; the buffers stay queued until the reset.
                mError = ErrorNumber(int(written));
            }
        }
    }

    snd_pcm_t* const mPcm;
    const int mWakeFd;
    const DeviceSetup mSetup;
    snd_pcm_uframes_t mAvailMin;
    std::thread mThread;

    std::mutex mMutex;
    std::atomic<int> mControlWaiting{0};
    std::condition_variable mControlServed;
    std::deque<Queued> mQueue;
    bool mClosing = false;
    // Frames were written that the device has not yet been drained of.
    bool mUnfinished = false;
    uint32_t mError = 0;
    uint64_t mFramesWritten = 0;
    // Frames of silence written after the song's end, since the open or the
    // last reset; and whether the last frames written were such silence.
    uint64_t mPaddingFrames = 0;
    bool mPadded = false;
};

namespace {

// The device the default opener asks for; a test's opener stands in for it.
const char* const kDeviceName = "default";

// "Sound device "NAME": REASON (the system's text)."
std::string DeviceFailure(const std::string& iDevice, const std::string& iReason, int iError)
{
    return "Sound device \"" + iDevice + "\": " + iReason + " (" + snd_strerror(iError) + ").";
}

std::string OpenFailureReason(int iError)
{
    switch (-iError) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device";
    case EBUSY:
    case EAGAIN: return "busy, in use by another program";
    case EACCES:
    case EPERM: return "no permission to use it";
    default: return "cannot be opened";
    }
}

std::string FormatText(const WAVEFORMATEX& iFormat)
{
    return std::to_string(iFormat.wBitsPerSample) + "-bit, " + std::to_string(iFormat.nChannels) +
           " ch, " + std::to_string(iFormat.nSamplesPerSec) + " Hz, format tag " +
           std::to_string(iFormat.wFormatTag);
}

} // namespace

uint32_t waveOutOpen(HWAVEOUT* oHandle, const WAVEFORMATEX& iFormat) noexcept
{
    return waveOutOpen(oHandle, iFormat, nullptr);
}

uint32_t waveOutOpen(HWAVEOUT* oHandle, const WAVEFORMATEX& iFormat, std::string* oFailure) noexcept
{
    auto fail = [oFailure](uint32_t iResult, auto&& iDescribe) {
        if (oFailure) {
            try {
                *oFailure = iDescribe();
            } catch (...) {
                oFailure->clear();
            }
        }
        return iResult;
    };
    if (oFailure)
        oFailure->clear();
    if (!oHandle)
        return EINVAL;
    *oHandle = nullptr;
    static std::once_flag silenced;
    std::call_once(silenced, [] { snd_lib_error_set_handler(SilentErrorHandler); });

    snd_pcm_t* pcm = nullptr;
    int err = 0;
    try {
        WaveOutPcmOpener opener;
        {
            std::lock_guard lock(gOpenerMutex);
            opener = gOpener;
        }
        err = opener ? opener(&pcm) : OpenDefaultPcm(&pcm);
    } catch (...) {
        err = -ENODEV;
    }
    if (err < 0 || !pcm) {
        if (err >= 0)
            err = -ENODEV;
        return fail(uint32_t(-err),
                    [&] { return DeviceFailure(kDeviceName, OpenFailureReason(err), err); });
    }

    DeviceSetup setup;
    if ((err = Configure(pcm, iFormat, setup)) < 0) {
        const std::string device = snd_pcm_name(pcm) ? snd_pcm_name(pcm) : kDeviceName;
        snd_pcm_close(pcm);
        return fail(uint32_t(-err), [&] {
            return DeviceFailure(device, "format refused (" + FormatText(iFormat) + ")", err);
        });
    }
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        const uint32_t error = uint32_t(errno);
        snd_pcm_close(pcm);
        return error;
    }
    try {
        *oHandle = new TWaveOut(pcm, wakeFd, setup);
    } catch (...) {
        snd_pcm_close(pcm);
        ::close(wakeFd);
        return EAGAIN;
    }
    return 0;
}

uint32_t waveOutGetVolume(HWAVEOUT iHandle, uint32_t* oVolume) noexcept
{
    if (!iHandle || !oVolume)
        return EINVAL;
    *oVolume = iHandle->mVolume;
    return 0;
}

uint32_t waveOutSetVolume(HWAVEOUT iHandle, uint32_t iVolume) noexcept
{
    if (!iHandle)
        return EINVAL;
    iHandle->mVolume = iVolume;
    return 0;
}

uint32_t waveOutPrepareHeader(HWAVEOUT iHandle, WAVEHDR* iHeader) noexcept
{
    if (!iHandle || !iHeader || (!iHeader->lpData && iHeader->dwBufferLength != 0))
        return EINVAL;
    if (iHeader->dwFlags & WHDR_INQUEUE)
        return EBUSY;
    iHeader->dwFlags = (iHeader->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
    return 0;
}

uint32_t waveOutWrite(HWAVEOUT iHandle, WAVEHDR* iHeader) noexcept
{
    if (!iHandle || !iHeader || !(iHeader->dwFlags & WHDR_PREPARED))
        return EINVAL;
    if (iHeader->dwFlags & WHDR_INQUEUE)
        return EBUSY;
    try {
        return iHandle->Write(iHeader);
    } catch (...) {
        return ENOMEM;
    }
}

uint32_t waveOutReset(HWAVEOUT iHandle) noexcept
{
    if (!iHandle)
        return EINVAL;
    iHandle->Reset();
    return 0;
}

uint32_t waveOutUnprepareHeader(HWAVEOUT iHandle, WAVEHDR* iHeader) noexcept
{
    if (!iHandle || !iHeader)
        return EINVAL;
    if (iHeader->dwFlags & WHDR_INQUEUE) {
        if (iHandle->StillQueued(iHeader))
            return EBUSY;
        iHeader->dwFlags = (iHeader->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    }
    iHeader->dwFlags &= ~WHDR_PREPARED;
    return 0;
}

uint32_t waveOutGetPosition(HWAVEOUT iHandle, uint64_t* oFrames) noexcept
{
    if (!iHandle || !oFrames)
        return EINVAL;
    *oFrames = iHandle->Played();
    return 0;
}

uint32_t waveOutClose(HWAVEOUT iHandle) noexcept
{
    if (!iHandle)
        return EINVAL;
    delete iHandle;
    return 0;
}

void waveOutSetPcmOpener(WaveOutPcmOpener iOpener)
{
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(iOpener);
}
