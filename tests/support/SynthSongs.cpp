/*
 * Makes test music from seeds: a palette of key, tempo and sounds is drawn first, then sections of
 * two bars are rendered into a float track, combined into a song and turned into 16-bit PCM. A
 * section is determined by its palette and its own seed, so using a seed twice repeats the music,
 * and the known lengths and lags are returned with the samples. Random numbers come from local
 * generators, which makes the order of the draws part of the result: adding, removing or moving
 * one changes the songs that existing seeds give. Songs can also be wrapped as a WAV file or sent
 * through external lossy coders and back.
 */
#include "support/SynthSongs.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace {

// A 64-bit linear congruential generator, the arithmetic wrapping modulo 2^64. Next gives the top
// 31 bits, since the low bits of such a generator repeat after short periods, and Unit therefore
// divides by 2^31. Below needs a count above 0 and gives 0 to iCount - 1.
struct Random {
    uint64_t mState;
    explicit Random(uint64_t iSeed) : mState(iSeed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull)
    {
    }
    uint32_t Next()
    {
        mState = mState * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(mState >> 33);
    }
    double Unit() { return Next() / 2147483648.0; } // [0, 1)
    int Below(int iCount) { return int(Next() % uint32_t(iCount)); }
};

// Interleaved float frames.
struct Track {
    uint16_t mChannels;
    std::vector<float> mLevels;
    Track(uint16_t iChannels, uint64_t iFrames)
        : mChannels(iChannels), mLevels(size_t(iFrames) * iChannels, 0.0f)
    {
    }
    uint64_t Frames() const { return mLevels.size() / mChannels; }
    void Add(uint64_t iFrame, float iLevel, double iPan)
    {
        // Callers may let a sound run past the end of the track; the excess is dropped here.
        if (iFrame >= Frames())
            return;
        float* frame = &mLevels[size_t(iFrame) * mChannels];
        if (mChannels == 1) {
            frame[0] += iLevel;
            return;
        }
        // Pan runs from -1 (left) to 1 (right). At 0 both sides get the full level, at -1 the left
        // gets twice the level and the right nothing. Channels beyond the second stay silent.
        frame[0] += float(iLevel * (1 - iPan));
        frame[1] += float(iLevel * (1 + iPan));
    }
};

// Equal temperament: 69 is 440 Hz, and 12 less, 57, is 220 Hz.
double NoteHz(int iMidi)
{
    return 440.0 * std::pow(2.0, (iMidi - 69) / 12.0);
}

// A tone of a few harmonics with an attack and an exponential decay, from
// iStart for iFrames frames. Every call with the same arguments but iStart
// gives the same samples.
void AddTone(Track& ioTrack, uint32_t iRate, uint64_t iStart, uint64_t iFrames, double iHz,
             const std::vector<double>& iHarmonics, double iLevel, double iPan, double iDecay)
{
    // The attack lasts 5 ms and the release 20 ms, which is 220 and 882 frames at 44100 Hz. Both
    // are at least 1, as they are divided by below.
    const uint64_t attack = std::max<uint64_t>(1, iRate / 200);
    const uint64_t release = std::max<uint64_t>(1, iRate / 50);
    std::vector<std::complex<double>> phase, step;
    for (size_t h = 0; h < iHarmonics.size(); ++h) {
        const double hz = iHz * double(h + 1);
        // Harmonics close to half the sample rate are left out so that they do not alias. The
        // following ones are higher still, so the loop can end.
        if (hz >= iRate * 0.45)
            break;
        phase.push_back(1.0);
        // Each harmonic is a unit complex number turned by a fixed angle per frame, whose
        // imaginary part is the sine. This saves a call to sin for every sample, and every tone
        // starts at phase 0.
        step.push_back(std::polar(1.0, 2 * M_PI * hz / iRate));
    }
    // The factor per frame that brings the envelope down to 1/e after iDecay seconds.
    const double decay = std::exp(-1.0 / (iDecay * iRate));
    double envelope = 1;
    for (uint64_t i = 0; i < iFrames + release; ++i) {
        double value = 0;
        for (size_t h = 0; h < phase.size(); ++h) {
            value += iHarmonics[h] * phase[h].imag();
            phase[h] *= step[h];
        }
        double gain = envelope;
        if (i < attack)
            gain *= double(i) / double(attack);
        // The release comes after iFrames, so a tone overlaps whatever starts at its nominal end.
        // Its ramp goes from 1 at frame iFrames down to 1 / release at the last frame.
        if (i >= iFrames)
            gain *= double(iFrames + release - i) / double(release);
        envelope *= decay;
        ioTrack.Add(iStart + i, float(value * gain * iLevel), iPan);
    }
}

