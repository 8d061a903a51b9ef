// How often the loop finder gets songs right, on songs made here with known
// loops: the best candidate must have exactly the body's length and a smooth
// seam; on songs where nothing repeats it must find nothing. The lossy kinds
// go through oggenc/oggdec and lame/mpg123.
//
//   loopfind_accuracy_bench [SONGS_PER_KIND] [-v] [-k DIR]
//   -v      print every song's candidates, not only the failures'
//   -k DIR  keep the songs it gets wrong in DIR, as SEED.wav
//   -o TEXT only the kinds whose name holds TEXT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/SynthSongs.h"
#include "support/TestFiles.h"
#include "analysis/LoopFinder.h"
#include "song/TWav.h"

namespace {

// Makes songs with known loops from a table of kinds, hands them to the loop finder and counts how
// often its answer is right. main runs each selected kind in turn: the kind's mMake draws lengths
// from a Random and builds a song, which is written to a temporary file, sent through a codec if
// the kind names one, loaded and searched. The first candidate is judged against the song's own
// body length, and the results feed one row per kind and the totals at the end. Songs reuse the
// same temporary file names, so each must be finished with before the next is written.
struct Random {
    uint64_t mState;
    explicit Random(uint64_t iSeed) : mState(iSeed * 0x2545F4914F6CDD1Dull + 17) {}
    double Unit()
    {
        // The arithmetic is unsigned, so it wraps modulo 2^64; the same seed gives the same
        // numbers on each run.
        mState = mState * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the upper 53 bits, as many as a double holds exactly, and the divisor is
        // 2^53. The result is therefore at least 0 and always below 1.
        return double(mState >> 11) / 9007199254740992.0;
    }
    double Between(double iLow, double iHigh) { return iLow + (iHigh - iLow) * Unit(); }
};

enum class Codec { None, Vorbis, Mp3 };

struct Lossy {
    // None skips the round trip altogether; RoundTrip itself must not be called with it.
    Codec mCodec;
    const char* mQuality; // oggenc -q, or lame -b
};

struct Kind {
    const char* mName;
    // Chooses the test as well as the total: true asks for the exact body length with a smooth
    // seam, false asks for an empty result.
    bool mRepeats;
    Lossy mLossy;
    // Takes all its random lengths from ioRandom, which runs on from song to song within a kind.
    // One more or one fewer draw in here changes every later song of that kind.
    std::function<SynthSong(uint32_t iSeed, Random& ioRandom)> mMake;
};

// Takes three draws in a fixed order: intro, body, repeats. Callers that overwrite a field
// afterwards still use up its draw, so the numbers they draw next come fourth and later.
SynthOptions Looping(uint32_t iSeed, Random& ioRandom)
{
    SynthOptions o;
    o.mSeed = iSeed;
    o.mIntroSeconds = ioRandom.Between(0, 20);
    o.mBodySeconds = ioRandom.Between(15, 90);
    // Counted in bodies: at 1.2 only a fifth of the body is heard a second time, which is the
    // least evidence of a loop these songs offer.
    o.mRepeats = ioRandom.Between(1.2, 2.5);
    return o;
}

// A tracker song's pass: a few sections of music, then silence.
SynthSong SilentPass(uint32_t iSeed, Random& ioRandom, double iSilence, bool iDither)
{
    SynthOptions o = Looping(iSeed, ioRandom);
    // The cast cuts off the fraction, so the sum is 3, 4 or 5 sections.
    o.mBodySections = 3 + int(ioRandom.Between(0, 3));
    // Varies the length by a tenth either way: 20 asks for 18 to 22 s, 72 for 64.8 to 79.2 s.
    o.mSilenceSeconds = iSilence * ioRandom.Between(0.9, 1.1);
    o.mRepeats = ioRandom.Between(1.6, 2.2);
    o.mDither = iDither;
    return LoopingSong(o);
}

// Two passes whose last sections play again sections from earlier in the
// body, so that at about iRatio bodies the end of the song agrees with
// itself.
SynthSong Phrase(uint32_t iSeed, Random& ioRandom, double iRatio, int iSections)
{
    SynthOptions o = Looping(iSeed, ioRandom);
    o.mBodySections = iSections;
    // The ratios used below come out at or close to whole sections: 1.5 x 12 = 18, 1.667 x 12 =
    // 20.004 and 1.6875 x 16 = 27. Change the ratio and the section count together.
    o.mPhraseRatio = iRatio;
    // Gives 2 or 3 sections.
    o.mPhraseSections = 2 + int(ioRandom.Between(0, 2));
    o.mRepeats = 2;
    o.mDither = true;
    return LoopingSong(o);
}

// True only if the shell ran the command and it ended with status 0, so a program that isn't
// installed counts as a failure too. The command passes through the shell, which is why callers
// put file names in single quotes.
bool Run(const std::string& iCommand)
{
    return std::system((iCommand + " >/dev/null 2>&1").c_str()) == 0;
}

// Encodes and decodes the song; false when the codec's programs fail.
bool RoundTrip(const std::string& iWav, const std::string& iOut, const Lossy& iLossy,
               const TempDir& iDir)
{
    // Every codec other than Vorbis takes the MP3 path below. In both paths the && leaves out the
    // decoder when the encoder has failed, so an older song's encoded file isn't decoded in its
    // place.
    if (iLossy.mCodec == Codec::Vorbis) {
        const std::string ogg = iDir.File("song.ogg");
        return Run("oggenc -Q -q " + std::string(iLossy.mQuality) + " -o '" + ogg + "' '" + iWav +
                   "'") &&
               Run("oggdec -Q -o '" + iOut + "' '" + ogg + "'");
    }
    const std::string mp3 = iDir.File("song.mp3");
    // Low rates would otherwise be resampled, which changes every length.
    return Run("lame --quiet --resample 44.1 -b " + std::string(iLossy.mQuality) + " '" + iWav +
               "' '" + mp3 + "'") &&
           Run("mpg123 -q -w '" + iOut + "' '" + mp3 + "'");
}

} // namespace

