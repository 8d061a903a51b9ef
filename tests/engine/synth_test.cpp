/*
 * Checks the rendering of module and emulated game music songs: their lengths, loop points,
 * samples and error messages. The inputs are small files built in memory, so that expected frame
 * counts can be worked out from rows, ticks and seconds. RenderWhole takes an opened file through
 * its order of calls: Start, Render until a short read, then Length. Module renders are also held
 * against libopenmpt, driven directly by OpenmptFrames, while emulated songs are held against the
 * lengths in their headers, tags and playlists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <libopenmpt/libopenmpt.h>

#include "common/LittleEndian.h"
#include "support/ExpectThrow.h"
#include "support/GameMusicFiles.h"
#include "support/TestFiles.h"
#include "synth/SynthSong.h"
#include "synth/VgmHeader.h"

namespace {

// Cuts a file short for the failure tests. iCount must not exceed the size, since the iterator
// would pass the end.
Bytes Head(const Bytes& iBytes, size_t iCount)
{
    return Bytes(iBytes.begin(), iBytes.begin() + std::ptrdiff_t(iCount));
}

// The samples of one render with the length the file reported after it.
struct Rendered {
    Bytes mPcm;
    SynthSongLength mLength;
};

// Song iSong of iFile rendered whole, in reads of iStep frames.
Rendered RenderWhole(TSynthFile& iFile, int32_t iSong, const SynthFormat& iFormat,
                     size_t iStep = 1000)
{
    // A read shorter than iStep marks the end. When the length is a multiple of iStep, one more
    // read of 0 frames ends it: 8000 frames in steps of 1000 take nine reads.
    Rendered out;
    iFile.Start(iSong, iFormat);
    Bytes buffer(iStep * iFormat.FrameBytes());
    for (;;) {
        const size_t got = iFile.Render(buffer.data(), iStep);
        out.mPcm.insert(out.mPcm.end(), buffer.begin(),
                        buffer.begin() + std::ptrdiff_t(got * iFormat.FrameBytes()));
        if (got < iStep)
            break;
    }
    // Asked only after the last read, so that a loop found while rendering is included.
    out.mLength = iFile.Length();
    return out;
}

std::unique_ptr<TSynthFile> Module(const Bytes& iBytes, const std::string& iName = "song.mod",
                                   const SynthLengths& iOptions = {})
{
    return OpenModule(iBytes.data(), iBytes.size(), iName, iOptions);
}

std::unique_ptr<TSynthFile> Emulated(const Bytes& iBytes, const std::string& iName,
                                     const std::string& iPlaylist = "",
                                     const SynthLengths& iOptions = {})
{
    return OpenEmulated(iBytes.data(), iBytes.size(), iPlaylist, iName, iOptions);
}

// The checker's view of a module's loop, from libopenmpt itself: the frames
// of one pass (repeat count 0) and of two (repeat count 1), to the song's
// end; with oPcm its 16-bit samples without dither.
uint64_t OpenmptFrames(const Bytes& iBytes, int32_t iSubsong, int32_t iRepeats, int32_t iRate,
                       Bytes* oPcm = nullptr)
{
    openmpt_module* module = openmpt_module_create_from_memory2(
        iBytes.data(), iBytes.size(), openmpt_log_func_silent, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr);
    // ASSERT can't be used in a function that returns a value, so the failure is recorded and 0
    // returned by hand.
    EXPECT_NE(module, nullptr);
    if (!module)
        return 0;
    // With "stop" the read returns 0 at the song's end, which is what ends the loop below. Dither
    // is off because its noise would spoil the comparison of samples byte by byte.
    openmpt_module_ctl_set_text(module, "play.at_end", "stop");
    openmpt_module_ctl_set_integer(module, "dither", 0);
    openmpt_module_select_subsong(module, iSubsong);
    openmpt_module_set_repeat_count(module, iRepeats);
    // Two samples for each of the 4096 stereo frames asked for.
    std::vector<int16_t> buffer(2 * 4096);
    uint64_t frames = 0;
    while (size_t got =
               openmpt_module_read_interleaved_stereo(module, iRate, 4096, buffer.data())) {
        frames += got;
        // The samples are appended, so oPcm must come in empty to hold this render alone.
        if (oPcm)
            for (size_t i = 0; i < 2 * got; ++i)
                PutLe16(*oPcm, uint16_t(buffer[i]));
    }
    openmpt_module_destroy(module);
    return frames;
}

// A speed of 0 leaves the speed in force: in the jump case the first pattern sets 2 and the other
// two still last 64 * 2 ticks. iLastRow is an effect and its operand for the pattern's last row.
ModulePattern Pattern(uint16_t iPeriod, uint8_t iSpeed = 0,
                      std::optional<std::pair<uint8_t, uint8_t>> iLastRow = std::nullopt,
                      uint32_t iRows = 64)
{
    ModulePattern pattern;
    pattern.mPeriod = iPeriod;
    pattern.mSpeed = iSpeed;
    pattern.mLastRowEffect = iLastRow;
    pattern.mRows = iRows;
    return pattern;
}

// Effect 0xB is the position jump of the MOD format, and its operand is the place in the order
// list. On a last row it sends the song there once the pattern is done.
constexpr std::pair<uint8_t, uint8_t> JumpTo(uint8_t iOrder)
{
    return {0xB, iOrder};
}

// At 125 BPM a tick is 2.5 / 125 s: 882 frames at 44100 Hz, 960 at 48000 Hz.
struct ModuleCase {
    std::string mName;
    Bytes mBytes;
    int32_t mSong;
    uint32_t mRate;
    // Length of one pass, from the start to the restart; 0 leaves it unchecked.
    uint64_t mFrames;
    uint32_t mLoopStart;
    // The second pass lasts as long as the first from the restart, so that
    // libopenmpt's two repeat counts give the same loop.
    bool mSteady = true;
};

std::vector<ModuleCase> ModuleCases()
{
    // 3 patterns of 128 ticks at 882 frames are 338688 frames, or 7.68 s, and the jump to order 1
    // makes the loop start at 112896.
    const Bytes jump = MakeMod({0, 1, 2}, {Pattern(428, 2), Pattern(381), Pattern(339, 0, JumpTo(1))});
    // Orders 0 and 1 loop without reaching 2 and 3, so those form a second subsong. It runs at
    // speed 3, hence 192 ticks a pattern.
    const Bytes subsongs = MakeMod({0, 1, 2, 3}, {Pattern(428, 2), Pattern(381, 0, JumpTo(1)),
                                                  Pattern(339, 3), Pattern(300, 0, JumpTo(3))});
    ModulePattern slow = Pattern(428, 3);
    // From the restart the first pass takes 64 * 3 + 64 * 5 = 512 ticks, the second 64 * 5 + 64 *
    // 5 = 640. The two repeat counts therefore don't differ by the loop's length, and the case is
    // marked as not steady.
    slow.mTempo = 127;
    // The second pass starts at the last pattern's speed 5, the first at 3.
    const Bytes tempo = MakeMod({0, 1, 2}, {slow, Pattern(381), Pattern(339, 5, JumpTo(1))});
    return {
        // 3 patterns of 64 rows at 2 ticks; the jump restarts at the second.
        {"MOD jump", jump, 0, 44100, 3 * 128 * 882, 128 * 882},
        {"MOD jump at 48000 Hz", jump, 0, 48000, 3 * 128 * 960, 128 * 960},
        {"MOD that ends: loops whole", MakeMod({0, 1}, {Pattern(428, 2), Pattern(381)}), 0, 44100,
         2 * 128 * 882, 0},
        {"MOD first subsong", subsongs, 0, 44100, 2 * 128 * 882, 128 * 882},
        {"MOD second subsong", subsongs, 1, 44100, 2 * 192 * 882, 192 * 882},
        // The restart position field: 3 patterns of 16 rows at 2 ticks.
        {"XM restart position", MakeXm({0, 1, 2}, {Pattern(428, 0, {}, 16), Pattern(381, 0, {}, 16),
                                                   Pattern(339, 0, {}, 16)}, 1),
         0, 44100, 3 * 32 * 882, 32 * 882},
        {"S3M jump", MakeS3m({0, 1, 2}, {Pattern(428), Pattern(381), Pattern(339, 0, JumpTo(1))}),
         0, 44100, 3 * 128 * 882, 128 * 882},
        // 127 BPM (868 frames a tick) and speed 3 before the restart: the loop
        // starts where the first pass reaches it, after 64 rows of 3 ticks.
        {"MOD tempo changed in the loop", tempo, 0, 44100, 0, 64 * 3 * 868, false},
    };
}

TEST(SynthModule, LoopIsWhereTheRestartLeadsInTheSameRender)
{
    for (const ModuleCase& c : ModuleCases()) {
        SCOPED_TRACE(c.mName);
        auto file = Module(c.mBytes);
        const Rendered song = RenderWhole(*file, c.mSong, {c.mRate, SampleType::Signed16});
        // Repeat count 0 gives the frame at which the song restarts, which must be the loop's end.
        const uint64_t onePass = OpenmptFrames(c.mBytes, c.mSong, 0, int32_t(c.mRate));
        Bytes twoPassesPcm;
        const uint64_t twoPasses =
            OpenmptFrames(c.mBytes, c.mSong, 1, int32_t(c.mRate), &twoPassesPcm);
        if (c.mFrames) {
            EXPECT_EQ(onePass, c.mFrames);
        }
        // ASSERT, as the lines below read through the optional.
        ASSERT_TRUE(song.mLength.mLoop);
        EXPECT_EQ(song.mLength.mLoop->mStart, c.mLoopStart);
        EXPECT_EQ(song.mLength.mLoop->mEnd, onePass);
        EXPECT_FALSE(song.mLength.mRounded);
        if (c.mSteady) {
            // The second pass adds just the loop when it plays as the first did: for the MOD jump
            // 564480 - 338688 = 225792 frames, two patterns.
            EXPECT_EQ(song.mLength.mLoop->mEnd - song.mLength.mLoop->mStart, twoPasses - onePass);
        }
        // After the loop's end the song goes on as the module does, for about
        // the loop's length (to the 16-frame read in which its first row
        // began) or 10 s, whichever is shorter: libopenmpt's samples.
        const uint64_t tail =
            std::min<uint64_t>(onePass - c.mLoopStart, uint64_t(10) * c.mRate);
        // Only the tempo case reaches the 10 s limit: its loop is 512 * 868 = 444416 frames, and
        // 10 s are 441000.
        EXPECT_GE(song.mLength.mFrames, onePass + tail);
        EXPECT_LT(song.mLength.mFrames, onePass + tail + 16);
        // Two passes hold the song and its tail.
        ASSERT_LE(song.mPcm.size(), twoPassesPcm.size());
        // Compares the song with the start of the two passes, so the size check above must come
        // first to keep std::equal inside the buffer.
        EXPECT_TRUE(std::equal(song.mPcm.begin(), song.mPcm.end(), twoPassesPcm.begin()));
    }
}

TEST(SynthModule, SubsongsAreSongsOfTheirOwn)
{
    const Bytes bytes = MakeMod({0, 1, 2, 3}, {Pattern(428, 2), Pattern(381, 0, JumpTo(1)),
                                               Pattern(339, 3), Pattern(300, 0, JumpTo(3))});
    auto file = Module(bytes, "game.mod");
    EXPECT_EQ(file->SongCount(), 2);
    // The index counts from 0 but the name from 1, and a file with one song gets no number.
    EXPECT_EQ(SynthSongName("game.mod", 1, file->SongCount()), "game.mod#2");
    EXPECT_EQ(SynthSongName("game.mod", 0, 1), "game.mod");
    // A module has no tagged length, so its length has to come from rendering.
    EXPECT_FALSE(file->TaggedLength(0, {}));
}

TEST(SynthModule, SameBytesEveryRenderInEveryWidth)
{
    const Bytes bytes =
        MakeMod({0, 1, 2}, {Pattern(428, 2), Pattern(381), Pattern(339, 0, JumpTo(1))});
    auto file = Module(bytes);
    const Rendered first = RenderWhole(*file, 0, {44100, SampleType::Signed16});
    // Again on the same file, in other reads, and on a new one.
    EXPECT_EQ(RenderWhole(*file, 0, {44100, SampleType::Signed16}, 333).mPcm, first.mPcm);
    // The temporary file lives until the end of the full expression, so it outlasts the render
    // made from it.
    EXPECT_EQ(RenderWhole(*Module(bytes), 0, {44100, SampleType::Signed16}).mPcm, first.mPcm);
    // Silence would satisfy the comparisons of renders too, so some byte has to be well above
    // zero.
    EXPECT_GT(*std::max_element(first.mPcm.begin(), first.mPcm.end()), 0x10) << "silent";

    const Rendered floats = RenderWhole(*file, 0, {44100, SampleType::Float32});
    const Rendered wide = RenderWhole(*file, 0, {44100, SampleType::Signed24});
    // The same samples at 4 and 3 bytes instead of 2. The loop below relies on these sizes when it
    // indexes all three buffers by sample.
    ASSERT_EQ(floats.mPcm.size(), first.mPcm.size() * 2);
    ASSERT_EQ(wide.mPcm.size(), first.mPcm.size() * 3 / 2);
    EXPECT_EQ(floats.mLength.mLoop, first.mLength.mLoop);
    // Differences are counted, so a wrong width gives one failure and not one for each sample.
    size_t off16 = 0, off24 = 0;
    for (size_t i = 0; i < first.mPcm.size() / 2; ++i) {
        float value;
        std::memcpy(&value, floats.mPcm.data() + 4 * i, 4);
        const auto s16 = int16_t(Le16(first.mPcm.data() + 2 * i));
        // Shifting up and back down copies the sign bit of the 24-bit sample into the top byte:
        // 0xFFFFFF becomes -1.
        const auto s24 = int32_t(Le24(wide.mPcm.data() + 3 * i) << 8) >> 8;
        // The 16-bit samples may be one step away from the float ones, with a little slack for the
        // arithmetic. The 24-bit ones must be exactly the rounded float, where a full 1.0 is
        // clamped from 8388608 to 8388607.
        off16 += std::abs(double(s16) - double(value) * 32768) > 1.01;
        off24 += s24 != int32_t(std::clamp(std::nearbyint(double(value) * 8388608), -8388608.0,
                                           8388607.0));
    }
    EXPECT_EQ(off16, 0u);
    EXPECT_EQ(off24, 0u);
}

TEST(SynthModule, BadInputFailsWithTheLibrarysReason)
{
    const Bytes jump =
        MakeMod({0, 1, 2}, {Pattern(428, 2), Pattern(381), Pattern(339, 0, JumpTo(1))});
    for (const Bytes& bytes : {Bytes{}, Bytes(100, 0x55), Head(MakeXm({0}, {Pattern(428, 0, {}, 16)}, 0), 70)}) {
        const std::string message = ThrownMessage<SynthException>([&] { Module(bytes, "bad.xm"); });
        // rfind with position 0 tests whether the message starts with this text.
        EXPECT_EQ(message.rfind("Can't open module file(bad.xm): ", 0), 0u) << message;
        // Longer than the text with a bare full stop, so the library did give a reason.
        EXPECT_GT(message.size(), std::string("Can't open module file(bad.xm): .").size());
    }
    SynthLengths shortSongs;
    shortSongs.mMaxSeconds = 5; // the song lasts 7.68 s
    auto file = Module(jump, "long.mod", shortSongs);
    // The limit is applied by Start, before any frame is rendered.
    EXPECT_THROW_MSG(file->Start(0, {}), SynthException,
                     "Can't render song(long.mod): longer than 5 seconds.");
    // This song and the rate below are refused for their own reasons although the file is also too
    // long, so those checks come before the length.
    EXPECT_THROW_MSG(file->Start(1, {}), SynthException,
                     "Can't render song(long.mod#2): the file has 1 song.");
    EXPECT_THROW_MSG(file->Start(0, {4000, SampleType::Signed16}), SynthException,
                     "Can't render song(long.mod): a rate of 4000 Hz is not in 8000 to 192000.");
    // Only the made types: a 32-bit render would write 24-bit samples.
    EXPECT_THROW(file->Start(0, {44100, SampleType::Signed32}), std::logic_error);
}

TEST(SynthVgm, HeaderFieldsAreTheLengthAndLoopToTheSample)
{
    struct Case {
        std::string mName;
        Bytes mBytes;
        uint32_t mRate;
        uint64_t mFrames;
        std::optional<LoopRegion> mLoop;
        bool mRounded;
    };
    // 3 blocks of 1000 samples before the loop and 5 in it: 8000 in all, looping from 3000. VGM
    // counts samples at 44100 Hz, so at that rate nothing is rounded.
    const Bytes looped = MakeVgm(3, 5, 1000);
    const std::vector<Case> cases = {
        {"looped", looped, 44100, 8000, LoopRegion{3000, 8000}, false},
        {"gzip-compressed", Gzip(looped), 44100, 8000, LoopRegion{3000, 8000}, false},
        {"no loop", MakeVgm(3, 5, 1000, false), 44100, 8000, std::nullopt, false},
        // 8000 and 3000 samples at 48000 Hz: 8707.48 and 3265.31 frames.
        {"at 48000 Hz", looped, 48000, 8707, LoopRegion{3265, 8707}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        auto file = Emulated(c.mBytes, "song.vgm");
        ASSERT_EQ(file->SongCount(), 1);
        const SynthFormat format{c.mRate, SampleType::Signed16};
        const std::optional<SynthSongLength> tagged = file->TaggedLength(0, format);
        // ASSERT, because tagged is read through below.
        ASSERT_TRUE(tagged);
        EXPECT_EQ(tagged->mFrames, c.mFrames);
        EXPECT_EQ(tagged->mLoop, c.mLoop);
        EXPECT_EQ(tagged->mRounded, c.mRounded);
        const Rendered song = RenderWhole(*file, 0, format);
        // A frame is two 16-bit samples, 4 bytes, so the render must stop exactly at the tagged
        // length.
        EXPECT_EQ(song.mPcm.size(), c.mFrames * 4);
        EXPECT_EQ(song.mLength.mLoop, c.mLoop);
        EXPECT_GT(*std::max_element(song.mPcm.begin(), song.mPcm.end()), 0x10) << "silent";
        // The size of the reads must not change the samples.
        EXPECT_EQ(RenderWhole(*file, 0, format, 77).mPcm, song.mPcm);
    }
    // The first 0x20 bytes end just before the header's loop sample count, so no length may be
    // read from them.
    EXPECT_FALSE(ReadVgmLength(looped.data(), 0x20));
}

TEST(SynthEmulated, TracksTakeTheirLengthsFromTagsAndPlaylists)
{
    struct Case {
        std::string mName;
        std::unique_ptr<TSynthFile> mFile;
        std::vector<std::string> mTitles;
        std::vector<SynthSongLength> mLengths;
    };
    SynthLengths options;
    // 2 s are 88200 frames at 44100 Hz, the length expected wherever a track has no time.
    options.mDefaultSeconds = 2;
    // Length 10 s with an intro of 2 s; length 5 s looping whole.
    const std::string playlist = "test.nsf::NSF,1,First,0:10,0:02-,0:01\n"
                                 "test.nsf::NSF,2,Second,0:05,-,\n";
    // A Case owns its file through a unique_ptr and can't be copied, so the list is filled by
    // push_back. The input bytes are temporaries gone after each statement, so an opened file must
    // not depend on them later.
    std::vector<Case> cases;
    cases.push_back({"NSF without tags: the default length", Emulated(MakeNsf(3), "a.nsf", "", options),
                     {"", "", ""},
                     {{88200, {}, false}, {88200, {}, false}, {88200, {}, false}}});
    // The playlist decides the songs: two entries give two songs although the file has three
    // tracks. The 1 s fade of the first is not added to its 10 s, and lengths from playlist times
    // count as rounded.
    cases.push_back({"NSF with an M3U playlist", Emulated(MakeNsf(3), "a.nsf", playlist, options),
                     {"First", "Second"},
                     {{441000, LoopRegion{88200, 441000}, true},
                      {220500, LoopRegion{0, 220500}, true}}});
    // Times are in milliseconds: 3000 gives 132300 frames, and -1 stands for no time, so the
    // default is used.
    cases.push_back({"NSFe with times", Emulated(MakeNsfe(2, {3000, -1}), "a.nsfe", "", options),
                     {"", ""},
                     {{132300, {}, false}, {88200, {}, false}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        ASSERT_EQ(c.mFile->SongCount(), int32_t(c.mLengths.size()));
        for (int32_t i = 0; i < c.mFile->SongCount(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.mFile->SongTitle(i), c.mTitles[size_t(i)]);
            const auto tagged = c.mFile->TaggedLength(i, {44100, SampleType::Signed16});
            ASSERT_TRUE(tagged);
            const SynthSongLength& expected = c.mLengths[size_t(i)];
            EXPECT_EQ(tagged->mFrames, expected.mFrames);
            EXPECT_EQ(tagged->mLoop, expected.mLoop);
            EXPECT_EQ(tagged->mRounded, expected.mRounded);
        }
        // Rendered at another rate and width than the lengths above. A stereo float frame has 8
        // bytes, so the 2 s default gives 44100 * 8 bytes.
        const Rendered first = RenderWhole(*c.mFile, 0, {22050, SampleType::Float32}, 4096);
        EXPECT_EQ(first.mPcm.size(),
                  c.mFile->TaggedLength(0, {22050, SampleType::Float32})->mFrames * 8);
    }
}

TEST(SynthEmulated, BadInputFailsWithTheLibrarysReason)
{
    struct Case {
        std::string mName;
        Bytes mBytes;
        std::string mFile;
        std::string mPlaylist;
        std::string mMessage;
        ErrorKind mKind;
    };
    // Whether the library's refusal comes from this process or from its child,
    // the failure keeps its kind.
    const std::vector<Case> cases = {
        {"unknown", Bytes(64, 0x55), "x.bin", "",
         "Can't open game music file(x.bin): not a format of libgme.",
         ErrorKind::CantOpenSynthFile},
        {"cut VGM", Head(MakeVgm(3, 5, 1000), 20), "x.vgm", "",
         "Can't open game music file(x.vgm): ", ErrorKind::CantOpenSynthFile},
        {"cut NSF", Head(MakeNsf(2), 60), "x.nsf", "", "Can't open game music file(x.nsf): ",
         ErrorKind::CantOpenSynthFile},
        {"bad playlist", MakeNsf(2), "x.nsf", std::string("a\0b", 3),
         "Can't read the playlist of game music file(x.nsf): ", ErrorKind::CantReadPlaylist},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        std::string message;
        // Caught by hand, since the kind is checked as well as the message.
        try {
            Emulated(c.mBytes, c.mFile, c.mPlaylist);
            ADD_FAILURE() << "no failure";
        } catch (const SynthException& e) {
            message = e.Message;
            EXPECT_EQ(e.Kind(), c.mKind) << message;
        }
        // An expected message that ends in a full stop is complete; the others are only the part
        // before the library's reason. None may be empty, as back() needs a last character.
        if (c.mMessage.back() == '.') {
            EXPECT_EQ(message, c.mMessage);
        } else {
            // The library's reason follows.
            EXPECT_EQ(message.rfind(c.mMessage, 0), 0u) << message;
            // More than one character has to follow, so a full stop alone doesn't pass for a
            // reason.
            EXPECT_GT(message.size(), c.mMessage.size() + 1) << message;
        }
    }
}

} // namespace