// The song-wide choices: key, tempo, sounds, drum pattern.
struct Palette {
    uint32_t mRate;
    int mRoot;
    std::vector<int> mScale;
    uint64_t mBeatFrames;
    std::vector<double> mBass, mLead, mPad;
    std::vector<float> mSnare, mHat;
    int mKickMask, mSnareMask, mHatMask; // eighth notes of a bar
    bool mPadsOnly = false;
};

Palette MakePalette(uint32_t iRate, uint32_t iSeed)
{
    Random random(iSeed);
    Palette p;
    p.mRate = iRate;
    p.mRoot = 45 + random.Below(10);
    p.mScale = random.Below(2) ? std::vector<int>{0, 2, 4, 5, 7, 9, 11}
                               : std::vector<int>{0, 2, 3, 5, 7, 8, 10};
    // From 90 to 149 beats a minute; at 120 and 44100 Hz a beat is 22050 frames.
    const double bpm = 90 + random.Below(60);
    p.mBeatFrames = uint64_t(std::lround(iRate * 60.0 / bpm));
    for (int h = 1; h <= 8; ++h) {
        p.mBass.push_back(0.6 / h);
        // Even harmonics of the lead are weak and vary with the seed, which gives each song its
        // own timbre.
        p.mLead.push_back(h % 2 ? 0.5 / h : 0.2 / h * random.Unit());
        p.mPad.push_back(h <= 3 ? 0.3 / h : 0.0);
    }
    // The noise has a generator of its own because its number of draws depends on the sample rate.
    // Drawn from the first generator, it would make the drum masks below change with the rate.
    Random noise(iSeed + 77);
    for (uint64_t i = 0; i < iRate / 8; ++i)
        p.mSnare.push_back(float((noise.Unit() - 0.5) * std::exp(-double(i) / (iRate / 30.0))));
    for (uint64_t i = 0; i < iRate / 40; ++i)
        p.mHat.push_back(float((noise.Unit() - 0.5) * std::exp(-double(i) / (iRate / 300.0))));
    // Bit e stands for eighth note e. The kick has eighths 0 and 4 plus either 2 or 6, and the
    // snare takes whichever of 2 and 6 the kick leaves: a kick of 0x15 gives a snare of 0x40. The
    // hat plays on all eighths or on the odd ones.
    p.mKickMask = 0x11 | (random.Below(2) ? 0x04 : 0x40);
    p.mSnareMask = 0x44 ^ (p.mKickMask & 0x44);
    p.mHatMask = random.Below(2) ? 0xFF : 0xAA;
    return p;
}

constexpr int kBeatsPerBar = 4;
constexpr int kBarsPerSection = 2;

uint64_t BarFrames(const Palette& iPalette)
{
    return iPalette.mBeatFrames * kBeatsPerBar;
}

// iBar is the frame at which the bar starts, not the bar's number.
void AddDrums(Track& ioTrack, const Palette& iP, uint64_t iBar)
{
    const uint64_t eighth = iP.mBeatFrames / 2;
    for (int e = 0; e < 8; ++e) {
        const uint64_t at = iBar + uint64_t(e) * eighth;
        if (iP.mKickMask >> e & 1) {
            // A falling sine.
            double phase = 0;
            for (uint64_t i = 0; i < iP.mRate / 6; ++i) {
                const double t = double(i) / iP.mRate;
                // The pitch falls from 135 Hz towards 45 Hz. The phase is summed up frame by frame
                // because the frequency changes all the time.
                phase += 2 * M_PI * (45 + 90 * std::exp(-t * 30)) / iP.mRate;
                ioTrack.Add(at + i, float(0.5 * std::sin(phase) * std::exp(-t * 14)), 0);
            }
        }
        if (iP.mSnareMask >> e & 1)
            for (size_t i = 0; i < iP.mSnare.size(); ++i)
                ioTrack.Add(at + i, 0.35f * iP.mSnare[i], 0.1);
        // The difference between neighbouring noise samples takes out the low frequencies, so the
        // hat sounds brighter than the snare.
        if (iP.mHatMask >> e & 1)
            for (size_t i = 1; i < iP.mHat.size(); ++i)
                ioTrack.Add(at + i, 0.25f * (iP.mHat[i] - iP.mHat[i - 1]), -0.3);
    }
}

