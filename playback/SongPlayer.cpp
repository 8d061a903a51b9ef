/*
 * Plays a song from its own PCM as two queued buffers, the intro and then the loop body, without
 * copying the sound. Play opens the device, takes a share of the PCM, prepares the headers and
 * only then writes them in playing order. An open handle is what marks a playback, so Stop,
 * PlayedFrames and PlayingLoopNum test it first.
 */
#include "playback/SongPlayer.h"

#include <string>

#include "song/TWav.h"
#include "riff/WavException.h"

TSongPlayer::~TSongPlayer()
{
    Stop();
}

void TSongPlayer::Play(const TWav& iWav, int32_t iLoopNum)
{
    Stop();
    const uint8_t* pcm = iWav.PcmInMemory();
    if (!pcm || iWav.DataBytes() == 0)
        return;

    uint32_t result = waveOutOpen(&mOutHandle, iWav.SampleFormat(), &mDeviceFailure);
    if (result != 0) {
        mOutHandle = nullptr;
        throw WavException(ErrorKind::DeviceOpenFailed, {std::to_string(result)});
    }
    // Kept so that Stop can put the volume back before it closes the device.
    waveOutGetVolume(mOutHandle, &mVolume);
    waveOutSetVolume(mOutHandle, kFullVolume);
    mPcm = iWav.SharedPcm();

    // Both buffers point into the song's PCM: the intro (or the whole song)
    // once, then the loop body the chosen number of times.
    mLoops = iWav.IsLoop();
    mHeader = WAVEHDR{};
    mHeader.lpData = pcm;
    mHeader.dwBufferLength = iWav.IntroBytes();
    mHeader.dwLoops = 1;
    if ((result = waveOutPrepareHeader(mOutHandle, &mHeader)) != 0)
        throw WavException(ErrorKind::PrepareFailed, {std::to_string(result)});
    if (mLoops) {
        mLoopHeader = WAVEHDR{};
        mLoopHeader.lpData = pcm + iWav.IntroBytes();
        mLoopHeader.dwBufferLength = iWav.LoopBytes();
        // dwLoops counts only when both flags are set; the intro header has neither and sounds
        // once.
        mLoopHeader.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        // A negative count would read as some four billion repeats.
        mLoopHeader.dwLoops = iLoopNum > 0 ? uint32_t(iLoopNum) : 0;
        if ((result = waveOutPrepareHeader(mOutHandle, &mLoopHeader)) != 0)
            throw WavException(ErrorKind::PrepareFailed, {std::to_string(result)});
    }

    if ((result = waveOutWrite(mOutHandle, &mHeader)) != 0)
        throw WavException(ErrorKind::BufferWriteFailed, {std::to_string(result)});
    if (mLoops && (result = waveOutWrite(mOutHandle, &mLoopHeader)) != 0)
        throw WavException(ErrorKind::BufferWriteFailed, {std::to_string(result)});
}

void TSongPlayer::Stop() noexcept
{
    if (!mOutHandle)
        return;
    waveOutReset(mOutHandle);
    waveOutUnprepareHeader(mOutHandle, &mHeader);
    // Set only if this playback got as far as preparing a loop buffer; unpreparing clears it, so a
    // later song without a loop skips this.
    if (mLoopHeader.dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(mOutHandle, &mLoopHeader);
    waveOutSetVolume(mOutHandle, mVolume);
    waveOutClose(mOutHandle);
    mOutHandle = nullptr;
    // Released last: until the reset, the feeding thread may still read these bytes.
    mPcm.reset();
}

std::optional<uint64_t> TSongPlayer::PlayedFrames() const
{
    uint64_t frames = 0;
    if (!mOutHandle || waveOutGetPosition(mOutHandle, &frames) != 0)
        return std::nullopt;
    return frames;
}

uint32_t TSongPlayer::PlayingLoopNum() const
{
    return mOutHandle && mLoops ? mLoopHeader.dwLoops : 0;
}
