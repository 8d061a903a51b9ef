#pragma once
// Songs made up from a seed, for the loop finder's tests and benchmarks:
// bass, chords, a lead and drums over sections of a few bars. Identical
// notes at different places render to identical samples, as a sequencer's
// would.
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestFiles.h"

struct SynthOptions {
    uint32_t mRate = 44100;
    uint16_t mChannels = 2;
    uint32_t mSeed = 1;
    double mIntroSeconds = 8;
    double mBodySeconds = 30;
    // When above 0, the body's sections (of a few seconds each) in place of mBodySeconds.
    int mBodySections = 0;
    // How often the body sounds after the intro (at least 1, may be fractional).
    double mRepeats = 2;
    // Quantise with independent TPDF dither (else by rounding, so that the
    // passes are bit-identical).
    bool mDither = false;
    // An echo of the intro that goes on for this long into the first pass.
    double mTailSeconds = 0;
    // A linear fade over the song's last seconds.
    double mFadeSeconds = 0;
    // The body plays one of its sections twice, note for note.
    bool mRepeatedSection = false;
    // Held chords alone: no drums, bass or lead.
    bool mPadsOnly = false;
    // The loudest sample, as a share of full scale.
    double mPeak = 0.7;
    // Silence at the end of the body, in each pass (dithered with mDither).
    double mSilenceSeconds = 0;
    // Above 1: the body's last mPhraseSections sections play again the
    // sections that end (mPhraseRatio - 1) of a body before them, so that at
    // about mPhraseRatio bodies (1 + k / sections, k whole) the song agrees
    // with itself over that phrase alone, at the end of a song of two passes.
    double mPhraseRatio = 0;
    int mPhraseSections = 2;
    // The second pass plays new music from its middle to its last
    // mPhraseSections sections: the true body agrees over half a pass only.
    bool mChangedSecondPass = false;
};

struct SynthSong {
    Bytes mPcm; // 16-bit, interleaved
    uint32_t mRate = 0;
    uint16_t mChannels = 0;
    uint32_t mIntroFrames = 0;
    uint32_t mBodyFrames = 0; // 0: nothing repeats
    uint64_t mFrames = 0;
    // With mPhraseRatio: the lag at which the phrase agrees.
    uint32_t mPhraseLagFrames = 0;
};

// Intro, then the body mRepeats times.
SynthSong LoopingSong(const SynthOptions& iOptions);
// The same music with no section ever played twice.
SynthSong ThroughComposedSong(const SynthOptions& iOptions, double iSeconds);
SynthSong NoiseSong(uint32_t iRate, uint16_t iChannels, double iSeconds, uint32_t iSeed);
// A logarithmic sweep from 40 Hz to 12 kHz.
SynthSong SweepSong(uint32_t iRate, uint16_t iChannels, double iSeconds);

// The song as a WAV file's bytes, without loop.
Bytes SongFile(const SynthSong& iSong);

// The song through a lossy codec and back with Debian's tools: "vorbis"
// (oggenc -q iQuality, oggdec) or "mp3" (lame -b iQuality at 44.1 kHz,
// mpg123). The PCM only: false when a tool fails.
bool LossyRoundTrip(SynthSong& ioSong, const std::string& iCodec, const std::string& iQuality);