// One section: its chords, bass, lead and drums from iSeed, from iAt on.
void AddSection(Track& ioTrack, const Palette& iP, uint32_t iSeed, uint64_t iAt)
{
    Random random(iSeed);
    // Turns a scale degree into a MIDI note, rounding the octave down for negative degrees too.
    // With seven notes, degree 9 is octave 1, note 2, and degree -1 is octave -1, note 6.
    const auto degree = [&](int iDegree) {
        const int size = int(iP.mScale.size());
        const int octave = iDegree >= 0 ? iDegree / size : -((-iDegree + size - 1) / size);
        return iP.mRoot + 12 * octave + iP.mScale[size_t(iDegree - octave * size)];
    };
    const uint64_t beat = iP.mBeatFrames;
    for (int bar = 0; bar < kBarsPerSection; ++bar) {
        const uint64_t barAt = iAt + uint64_t(bar) * BarFrames(iP);
        const int chord = random.Below(7);
        // Every other scale degree makes a triad, its notes panned left, centre and right.
        for (int n = 0; n < 3; ++n)
            AddTone(ioTrack, iP.mRate, barAt, BarFrames(iP), NoteHz(degree(chord + 2 * n) + 12),
                    iP.mPad, 0.12, n - 1.0, iP.mPadsOnly ? 8.0 : 2.0);
        // The lead's draws are skipped as well, so from the second bar on the chords can differ
        // from those of the full arrangement with the same seed.
        if (iP.mPadsOnly)
            continue;
        for (int b = 0; b < kBeatsPerBar; ++b) {
            // The third beat has the chord's fifth, the other beats its root, an octave below the
            // scale's own range.
            const int note = degree(chord + (b == 2 ? 4 : 0)) - 12;
            AddTone(ioTrack, iP.mRate, barAt + uint64_t(b) * beat, beat * 9 / 10, NoteHz(note),
                    iP.mBass, 0.35, 0.0, 0.4);
        }
        for (int e = 0; e < 8; ++e) {
            if (random.Below(4) == 0)
                continue;
            const int note = degree(chord + random.Below(8)) + 24;
            AddTone(ioTrack, iP.mRate, barAt + uint64_t(e) * beat / 2, beat / 2, NoteHz(note),
                    iP.mLead, 0.22, 0.4, 0.3);
        }
        AddDrums(ioTrack, iP, barAt);
    }
}

// The sections in turn into a track of their length plus iSpill frames for
// what sounds on after the last one.
Track RenderSections(const Palette& iP, uint16_t iChannels, const std::vector<uint32_t>& iSeeds,
                     uint64_t iSpill)
{
    const uint64_t section = BarFrames(iP) * kBarsPerSection;
    Track track(iChannels, section * iSeeds.size() + iSpill);
    // Sounds are added to the track, so the ringing end of one section mixes with the start of the
    // next.
    for (size_t s = 0; s < iSeeds.size(); ++s)
        AddSection(track, iP, iSeeds[s], section * s);
    return track;
}

SynthSong Quantise(const Track& iTrack, uint32_t iRate, bool iDither, uint32_t iSeed,
                   double iPeak = 0.7)
{
    float peak = 0;
    for (float level : iTrack.mLevels)
        peak = std::max(peak, std::fabs(level));
    // The loudest level is brought to iPeak of full scale, 0.7 * 32767 = 22937 by default. An
    // all-silent track keeps gain 1, which avoids dividing by 0.
    const double gain = peak > 0 ? iPeak * 32767 / peak : 1;
    Random random(iSeed * 31 + 5);
    SynthSong song;
    song.mRate = iRate;
    song.mChannels = iTrack.mChannels;
    song.mFrames = iTrack.Frames();
    song.mPcm.reserve(iTrack.mLevels.size() * 2);
    for (float level : iTrack.mLevels) {
        double value = level * gain;
        // The difference of two uniform draws is triangular dither of less than one step either
        // way. It is drawn afresh for each sample, so repeated passes are not equal bit for bit.
        if (iDither)
            value += random.Unit() - random.Unit();
        const long sample = std::clamp(std::lround(value), -32768l, 32767l);
        PutLe16(song.mPcm, uint16_t(int16_t(sample)));
    }
    return song;
}

