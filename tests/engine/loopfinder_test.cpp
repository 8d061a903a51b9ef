#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/SynthSongs.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "analysis/LoopFinder.h"
#include "song/TWav.h"

namespace {

WAVEFORMATEX Format(uint16_t iChannels, uint32_t iRate, uint16_t iBits)
{
    WAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = iChannels;
    format.nSamplesPerSec = iRate;
    format.wBitsPerSample = iBits;
    // 16-bit stereo gives 2 * 16 / 8 = 4 bytes a frame. The division drops a remainder, and the
    // searches get their block size as a separate argument.
    format.nBlockAlign = uint16_t(iChannels * iBits / 8);
    format.nAvgBytesPerSec = iRate * format.nBlockAlign;
    return format;
}

std::vector<LoopCandidate> Find(const SynthSong& iSong)
{
    return FindLoops(iSong.mPcm.data(), iSong.mPcm.size(), Format(iSong.mChannels, iSong.mRate, 16),
                     iSong.mChannels * 2);
}

// A short song: an intro of a section, then a body of one or two.
SynthOptions Small(uint32_t iSeed, uint32_t iRate = 11025, uint16_t iChannels = 2)
{
    SynthOptions options;
    options.mRate = iRate;
    options.mChannels = iChannels;
    options.mSeed = iSeed;
    options.mIntroSeconds = 4;
    options.mBodySeconds = 6;
    // The intro and 1.6 passes of the body make 4 + 9.6 = 13.6 seconds, so the second pass breaks
    // off after 3.6 seconds and the search has only that much repetition to go by.
    options.mRepeats = 1.6;
    return options;
}

// The loop plays like the song: from its end on, the song holds what follows
// its start, frame for frame.
void ExpectRepeatsExactly(const SynthSong& iSong, const LoopCandidate& iLoop)
{
    const size_t block = iSong.mChannels * 2u;
    // The frames left after the loop's end. As the start lies before the end, as many frames are
    // there from the start on.
    const size_t after = size_t(iSong.mFrames - iLoop.mEnd) * block;
    EXPECT_EQ(
        std::memcmp(&iSong.mPcm[iLoop.mStart * block], &iSong.mPcm[iLoop.mEnd * block], after), 0);
}

struct RepeatCase {
    const char* mName;
    SynthOptions mOptions;
    // Set where both passes hold the same bytes, so that an exact match can be demanded.
    bool mBitIdentical;
};

TEST(LoopFinder, FindsTheBodyExactlyWithASmoothSeam)
{
    std::vector<RepeatCase> cases;
    cases.push_back({"bit-identical stereo", Small(1), true});
    cases.push_back({"bit-identical mono at 8 kHz", Small(2, 8000, 1), true});
    cases.push_back({"no intro", Small(3), true});
    cases.back().mOptions.mIntroSeconds = 0;
    // The start must leave the first frames, or a load would not loop it.
    cases.push_back({"no intro, a fifth of a pass more", Small(9), true});
    cases.back().mOptions.mIntroSeconds = 0;
    cases.back().mOptions.mRepeats = 1.2;
    SynthOptions dithered = Small(4);
    dithered.mDither = true;
    cases.push_back({"independent dither in each pass", dithered, false});
    SynthOptions tail = Small(5, 22050);
    tail.mDither = true;
    tail.mTailSeconds = 1;
    tail.mRepeats = 1.8;
    cases.push_back({"an echo of the intro in the first pass", tail, false});
    SynthOptions faded = Small(6);
    faded.mRepeats = 2.1;
    faded.mFadeSeconds = 2;
    cases.push_back({"a fade over the end", faded, false});
    for (const RepeatCase& c : cases) {
        const SynthSong song = LoopingSong(c.mOptions);
        const std::vector<LoopCandidate> loops = Find(song);
        ASSERT_FALSE(loops.empty()) << c.mName;
        const LoopCandidate& best = loops.front();
        EXPECT_EQ(best.mEnd - best.mStart, song.mBodyFrames) << c.mName;
        EXPECT_TRUE(best.mSeam.mHasVerdict && best.mSeam.mSmooth) << c.mName;
        EXPECT_GE(best.mStart, song.mIntroFrames) << c.mName;
        EXPECT_LE(best.mEnd, song.mFrames) << c.mName;
        EXPECT_GT(best.mScore, 0.5) << c.mName;
        EXPECT_LE(loops.size(), kMaxLoopCandidates) << c.mName;
        for (size_t i = 1; i < loops.size(); ++i)
            EXPECT_GE(loops[i - 1].mScore, loops[i].mScore - 0.0005) << c.mName;
        // Each is a loop that a load of the file holding it would play.
        for (const LoopCandidate& loop : loops)
            EXPECT_TRUE(
                LoopPlays(loop.mStart, loop.mEnd, song.mChannels * 2, uint32_t(song.mPcm.size())))
                << c.mName << " " << loop.mStart << ":" << loop.mEnd;
        if (c.mBitIdentical) {
            EXPECT_EQ(best.mMatch, 1.0) << c.mName;
            ExpectRepeatsExactly(song, best);
        }
    }
}

// Songs as tracker modules and game tracks come: long silence inside each
// pass, a phrase that plays again inside the body, and lossy round trips.
TEST(LoopFinder, FindsBodiesWithSilenceOrARecurringPhrase)
{
    struct Case {
        std::string mName;
        SynthOptions mOptions;
        const char* mCodec = nullptr; // a lossy round trip first
    };
    std::vector<Case> cases;
    for (double silence : {0.0, 20.0, 40.0, 72.0})
        for (bool dither : {false, true}) {
            Case c{std::to_string(int(silence)) + " s of silence" + (dither ? ", dithered" : ""),
                   Small(40 + uint32_t(silence))};
            c.mOptions.mBodySections = 4;
            c.mOptions.mSilenceSeconds = silence;
            c.mOptions.mRepeats = 2;
            c.mOptions.mDither = dither;
            cases.push_back(c);
        }
    for (double ratio : {1.5, 1.667, 1.6875}) {
        Case c{"a phrase again at " + std::to_string(ratio) + " bodies", Small(50)};
        c.mOptions.mBodySections = ratio == 1.6875 ? 16 : 12;
        c.mOptions.mPhraseRatio = ratio;
        c.mOptions.mRepeats = 2;
        c.mOptions.mDither = true;
        cases.push_back(c);
    }
    // The true body agrees over half of the second pass only, the phrase to
    // the song's end.
    Case halfway{"a phrase again at 1.6875 bodies, the second pass new from its middle",
                 Small(52)};
    halfway.mOptions.mBodySections = 16;
    halfway.mOptions.mPhraseRatio = 1.6875;
    halfway.mOptions.mRepeats = 2;
    halfway.mOptions.mDither = true;
    halfway.mOptions.mChangedSecondPass = true;
    cases.push_back(halfway);
    // Quiet held chords alone: the autocorrelation's peak is broad, its top
    // 172 frames off the body.
    Case pads{"quiet held chords, one pass and a quarter", Small(5015, 44100)};
    pads.mOptions.mPadsOnly = true;
    pads.mOptions.mPeak = 0.03;
    pads.mOptions.mDither = true;
    pads.mOptions.mIntroSeconds = 8.9;
    pads.mOptions.mBodySeconds = 17.8;
    pads.mOptions.mRepeats = 1.23;
    cases.push_back(pads);
    Case vorbis{"40 s of silence, Vorbis round trip", Small(60, 22050)};
    vorbis.mOptions.mBodySections = 4;
    vorbis.mOptions.mSilenceSeconds = 40;
    vorbis.mOptions.mRepeats = 2;
    vorbis.mOptions.mDither = true;
    vorbis.mCodec = "vorbis";
    cases.push_back(vorbis);
    Case mp3{"a phrase again at 1.667 bodies, MP3 round trip", Small(61, 44100)};
    mp3.mOptions.mBodySections = 12;
    mp3.mOptions.mPhraseRatio = 1.667;
    mp3.mOptions.mRepeats = 2;
    mp3.mOptions.mDither = true;
    mp3.mCodec = "mp3";
    cases.push_back(mp3);
    for (const Case& c : cases) {
        SynthSong song = LoopingSong(c.mOptions);
        if (c.mOptions.mPhraseRatio > 0) {
            ASSERT_GT(song.mPhraseLagFrames, song.mBodyFrames) << c.mName;
        }
        if (c.mCodec) {
            ASSERT_TRUE(LossyRoundTrip(song, c.mCodec, c.mCodec == std::string("mp3") ? "128" : "3"))
                << c.mName;
        }
        const std::vector<LoopCandidate> loops = Find(song);
        ASSERT_FALSE(loops.empty()) << c.mName;
        EXPECT_EQ(loops[0].mEnd - loops[0].mStart, song.mBodyFrames) << c.mName;
        EXPECT_TRUE(loops[0].mSeam.mSmooth) << c.mName << " " << SeamText(loops[0].mSeam);
        EXPECT_GE(loops[0].mStart, song.mIntroFrames) << c.mName;
        if (!c.mCodec && !c.mOptions.mDither)
            ExpectRepeatsExactly(song, loops[0]);
        // Best first, in the order of the scores as printed.
        for (size_t i = 1; i < loops.size(); ++i)
            EXPECT_GE(std::lround(loops[i - 1].mScore * 1000), std::lround(loops[i].mScore * 1000))
                << c.mName;
    }
}

// A stored loop whose bound is off by up to 300 ms: the search moves that
// bound to the frame where what follows the jump is what follows the end.
TEST(LoopFinder, SeamSearchMovesABoundToTheCleanSeam)
{
    SynthOptions options = Small(70, 22050);
    options.mDither = true;
    options.mRepeats = 2;
    const SynthSong song = LoopingSong(options);
    const TMemoryPcm pcm(song.mPcm.data(), song.mPcm.size());
    const WAVEFORMATEX format = Format(2, 22050, 16);
    const int64_t ms = 22050 / 1000;
    // Past the intro's notes that sound on into the first pass.
    const uint32_t start = song.mIntroFrames + 2 * 22050, body = song.mBodyFrames;
    const uint32_t last = uint32_t(song.mFrames);
    struct Case {
        const char* mName;
        LoopLine mBound;
        LoopRegion mLoop;
        LoopRegion mClean;
    };
    const std::vector<Case> cases = {
        {"end 290 ms late", LoopLine::End, {start, uint32_t(start + body + 290 * ms)},
         {start, start + body}},
        {"end 170 ms early", LoopLine::End, {start, uint32_t(start + body - 170 * ms)},
         {start, start + body}},
        {"end 3 frames late", LoopLine::End, {start, start + body + 3}, {start, start + body}},
        {"end already clean", LoopLine::End, {start, start + body}, {start, start + body}},
        {"start 250 ms early", LoopLine::Start, {uint32_t(start - 250 * ms), start + body},
         {start, start + body}},
        {"start 120 ms late", LoopLine::Start, {uint32_t(start + 120 * ms), start + body},
         {start, start + body}},
        // Ending at the song's end: nothing follows, what precedes is compared.
        {"end at the song's end, start late", LoopLine::Start,
         {last - body + uint32_t(200 * ms), last}, {last - body, last}},
    };
    for (const Case& c : cases) {
        const std::optional<LoopCandidate> moved =
            SearchSeam(const_cast<TMemoryPcm&>(pcm), format, 4, c.mLoop, c.mBound);
        ASSERT_TRUE(moved) << c.mName;
        EXPECT_EQ(moved->Region(), c.mClean) << c.mName << ": " << moved->mStart << ":" << moved->mEnd;
        EXPECT_GT(moved->mMatch, 0.99) << c.mName;
        EXPECT_TRUE(moved->mSeam.mSmooth) << c.mName << " " << SeamText(moved->mSeam);
    }
    // A bound never moves further than the search reaches, nor past the other.
    const LoopRegion far{start, uint32_t(start + body + 600 * ms)};
    const std::optional<LoopCandidate> moved =
        SearchSeam(const_cast<TMemoryPcm&>(pcm), format, 4, far, LoopLine::End);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->mStart, far.mStart);
    EXPECT_LE(std::abs(int64_t(far.mEnd) - int64_t(moved->mEnd)), 300 * ms);
    // Nothing to compare: a song of one short loop, a loop past the song.
    EXPECT_FALSE(SearchSeam(const_cast<TMemoryPcm&>(pcm), format, 4, {0, last}, LoopLine::End));
    EXPECT_FALSE(
        SearchSeam(const_cast<TMemoryPcm&>(pcm), format, 4, {start, last + 1}, LoopLine::End));
}