// Returns 1 only when a codec's programs fail. Missed goals still return 0 and show up only in the
// printed text, so a script has to read the last line.
int main(int argc, char** argv)
{
    // Children are forked: nothing may wait in the buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int perKind = 20;
    bool verbose = false;
    std::string keep, only;
    // Whatever isn't a known option is taken as the number of songs per kind. Text that atoi can't
    // read counts as 0 and is raised to 1, which also keeps the share's division below from
    // dividing by zero.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v")
            verbose = true;
        else if (arg == "-k" && i + 1 < argc)
            keep = argv[++i];
        else if (arg == "-o" && i + 1 < argc)
            only = argv[++i];
        else
            perKind = std::max(1, std::atoi(argv[i]));
    }
    // A kind's position here sets its random numbers and its songs' seeds. A kind inserted in the
    // middle gives all kinds after it different songs, so add new ones at the end if results are
    // to stay comparable.
    const std::vector<Kind> kinds = {
        {"bit-identical repeats",
         true,
         {Codec::None, ""},
         [](uint32_t s, Random& r) { return LoopingSong(Looping(s, r)); }},
        {"dithered repeats",
         true,
         {Codec::None, ""},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             o.mDither = true;
             return LoopingSong(o);
         }},
        {"echo of the intro into the first pass",
         true,
         {Codec::None, ""},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             // Drawn again because Looping may give no intro at all. With at least 4 s of intro
             // and at most 4 s of tail, the intro is never shorter than the tail.
             o.mIntroSeconds = r.Between(4, 20);
             o.mDither = true;
             o.mTailSeconds = r.Between(1, 4);
             return LoopingSong(o);
         }},
        {"section repeated in the body, fade-out",
         true,
         {Codec::None, ""},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             o.mDither = true;
             o.mRepeatedSection = true;
             o.mFadeSeconds = r.Between(2, 8);
             // Moves the range from 1.2 to 2.5 passes up to 1.5 to 2.8.
             o.mRepeats += 0.3;
             return LoopingSong(o);
         }},
        {"short body, many passes, 48 kHz mono", true, {Codec::None, ""},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             o.mRate = 48000;
             o.mChannels = 1;
             o.mBodySeconds = r.Between(12, 18);
             // With this many passes, two or three bodies also fit as a loop, but only a candidate
             // of exactly one body counts as right.
             o.mRepeats = r.Between(4, 12);
             o.mDither = true;
             return LoopingSong(o);
         }},
        {"held chords alone, quiet (peak -30 dBFS), dithered", true, {Codec::None, ""},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             o.mPadsOnly = true;
             // 20 x log10(0.03) is about -30.5 dB.
             o.mPeak = 0.03;
             o.mDither = true;
             return LoopingSong(o);
         }},
        {"Vorbis round trip (oggenc -q 3)",
         true,
         {Codec::Vorbis, "3"},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             // Replaces Looping's 15 to 90 s, which keeps down the audio to be encoded and decoded
             // for each song.
             o.mBodySeconds = r.Between(15, 40);
             o.mDither = true;
             return LoopingSong(o);
         }},
        {"Vorbis round trip (oggenc -q 0)",
         true,
         {Codec::Vorbis, "0"},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             o.mBodySeconds = r.Between(15, 40);
             o.mDither = true;
             return LoopingSong(o);
         }},
        {"MP3 round trip (lame -b 128, mpg123)",
         true,
         {Codec::Mp3, "128"},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             o.mBodySeconds = r.Between(15, 40);
             o.mDither = true;
             return LoopingSong(o);
         }},
        {"MP3 round trip (lame -b 64, mpg123)",
         true,
         {Codec::Mp3, "64"},
         [](uint32_t s, Random& r) {
             SynthOptions o = Looping(s, r);
             o.mBodySeconds = r.Between(15, 40);
             o.mDither = true;
             return LoopingSong(o);
         }},
        {"20 s of digital silence in each pass", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return SilentPass(s, r, 20, false); }},
        {"40 s of digital silence in each pass", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return SilentPass(s, r, 40, false); }},
        {"72 s of digital silence in each pass", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return SilentPass(s, r, 72, false); }},
        {"20 s of dithered silence in each pass", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return SilentPass(s, r, 20, true); }},
        {"40 s of dithered silence in each pass", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return SilentPass(s, r, 40, true); }},
        {"72 s of dithered silence in each pass", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return SilentPass(s, r, 72, true); }},
        {"40 s of silence, Vorbis round trip (-q 3)", true, {Codec::Vorbis, "3"},
         [](uint32_t s, Random& r) { return SilentPass(s, r, 40, true); }},
        {"a phrase again at 1.5 bodies", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return Phrase(s, r, 1.5, 12); }},
        {"a phrase again at 1.667 bodies", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return Phrase(s, r, 1.667, 12); }},
        {"a phrase again at 1.6875 bodies", true, {Codec::None, ""},
         [](uint32_t s, Random& r) { return Phrase(s, r, 1.6875, 16); }},
        {"a phrase again at 1.6875 bodies, second pass new from its middle", true,
         {Codec::None, ""},
         [](uint32_t s, Random& r) {
             // The same settings as Phrase with 1.6875 and 16, written out here because
             // mChangedSecondPass has to be set before LoopingSong builds the song.
             SynthOptions o = Looping(s, r);
             o.mBodySections = 16;
             o.mPhraseRatio = 1.6875;
             o.mPhraseSections = 2 + int(r.Between(0, 2));
             o.mRepeats = 2;
             o.mDither = true;
             o.mChangedSecondPass = true;
             return LoopingSong(o);
         }},
        {"a phrase again at 1.667 bodies, MP3 round trip (-b 128)", true, {Codec::Mp3, "128"},
         [](uint32_t s, Random& r) { return Phrase(s, r, 1.667, 12); }},
        {"white noise",
         false,
         {Codec::None, ""},
         [](uint32_t s, Random& r) { return NoiseSong(44100, 2, r.Between(30, 120), s); }},
        {"sweep",
         false,
         {Codec::None, ""},
         [](uint32_t, Random& r) { return SweepSong(44100, 2, r.Between(30, 120)); }},
        {"sections that never repeat",
         false,
         {Codec::None, ""},
         [](uint32_t s, Random& r) {
             // Starts from the default options and not from Looping: the length is an argument of
             // its own, and one draw per song is enough.
             SynthOptions o;
             o.mSeed = s;
             o.mDither = true;
             return ThroughComposedSong(o, r.Between(30, 150));
         }},
        {"never repeating, MP3 round trip",
         false,
         {Codec::Mp3, "128"},
         [](uint32_t s, Random& r) {
             SynthOptions o;
             o.mSeed = s;
             o.mDither = true;
             return ThroughComposedSong(o, r.Between(30, 60));
         }},
    };

    TempDir dir;
    bool allMet = true;
    int loopsRight = 0, loopsTried = 0, falseFinds = 0, plainTried = 0;
    std::printf("%-42s %6s %8s %10s\n", "kind", "songs", "share", "s/song");
    for (size_t k = 0; k < kinds.size(); ++k) {
        const Kind& kind = kinds[k];
        // Without -o the text is empty, and find matches that at position 0 of any name, so no
        // kind is skipped. The comparison minds upper and lower case.
        if (kind.mName && std::string(kind.mName).find(only) == std::string::npos)
            continue;
        // A fresh generator per kind, so -o doesn't change the songs of the kinds it leaves in,
        // and a higher count per kind only adds songs after the same first ones.
        Random random(1000 + k);
        int right = 0, tried = 0;
        double seconds = 0;
        for (int n = 0; n < perKind; ++n) {
            // The fourth kind (k = 3) starts at 3001. Seeds, which also name the kept files, stay
            // distinct between kinds up to 1000 songs per kind.
            const uint32_t seed = uint32_t(k * 1000 + size_t(n) + 1);
            const SynthSong song = kind.mMake(seed, random);
            std::string path = dir.File("song.wav");
            WriteFile(path, SongFile(song));
            if (kind.mLossy.mCodec != Codec::None) {
                const std::string decoded = dir.File("decoded.wav");
                if (!RoundTrip(path, decoded, kind.mLossy, dir)) {
                    std::printf("%s: the codec's programs failed\n", kind.mName);
                    return 1;
                }
                // From here on the decoded file stands for the song: it is what the finder gets
                // and what -k keeps.
                path = decoded;
            }
            TWav wav;
            wav.Load(path, 0);
            // The clock covers FindLoops alone; making, encoding, decoding and loading the song
            // stay out of the s/song column.
            const auto start = std::chrono::steady_clock::now();
            const std::vector<LoopCandidate> found = FindLoops(wav);
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++tried;
            bool ok;
            // Only the length is compared, not where the loop starts: a loop moved as a whole by
            // some frames still has the body's length. The empty check must come first, as
            // found[0] doesn't exist otherwise.
            if (kind.mRepeats)
                ok = !found.empty() && found[0].mEnd - found[0].mStart == song.mBodyFrames &&
                     found[0].mSeam.mSmooth;
            else
                ok = found.empty();
            right += ok;
            if (!ok && !keep.empty())
                WriteFile(keep + "/" + std::to_string(seed) + ".wav", ReadFile(path));
            if (verbose || !ok) {
                std::printf("  %s seed %u: %.1f s, intro %u body %u:", ok ? "ok  " : "FAIL", seed,
                            double(song.mFrames) / song.mRate, song.mIntroFrames, song.mBodyFrames);
                for (const LoopCandidate& c : found)
                    std::printf(" [%u %u len %u %.3f/%.3f %s]", c.mStart, c.mEnd, c.mEnd - c.mStart,
                                c.mScore, c.mMatch, SeamText(c.mSeam).c_str());
                std::printf("\n");
            }
        }
        const double share = 100.0 * right / tried;
        // Of 20 songs one may fail: 19 give 95.0 and pass, 18 give 90.0 and don't.
        allMet = allMet && share >= 95;
        if (kind.mRepeats) {
            loopsRight += right;
            loopsTried += tried;
        } else {
            falseFinds += tried - right;
            plainTried += tried;
        }
        std::printf("%-42s %6d %7.1f%% %10.3f   (%s, goal >= 95%%)\n", kind.mName, tried, share,
                    seconds / tried, kind.mRepeats ? "exact length, smooth seam" : "nothing found");
    }
    // When -o leaves no looping kind, nothing was tried; 100 avoids the division by zero and lets
    // the goal count as met.
    const double loopShare = loopsTried > 0 ? 100.0 * loopsRight / loopsTried : 100.0;
    // Stricter than the kinds' own goals. With 20 songs in each of the 22 looping kinds, 432 of
    // 440 must be right, so one miss per kind is too many; and a single false find fails the
    // whole, though its kind may still reach 95%.
    allMet = allMet && loopShare >= 98 && falseFinds == 0;
    std::printf("loops exact with a smooth seam: %d of %d (%.1f%%, goal >= 98%%); false finds: %d"
                " of %d (goal 0)\n",
                loopsRight, loopsTried, loopShare, falseFinds, plainTried);
    std::printf("all goals met: %s\n", allMet ? "yes" : "no");
    return 0;
}