// A linear fade over the end: the first faded frame keeps its level and the last gets 1 / fade of
// it. A fade longer than the track covers all of it.
void Fade(Track& ioTrack, uint32_t iRate, double iSeconds)
{
    const uint64_t frames = ioTrack.Frames();
    const uint64_t fade = std::min<uint64_t>(frames, uint64_t(iSeconds * iRate));
    for (uint64_t f = frames - fade; f < frames; ++f)
        for (uint16_t c = 0; c < ioTrack.mChannels; ++c)
            ioTrack.mLevels[size_t(f) * ioTrack.mChannels + c] *=
                float(double(frames - f) / double(fade));
}

} // namespace

SynthSong LoopingSong(const SynthOptions& iOptions)
{
    Palette p = MakePalette(iOptions.mRate, iOptions.mSeed);
    p.mPadsOnly = iOptions.mPadsOnly;
    const uint64_t section = BarFrames(p) * kBarsPerSection;
    const uint64_t spill = iOptions.mRate; // releases and the kick's ring
    Random random(iOptions.mSeed * 7 + 3);
    // Lengths are rounded to whole sections. At 120 beats a minute a section lasts 4 s, so 10 s
    // become 3 sections. The intro may come out empty, while a body length given in seconds makes
    // at least one section.
    const size_t introSections =
        size_t(std::max(0.0, std::round(iOptions.mIntroSeconds * p.mRate / double(section))));
    const size_t bodySections =
        iOptions.mBodySections > 0
            ? size_t(iOptions.mBodySections)
            : size_t(std::max(1.0, std::round(iOptions.mBodySeconds * p.mRate / double(section))));
    std::vector<uint32_t> intro, body;
    for (size_t s = 0; s < introSections; ++s)
        intro.push_back(random.Next());
    for (size_t s = 0; s < bodySections; ++s)
        body.push_back(random.Next());
    // With fewer than three sections, the second would be the last itself or not exist.
    if (iOptions.mRepeatedSection && body.size() >= 3)
        body[body.size() - 1] = body[1];
    size_t phraseShift = 0; // sections
    if (iOptions.mPhraseRatio > 1) {
        const size_t n = body.size(), m = size_t(std::max(1, iOptions.mPhraseSections));
        // Makes the end of the body repeat music from phraseShift sections earlier. With 8
        // sections, a ratio of 1.25 and one phrase section, the shift is 2 and body[7] becomes a
        // copy of body[5]. When the phrase does not fit into the body, nothing is copied and no
        // lag is reported.
        phraseShift = size_t(std::lround((iOptions.mPhraseRatio - 1) * double(n)));
        if (phraseShift >= 1 && phraseShift + m <= n)
            for (size_t j = n - phraseShift - m; j < n - phraseShift; ++j)
                body[j + phraseShift] = body[j];
        else
            phraseShift = 0;
    }

    // The body wraps round: what its end leaves sounding starts the next pass.
    const uint64_t silence = uint64_t(std::max(0.0, iOptions.mSilenceSeconds) * p.mRate);
    const uint64_t bodyFrames = section * body.size() + silence;
    const size_t bodyLevels = size_t(bodyFrames) * iOptions.mChannels;
    const auto renderBody = [&](const std::vector<uint32_t>& iSeeds) {
        Track track = RenderSections(p, iOptions.mChannels, iSeeds, spill + silence);
        // The track is longer than the body by the spill alone, and this part is added to the
        // body's start. Even the shortest section, 8 beats at 149 a minute, lasts over 3 s, so one
        // second of spill lands inside the body.
        for (size_t i = bodyLevels; i < track.mLevels.size(); ++i)
            track.mLevels[i - bodyLevels] += track.mLevels[i];
        track.mLevels.resize(bodyLevels);
        return track;
    };
    const Track bodyTrack = renderBody(body);
    // The second pass with new music from its middle to its last sections.
    std::vector<uint32_t> changed = body;
    // The last phrase sections stay as they were: with 8 sections and a phrase of 1, sections 4 to
    // 6 get new seeds.
    if (iOptions.mChangedSecondPass)
        for (size_t j = changed.size() / 2;
             j + size_t(std::max(1, iOptions.mPhraseSections)) < changed.size(); ++j)
            changed[j] = random.Next();
    const Track secondTrack = iOptions.mChangedSecondPass ? renderBody(changed) : Track(1, 0);

    const uint64_t introFrames = section * intro.size();
    const uint64_t tail = uint64_t(iOptions.mTailSeconds * p.mRate);
    Track introTrack = RenderSections(p, iOptions.mChannels, intro, std::max(spill, tail));
    if (tail > 0) {
        // A feedback echo that dies away (to -90 dB) over the tail.
        const uint64_t delay = uint64_t(0.23 * p.mRate);
        // The echo passes tail / delay times, and together these passes must give 10^-4.5. A tail
        // of 2.3 s has 10 of them, each scaled by about 0.355.
        const double feedback = std::pow(10.0, -4.5 * double(delay) / double(tail));
        const size_t step = size_t(delay) * iOptions.mChannels;
        // Going forwards in place makes each echo feed the next one.
        for (size_t i = step; i < introTrack.mLevels.size(); ++i)
            introTrack.mLevels[i] += float(feedback * introTrack.mLevels[i - step]);
    }
    // Without a tail the intro stops dead where the body begins. With one, it sounds on over the
    // start of the first pass, which then differs from later passes.
    const uint64_t reaches = tail > 0 ? introFrames + tail : introFrames;

    // mRepeats may be fractional, so the song can end in the middle of a pass.
    const uint64_t frames = introFrames + uint64_t(std::llround(iOptions.mRepeats * double(bodyFrames)));
    Track song(iOptions.mChannels, frames);
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < iOptions.mChannels; ++c) {
            float level = 0;
            if (f < reaches && f < introTrack.Frames())
                level += introTrack.mLevels[size_t(f) * iOptions.mChannels + c];
            if (f >= introFrames) {
                // Passes count from 0, so 1 is the second, the only one that can use the changed
                // body.
                const uint64_t pass = (f - introFrames) / bodyFrames;
                const Track& track =
                    pass == 1 && iOptions.mChangedSecondPass ? secondTrack : bodyTrack;
                level +=
                    track.mLevels[size_t((f - introFrames) % bodyFrames) * iOptions.mChannels + c];
            }
            song.mLevels[size_t(f) * iOptions.mChannels + c] = level;
        }
    }
    if (iOptions.mFadeSeconds > 0)
        Fade(song, p.mRate, iOptions.mFadeSeconds);
    SynthSong out = Quantise(song, p.mRate, iOptions.mDither, iOptions.mSeed, iOptions.mPeak);
    out.mIntroFrames = uint32_t(introFrames);
    out.mBodyFrames = uint32_t(bodyFrames);
    // The copied phrase in one pass matches its source in the pass before, which lies one body and
    // phraseShift sections back.
    if (phraseShift > 0)
        out.mPhraseLagFrames = uint32_t(bodyFrames + section * phraseShift);
    return out;
}

