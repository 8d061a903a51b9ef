#pragma once
#include <cstdint>

#include "wave/WaveFormat.h"

// The wave-out layer test playback needs, over ALSA: open the default output
// for a format, queue a buffer that plays once and then one that plays
// dwLoops times straight after it, stop at once, close. Results are 0 on
// success, else a positive error number.

// A queued playback buffer. It points into the caller's PCM; nothing is copied.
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

constexpr uint32_t WHDR_BEGINLOOP = 0x4;
constexpr uint32_t WHDR_ENDLOOP = 0x8;

class TWaveOut;
using HWAVEOUT = TWaveOut*;

uint32_t waveOutOpen(HWAVEOUT* oHandle, const WAVEFORMATEX& iFormat);
uint32_t waveOutGetVolume(HWAVEOUT iHandle, uint32_t* oVolume);
uint32_t waveOutSetVolume(HWAVEOUT iHandle, uint32_t iVolume);
uint32_t waveOutPrepareHeader(HWAVEOUT iHandle, WAVEHDR* iHeader);
uint32_t waveOutWrite(HWAVEOUT iHandle, WAVEHDR* iHeader);
uint32_t waveOutReset(HWAVEOUT iHandle);
uint32_t waveOutUnprepareHeader(HWAVEOUT iHandle, WAVEHDR* iHeader);
uint32_t waveOutClose(HWAVEOUT iHandle);
