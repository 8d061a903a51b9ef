#pragma once
// Playback of a loaded song through the wave-out layer: the intro (or the
// whole song) once, then the loop body the chosen number of times. The song
// knows nothing of it; one player plays one song at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "playback/WaveOut.h"

class TPcmSource;
class TWav;

class TSongPlayer {
public:
    TSongPlayer() = default;
    ~TSongPlayer();
    TSongPlayer(const TSongPlayer&) = delete;
    TSongPlayer& operator=(const TSongPlayer&) = delete;

    // Stops what plays and plays iWav's PCM, from where it lies: the player
    // keeps the bytes until Stop, whatever the song does meanwhile. Nothing
    // for a song without its PCM in memory or without bytes. Raises
    // WavException when the device refuses.
    void Play(const TWav& iWav, int32_t iLoopNum);
    void Stop() noexcept;

    // A playback runs from Play until Stop, also once it has all sounded.
    bool IsPlaying() const { return mOutHandle != nullptr; }
    // The frames that have sounded since Play, over the intro and the loop
    // body's passes in order; empty when nothing plays or the device cannot tell.
    std::optional<uint64_t> PlayedFrames() const;
    // How often the running playback sounds the loop body; 0 when nothing
    // plays or the song does not loop.
    uint32_t PlayingLoopNum() const;
    // Why the last Play could not open the sound device, for the user; empty
    // when it could.
    const std::string& DeviceFailure() const { return mDeviceFailure; }

    // The buffers of the last Play and the volume it found, for tests.
    const WAVEHDR& IntroHeader() const { return mHeader; }
    const WAVEHDR& LoopHeader() const { return mLoopHeader; }
    uint32_t DeviceVolume() const { return mVolume; }

private:
    HWAVEOUT mOutHandle = nullptr;
    std::shared_ptr<const TPcmSource> mPcm; // what the buffers point into
    WAVEHDR mHeader{};
    WAVEHDR mLoopHeader{};
    uint32_t mVolume = 0;
    bool mLoops = false;
    std::string mDeviceFailure;
};