SynthSong ThroughComposedSong(const SynthOptions& iOptions, double iSeconds)
{
    Palette p = MakePalette(iOptions.mRate, iOptions.mSeed);
    p.mPadsOnly = iOptions.mPadsOnly;
    const uint64_t section = BarFrames(p) * kBarsPerSection;
    Random random(iOptions.mSeed * 7 + 3);
    std::vector<uint32_t> seeds;
    // The length is rounded up to whole sections: 10 s with sections of 4 s give 12 s. There is no
    // spill, so what would ring on after the last section is cut off.
    for (uint64_t at = 0; at < uint64_t(iSeconds * p.mRate); at += section)
        seeds.push_back(random.Next());
    Track track = RenderSections(p, iOptions.mChannels, seeds, 0);
    if (iOptions.mFadeSeconds > 0)
        Fade(track, p.mRate, iOptions.mFadeSeconds);
    return Quantise(track, p.mRate, iOptions.mDither, iOptions.mSeed, iOptions.mPeak);
}

SynthSong NoiseSong(uint32_t iRate, uint16_t iChannels, double iSeconds, uint32_t iSeed)
{
    Random random(iSeed);
    Track track(iChannels, uint64_t(iSeconds * iRate));
    // Three uniform draws less their mean give noise around 0, between -1.5 and 1.5, with small
    // values more frequent than large ones.
    for (float& level : track.mLevels)
        level = float(random.Unit() + random.Unit() + random.Unit() - 1.5);
    return Quantise(track, iRate, false, iSeed);
}

