#include <string>

#include "wave/TWav.h"
#include "wave/WavException.h"

namespace {

std::string ResultText(uint32_t iResult)
{
    return "result(" + std::to_string(iResult) + ")";
}

} // namespace

void TWav::Play(int32_t iLoopNum)
{
    if (!mWave || mWaveSize == 0)
        return;
    Stop();

    uint32_t result = waveOutOpen(&mOutHandle, SampleFormat(), &mDeviceFailure);
    if (result != 0) {
        mOutHandle = nullptr;
        throw WavException("Failed to open outHandle. " + ResultText(result));
    }
    waveOutGetVolume(mOutHandle, &mVolume);
    waveOutSetVolume(mOutHandle, kFullVolume);

    // Both buffers point into mWave: the intro (or the whole song) once, then
    // the loop body the chosen number of times.
    mHeader = WAVEHDR{};
    mHeader.lpData = mWave.get();
    mHeader.dwBufferLength = IntroBytes();
    mHeader.dwLoops = 1;
    if ((result = waveOutPrepareHeader(mOutHandle, &mHeader)) != 0)
        throw WavException("Failed to waveOutPrepareHeader. " + ResultText(result));
    if (mIsLoop) {
        mLoopHeader = WAVEHDR{};
        mLoopHeader.lpData = mWave.get() + IntroBytes();
        mLoopHeader.dwBufferLength = LoopBytes();
        mLoopHeader.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        // A negative count would read as some four billion repeats.
        mLoopHeader.dwLoops = iLoopNum > 0 ? uint32_t(iLoopNum) : 0;
        if ((result = waveOutPrepareHeader(mOutHandle, &mLoopHeader)) != 0)
            throw WavException("Failed to waveOutPrepareHeader. " + ResultText(result));
    }

    if ((result = waveOutWrite(mOutHandle, &mHeader)) != 0)
        throw WavException("Failed to waveWrite. " + ResultText(result));
    if (mIsLoop && (result = waveOutWrite(mOutHandle, &mLoopHeader)) != 0)
        throw WavException("Failed to waveWrite. " + ResultText(result));
}

void TWav::Stop() noexcept
{
    if (!mOutHandle)
        return;
    waveOutReset(mOutHandle);
    waveOutUnprepareHeader(mOutHandle, &mHeader);
    // Asked of the header, not of mIsLoop: an edited loop may have changed
    // that since the playback began.
    if (mLoopHeader.dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(mOutHandle, &mLoopHeader);
    waveOutSetVolume(mOutHandle, mVolume);
    waveOutClose(mOutHandle);
    mOutHandle = nullptr;
}

std::optional<uint64_t> TWav::PlayedFrames() const
{
    uint64_t frames = 0;
    if (!mOutHandle || waveOutGetPosition(mOutHandle, &frames) != 0)
        return std::nullopt;
    return frames;
}

uint32_t TWav::PlayingLoopNum() const
{
    return mOutHandle && mIsLoop ? mLoopHeader.dwLoops : 0;
}