TEST(LoopFinder, EchoedIntroStartsTheLoopOnceTheEchoHasDied)
{
    // The echo lasts 1.5 s into the first pass; undithered, the passes are
    // identical from there on, so the start must lie past it.
    SynthOptions options = Small(7, 22050);
    options.mTailSeconds = 1.5;
    options.mRepeats = 1.9;
    const SynthSong song = LoopingSong(options);
    const std::vector<LoopCandidate> loops = Find(song);
    ASSERT_FALSE(loops.empty());
    EXPECT_EQ(loops[0].mEnd - loops[0].mStart, song.mBodyFrames);
    // 22050 frames are one second, less than the 1.5 seconds of echo. The comparison below is the
    // strict part, because a start with the echo still audible would not repeat exactly.
    EXPECT_GE(loops[0].mStart, song.mIntroFrames + 22050);
    ExpectRepeatsExactly(song, loops[0]);
}

TEST(LoopFinder, BodyPlayedThreeTimesComesFirstBeforeItsDouble)
{
    SynthOptions options = Small(8);
    options.mIntroSeconds = 0;
    options.mBodySeconds = 4;
    // 3.4 passes of 4 seconds are 13.6 seconds. A loop of two passes, 8 seconds long, repeats just
    // as truly, so both are found and the single pass has to rank first.
    options.mRepeats = 3.4;
    const SynthSong song = LoopingSong(options);
    const std::vector<LoopCandidate> loops = Find(song);
    // Fatal, because the second candidate is read below.
    ASSERT_GE(loops.size(), 2u);
    EXPECT_EQ(loops[0].mEnd - loops[0].mStart, song.mBodyFrames);
    EXPECT_EQ(loops[1].mEnd - loops[1].mStart, 2 * song.mBodyFrames);
}

