#pragma once
// Finds where a song without loop metadata repeats itself: loops whose body,
// played again and again from its start, sounds like the song, exact to the
// frame. Also moves one bound of a given loop to the nearby frame whose seam
// is best.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/LoopRegion.h"
#include "render/ExportRender.h"
#include "analysis/LoopEdit.h"
#include "analysis/Seam.h"

class TWav;

struct LoopCandidate {
    uint32_t mStart = 0; // the body's first frame
    uint32_t mEnd = 0;   // the first frame after it
    // 0 to 1: how closely the song from mEnd on follows the song from mStart
    // on, where it has sound (1 for an exact repeat).
    double mMatch = 0;
    // mMatch weighed by how long the song follows the repeat: the seconds
    // (full from 30 s, or a quarter of the song if less), the share of the
    // rest of the song (by half), and the share of the whole song (by a tenth).
    double mScore = 0;
    // How long the waveform agrees with itself one body later.
    double mAgreedSeconds = 0;
    // The seam of the loop as the view checks it.
    SeamCheck mSeam;

    // As the song's loop, which TWav::SetLoop gives it.
    LoopRegion Region() const { return LoopRegion{mStart, mEnd}; }
};

constexpr size_t kMaxLoopCandidates = 5;
// The search reads songs of up to this rate; a higher one is a broken header
// as far as music goes, and its work would grow with the frames.
constexpr uint32_t kMaxLoopSearchRate = 384000;

// Why songs of iFormat are not searched, for the user; empty when they are.
std::string LoopSearchRefusal(const WAVEFORMATEX& iFormat);

// Up to kMaxLoopCandidates loops, in the order of their scores, best first;
// none when no span of the song repeats. A body lasts at least 10 s or a
// quarter of the song, whichever is shorter. Runs in about n log n time for
// n frames at the analysis rate (the work per second of song is bounded)
// and needs memory that does not grow beyond a few tens of megabytes beside
// the PCM source, which it reads in bounded runs; it gives up (returning
// none) within milliseconds of *iStop turning true. A failing read of the
// source raises WavException.
std::vector<LoopCandidate> FindLoops(const TPcmSource& iSource, const WAVEFORMATEX& iFormat,
                                     int32_t iBlockSize, const std::atomic<bool>* iStop = nullptr);
std::vector<LoopCandidate> FindLoops(const uint8_t* iData, uint64_t iBytes,
                                     const WAVEFORMATEX& iFormat, int32_t iBlockSize,
                                     const std::atomic<bool>* iStop = nullptr);
// From memory or from the song's file, however it was loaded.
std::vector<LoopCandidate> FindLoops(const TWav& iWav, const std::atomic<bool>* iStop = nullptr);

// How far from where it is the seam search moves a bound.
constexpr uint32_t kSeamSearchMillis = 300;

// iLoop with iBound moved, by at most kSeamSearchMillis, to the frame whose
// seam is best: where what follows the jump to the start differs least from
// what follows the end (or, where too little follows, what precedes them),
// over up to 8 s of sound. Score and verdict as FindLoops gives them; the
// loop keeps to the loop rule. None for a song that cannot be searched or a
// loop with nothing to compare.
std::optional<LoopCandidate> SearchSeam(const TPcmSource& iSource, const WAVEFORMATEX& iFormat,
                                        int32_t iBlockSize, const LoopRegion& iLoop,
                                        LoopLine iBound);
std::optional<LoopCandidate> SearchSeam(const TWav& iWav, const LoopRegion& iLoop,
                                        LoopLine iBound);