SynthSong SweepSong(uint32_t iRate, uint16_t iChannels, double iSeconds)
{
    Track track(iChannels, uint64_t(iSeconds * iRate));
    const double from = 40, to = 12000, frames = double(track.Frames());
    double phase = 0;
    for (uint64_t f = 0; f < track.Frames(); ++f) {
        // The pitch rises by equal ratios in equal times, so halfway through it is the geometric
        // mean, about 693 Hz. Keeping the phase below 2 pi preserves its precision over long
        // sweeps.
        const double hz = from * std::pow(to / from, double(f) / frames);
        phase = std::fmod(phase + 2 * M_PI * hz / iRate, 2 * M_PI);
        for (uint16_t c = 0; c < iChannels; ++c)
            track.mLevels[size_t(f) * iChannels + c] = float(0.5 * std::sin(phase));
    }
    return Quantise(track, iRate, true, 9);
}

Bytes SongFile(const SynthSong& iSong)
{
    return Song(iSong.mChannels, iSong.mRate, 16, iSong.mPcm);
}

// Replaces the song's samples with what an encoder and decoder make of them. An unknown codec, a
// command that fails or is not installed, or output without a data chunk gives false and leaves
// ioSong as it was. On success only the PCM and the frame count change; the intro, body and lag
// figures keep their values from before coding.
bool LossyRoundTrip(SynthSong& ioSong, const std::string& iCodec, const std::string& iQuality)
{
    TempDir dir;
    const std::string wav = dir.File("song.wav"), coded = dir.File("song.coded"),
                      decoded = dir.File("decoded.wav");
    WriteFile(wav, SongFile(ioSong));
    const auto run = [](const std::string& iCommand) {
        return std::system((iCommand + " >/dev/null 2>&1").c_str()) == 0;
    };
    bool ok = false;
    if (iCodec == "vorbis")
        ok = run("oggenc -Q -q " + iQuality + " -o '" + coded + "' '" + wav + "'") &&
             run("oggdec -Q -o '" + decoded + "' '" + coded + "'");
    else if (iCodec == "mp3")
        // Other rates would be resampled, which changes every length.
        ok = ioSong.mRate == 44100 &&
             run("lame --quiet -b " + iQuality + " '" + wav + "' '" + coded + "'") &&
             run("mpg123 -q -w '" + decoded + "' '" + coded + "'");
    if (!ok)
        return false;
    // The decoders write 16-bit PCM of the song's rate and channels; its
    // data chunk is found by walking the chunks.
    const Bytes file = ReadFile(decoded);
    const auto le32 = [&](size_t iAt) {
        return uint32_t(file[iAt]) | uint32_t(file[iAt + 1]) << 8 | uint32_t(file[iAt + 2]) << 16 |
               uint32_t(file[iAt + 3]) << 24;
    };
    // Starts after the 12 bytes of RIFF, size and WAVE. Chunk sizes are rounded up to even, so a
    // size of 5 moves on by 8 + 6 bytes.
    for (size_t at = 12; at + 8 <= file.size(); at += 8 + ((le32(at + 4) + 1) & ~1u)) {
        if (std::equal(file.begin() + long(at), file.begin() + long(at) + 4, "data")) {
            // A data size larger than the rest of the file is cut to what is there.
            const size_t size = std::min<size_t>(le32(at + 4), file.size() - at - 8);
            ioSong.mPcm.assign(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size));
            ioSong.mFrames = ioSong.mPcm.size() / (2u * ioSong.mChannels);
            return true;
        }
    }
    return false;
}