TEST(LoopFinder, FindsNothingWhereNothingRepeats)
{
    SynthOptions composed = Small(9);
    composed.mDither = true;
    const std::vector<std::pair<const char*, SynthSong>> songs = {
        {"white noise", NoiseSong(11025, 2, 12, 3)},
        {"a sweep", SweepSong(11025, 2, 12)},
        {"sections that never repeat", ThroughComposedSong(composed, 14)},
        {"a body shorter than 10 s and a quarter of the song",
         [] {
             // The song lasts 15 + 2 * 1.5 = 18 seconds, a quarter of which is 4.5, so the
             // 2-second body is below both limits although it does repeat.
             SynthOptions o = Small(10);
             // One section of body after at least three of intro.
             o.mBodySeconds = 2;
             o.mIntroSeconds = 15;
             o.mRepeats = 1.5;
             return LoopingSong(o);
         }()},
    };
    for (const auto& [name, song] : songs)
        EXPECT_TRUE(Find(song).empty()) << name;
}

TEST(LoopFinder, SongsItCannotSearchGiveNothing)
{
    // Eight seconds at 4 bytes a frame. Silence matches itself at any distance, yet it must not
    // count as a loop.
    const Bytes silence(4 * 11025 * 8, 0);
    EXPECT_TRUE(FindLoops(silence.data(), silence.size(), Format(2, 11025, 16), 4).empty());
    // 40 bytes are ten frames, far too few to search.
    const Bytes tiny = Pattern(40);
    EXPECT_TRUE(FindLoops(tiny.data(), tiny.size(), Format(2, 11025, 16), 4).empty());
    // 12-bit samples and a rate of 0 cannot be read.
    const SynthSong song = LoopingSong(Small(11));
    EXPECT_TRUE(FindLoops(song.mPcm.data(), song.mPcm.size(), Format(2, 11025, 12), 4).empty());
    EXPECT_TRUE(FindLoops(song.mPcm.data(), song.mPcm.size(), Format(2, 0, 16), 4).empty());
    EXPECT_TRUE(FindLoops(nullptr, 0, Format(2, 11025, 16), 4).empty());
    TWav empty;
    EXPECT_TRUE(FindLoops(empty).empty());
}

