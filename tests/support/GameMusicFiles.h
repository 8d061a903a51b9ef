#pragma once
// Tracker modules and sound-chip files made byte by byte: small songs whose
// lengths and loops follow from their few rows and commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/TestFiles.h"

// A pattern of one note every iNoteEvery rows on the first channel (a
// looped square wave), iRows rows long (a MOD pattern has 64 whatever it says).
struct ModulePattern {
    uint16_t mPeriod = 428; // Amiga period of the note (428: C-2)
    uint8_t mSpeed = 0;     // ticks per row set on the first row; 0: none
    uint8_t mTempo = 0;     // BPM set on the first row; 0: none
    // An effect on the last row (MOD letters as numbers: 0xB jump to order,
    // 0xD break to row), as command and parameter.
    std::optional<std::pair<uint8_t, uint8_t>> mLastRowEffect;
    uint32_t mRows = 64;
    uint32_t mNoteEvery = 8;
    // Channels that play notes (a MOD's 4 at most), each a little higher.
    uint32_t mVoices = 1;
};

// A 4-channel ProTracker module ("M.K.").
Bytes MakeMod(const std::vector<uint8_t>& iOrders, const std::vector<ModulePattern>& iPatterns);
// A 2-channel FastTracker 2 module with one instrument, speed and tempo in
// its header, and its restart position field set to iRestart.
Bytes MakeXm(const std::vector<uint8_t>& iOrders, const std::vector<ModulePattern>& iPatterns,
             uint16_t iRestart, uint16_t iSpeed = 2, uint16_t iTempo = 125);
// A Scream Tracker 3 module with one sample, speed and tempo in its header.
Bytes MakeS3m(const std::vector<uint8_t>& iOrders, const std::vector<ModulePattern>& iPatterns,
              uint8_t iSpeed = 2, uint8_t iTempo = 125);

// A VGM log for the SN76489: a tone that changes every iStepSamples, iIntroSteps
// steps before the loop's start and iLoopSteps after it. iLoop false: no loop.
Bytes MakeVgm(uint32_t iIntroSteps, uint32_t iLoopSteps, uint32_t iStepSamples, bool iLoop = true);
// The same, gzip-compressed (VGZ).
Bytes Gzip(const Bytes& iBytes);

// An NSF program of iSongs silent songs (init and play return at once).
Bytes MakeNsf(uint8_t iSongs);
// An NSFe file of the same program with a "time" chunk of the songs' lengths
// in milliseconds (empty: none).
Bytes MakeNsfe(uint8_t iSongs, const std::vector<int32_t>& iTimes);
