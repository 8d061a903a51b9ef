#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "riff/WaveFormat.h"

// The wave-out layer test playback needs, over ALSA: open the default output
// for a format, queue a buffer that plays once and then one that plays
// dwLoops times straight after it, stop at once, close. A thread of the
// layer's own feeds the device, so no call waits for the sound. Results are
// 0 on success, else a positive error number (ALSA's errno where it refused).

// A queued playback buffer. It points into the caller's PCM; nothing is copied,
// so the bytes must stay put until waveOutReset has given the buffer back.
struct WAVEHDR {
    const uint8_t* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

constexpr uint32_t WHDR_DONE = 0x1;      // given back by waveOutReset
constexpr uint32_t WHDR_PREPARED = 0x2;  // between waveOutPrepareHeader and waveOutUnprepareHeader
constexpr uint32_t WHDR_BEGINLOOP = 0x4; // with WHDR_ENDLOOP: the buffer sounds dwLoops times
constexpr uint32_t WHDR_ENDLOOP = 0x8;
constexpr uint32_t WHDR_INQUEUE = 0x10; // queued and not yet given back

// Full volume on both channels: 0xFFFF in each 16-bit half.
constexpr uint32_t kFullVolume = 0xFFFFFFFF;

class TWaveOut;
using HWAVEOUT = TWaveOut*;

// Fails with the device's error when it refuses the format; 8-bit PCM is
// unsigned, wider PCM signed little-endian, as in a WAV file. An extensible
// format is to come with its sub-format's tag in wFormatTag.
uint32_t waveOutOpen(HWAVEOUT* oHandle, const WAVEFORMATEX& iFormat) noexcept;
// The same; on failure oFailure (when given) says, for the user, which device
// failed and why: missing, busy, refusing the format, with the system's text.
uint32_t waveOutOpen(HWAVEOUT* oHandle, const WAVEFORMATEX& iFormat,
                     std::string* oFailure) noexcept;
// ALSA has no volume of its own per stream and the mixer is the user's: the
// volume is a stored value that changes nothing audible.
uint32_t waveOutGetVolume(HWAVEOUT iHandle, uint32_t* oVolume) noexcept;
uint32_t waveOutSetVolume(HWAVEOUT iHandle, uint32_t iVolume) noexcept;
uint32_t waveOutPrepareHeader(HWAVEOUT iHandle, WAVEHDR* iHeader) noexcept;
// Queues the buffer behind those already queued.
uint32_t waveOutWrite(HWAVEOUT iHandle, WAVEHDR* iHeader) noexcept;
// Stops at once, dropping what the device still holds, and gives every queued
// buffer back; once it returns nothing reads the buffers any more.
uint32_t waveOutReset(HWAVEOUT iHandle) noexcept;
uint32_t waveOutUnprepareHeader(HWAVEOUT iHandle, WAVEHDR* iHeader) noexcept;
// Frames that have sounded since the open or the last reset, over all the
// queued buffers and their passes in order: the frames handed to the device
// less those it still holds.
uint32_t waveOutGetPosition(HWAVEOUT iHandle, uint64_t* oFrames) noexcept;
uint32_t waveOutClose(HWAVEOUT iHandle) noexcept;

// Where waveOutOpen takes its PCM from. The default opens ALSA's "default" PCM
// (as the user's configuration defines it) without waiting for a busy device.
// An opener returns 0 with a PCM opened in nonblocking mode, or a negative
// ALSA error. Tests put a PCM of their own here; an empty opener restores the
// default.
struct _snd_pcm;
using WaveOutPcmOpener = std::function<int(_snd_pcm** oPcm)>;
void waveOutSetPcmOpener(WaveOutPcmOpener iOpener);