// At 1000 Hz the repeat of a 1200-frame pattern after an intro of 400 frames
// starts in the first 2000 frames and ends in the second half: a load would
// take it for the whole song, so it is no candidate. Without the intro, it
// plays.
TEST(LoopFinder, NoCandidateIsOneALoadTakesForTheWholeSong)
{
    for (const uint32_t intro : {400u, 0u}) {
        const Bytes pattern = Pattern(1200, 5);
        Bytes pcm = Pattern(intro, 6);
        while (pcm.size() < 3000)
            pcm.push_back(pattern[(pcm.size() - intro) % pattern.size()]);
        const std::vector<LoopCandidate> loops =
            FindLoops(pcm.data(), pcm.size(), Format(1, 1000, 8), 1);
        for (const LoopCandidate& loop : loops)
            EXPECT_TRUE(LoopPlays(loop.mStart, loop.mEnd, 1, uint32_t(pcm.size())))
                << intro << ": " << loop.mStart << ":" << loop.mEnd;
        if (intro == 0) {
            ASSERT_FALSE(loops.empty());
            EXPECT_EQ(loops[0].mEnd - loops[0].mStart, 1200u);
        }
    }
}

// A header's rate far above what the song holds: nothing to search, and no
// buffer sized by the rate (4 GHz once asked for 12 GB).
TEST(LoopFinder, AbsurdRateNeedsNoMemory)
{
    const SynthSong song = LoopingSong(Small(12));
    const pid_t child = ::fork();
    // The search runs in a child process, so that running out of memory cannot take the test
    // program down. The result comes back as the exit status, and _exit leaves out the parent's
    // exit handlers and buffered output.
    if (child == 0) {
        struct rusage before {
        }, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool none =
            FindLoops(song.mPcm.data(), song.mPcm.size(), Format(2, 0xFFFFFFFF, 16), 4).empty();
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss in KiB.
        ::_exit(!none ? 1 : after.ru_maxrss - before.ru_maxrss > 256 * 1024 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal, as when memory runs out, fails here before its status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: found a loop, 2: grew by more than 256 MiB";
}

TEST(LoopFinder, ReadsOtherSampleFormatsAlike)
{
    const SynthSong song = LoopingSong(Small(12));
    // The same song as 8-bit and as 32-bit float samples.
    Bytes eight, floats;
    for (size_t i = 0; i + 1 < song.mPcm.size(); i += 2) {
        // The low byte comes first: 0x00 0x80 is 0x8000, which is -32768 as int16_t.
        const int16_t level = int16_t(uint16_t(song.mPcm[i] | song.mPcm[i + 1] << 8));
        // 8-bit WAV samples are unsigned with silence at 128, so -32768 becomes 0 and 32767
        // becomes 255.
        eight.push_back(uint8_t((level >> 8) + 128));
        const float value = float(level) / 32768.0f;
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        floats.insert(floats.end(), bytes, bytes + 4);
    }
    WAVEFORMATEX floatFormat = Format(2, 11025, 32);
    // Format tag 3 is IEEE float, with levels from -1 to just under 1 after the division above.
    floatFormat.wFormatTag = 3;
    // The block size follows the sample size: 2 bytes a frame here and 8 for the floats.
    const std::vector<LoopCandidate> fromEight =
        FindLoops(eight.data(), eight.size(), Format(2, 11025, 8), 2);
    const std::vector<LoopCandidate> fromFloats =
        FindLoops(floats.data(), floats.size(), floatFormat, 8);
    ASSERT_FALSE(fromEight.empty());
    ASSERT_FALSE(fromFloats.empty());
    EXPECT_EQ(fromEight[0].mEnd - fromEight[0].mStart, song.mBodyFrames);
    EXPECT_EQ(fromFloats[0].mEnd - fromFloats[0].mStart, song.mBodyFrames);
    EXPECT_TRUE(fromEight[0].mSeam.mSmooth);
    EXPECT_TRUE(fromFloats[0].mSeam.mSmooth);
}

TEST(LoopFinder, GivesUpWhenAskedToStop)
{
    const SynthSong song = LoopingSong(Small(13));
    std::atomic<bool> stop{true};
    EXPECT_TRUE(
        FindLoops(song.mPcm.data(), song.mPcm.size(), Format(2, 11025, 16), 4, &stop).empty());
    // The same song with the flag cleared does give loops, so the empty result above came from the
    // flag.
    stop = false;
    EXPECT_FALSE(
        FindLoops(song.mPcm.data(), song.mPcm.size(), Format(2, 11025, 16), 4, &stop).empty());
}

TEST(LoopFinder, FoundLoopIsPlayedAndSavedLikeAStoredOne)
{
    TempDir dir;
    const SynthSong song = LoopingSong(Small(14));
    WriteFile(dir.File("found.wav"), SongFile(song));
    TWav wav;
    wav.Load(dir.File("found.wav"), 0);
    ASSERT_FALSE(wav.IsLoop());
    const std::vector<LoopCandidate> loops = FindLoops(wav);
    ASSERT_FALSE(loops.empty());
    // Read from the file in runs, the search finds the same.
    TWav streamed;
    streamed.LoadForExport(dir.File("found.wav"), 0);
    ASSERT_FALSE(streamed.PcmInMemory());
    const std::vector<LoopCandidate> fromFile = FindLoops(streamed);
    ASSERT_EQ(fromFile.size(), loops.size());
    for (size_t i = 0; i < loops.size(); ++i) {
        EXPECT_EQ(fromFile[i].Region(), loops[i].Region()) << i;
        EXPECT_EQ(fromFile[i].mScore, loops[i].mScore) << i;
        EXPECT_EQ(SeamText(fromFile[i].mSeam), SeamText(loops[i].mSeam)) << i;
    }
    wav.SetLoop(loops[0].Region());
    EXPECT_TRUE(wav.IsLoop());
    EXPECT_EQ(wav.GetLoopNum(), 1u);
    EXPECT_EQ(wav.GetLoop(0).dwStart, loops[0].mStart);
    EXPECT_EQ(wav.GetLoop(0).dwEnd, loops[0].mEnd);
    WriteWav(wav, dir.File("out.wav"), 2, 0.0);

    // The same bytes as the song with that loop stored in its smpl chunk.
    WriteFile(dir.File("stored.wav"),
              Song(2, 11025, 16, song.mPcm, {{loops[0].mStart, loops[0].mEnd}}));
    TWav stored;
    stored.Load(dir.File("stored.wav"), 0);
    ASSERT_TRUE(stored.IsLoop());
    WriteWav(stored, dir.File("expected.wav"), 2, 0.0);
    EXPECT_EQ(ReadFile(dir.File("out.wav")), ReadFile(dir.File("expected.wav")));
}

} // namespace
