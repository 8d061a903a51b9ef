/*
 * Drives the exporter's command line and checks its loop search: the rows it prints, its exit
 * status and the files it writes. Each test gets a fresh folder with a synthetic song whose body
 * repeats, a noise song and an empty output folder. Rows are tab-separated, so the tests cut the
 * output into lines and then fields, and feed the printed frame numbers back into songs of their
 * own. Exports are checked by bytes or by size, mostly against files written through TWav and
 * WriteWav or against a second run.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "support/CliRun.h"
#include "support/SynthSongs.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "song/TWav.h"

namespace {

// Empty parts between separators are kept, but a separator at the very end adds none: "a\nb\n"
// gives two parts, so back() on split output is the last real row. Empty text gives no parts.
std::vector<std::string> Split(const std::string& iText, char iSeparator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(iText);
    while (std::getline(stream, part, iSeparator))
        parts.push_back(part);
    return parts;
}

class FindLoopCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SynthOptions options;
        options.mRate = 11025;
        options.mSeed = 21;
        options.mIntroSeconds = 4;
        options.mBodySeconds = 6;
        options.mRepeats = 1.7;
        options.mDither = true;
        mSong = LoopingSong(options);
        mLooping = mDir.File("Looping.WAV");
        WriteFile(mLooping, SongFile(mSong));
        mNoise = mDir.File("noise.wav");
        WriteFile(mNoise, SongFile(NoiseSong(11025, 2, 10, 4)));
        mOut = mDir.File("out");
        // A fatal failure here keeps the test body from running, so no test exports into a folder
        // that does not exist.
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
    }
    TempDir mDir;
    SynthSong mSong;
    std::string mLooping, mNoise, mOut;
};

TEST_F(FindLoopCliTest, PrintsTheCandidatesOfEachSongAndWritesNothing)
{
    const CliRun run = Cli({"--find-loop", mLooping, mNoise});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Split(run.out, '\n');
    ASSERT_GE(lines.size(), 2u) << run.out;
    // One row belongs to the noise, so the looping song may have one to five candidates.
    ASSERT_LE(lines.size(), 6u) << run.out;
    // The looping song's rows, best first, then the noise's one row.
    EXPECT_EQ(lines.back(), "noise.wav\t" + mNoise + "\t0\tnone");
    // Starts above the highest possible score, so the first row passes the order check.
    double previous = 2;
    // Stops before the last line: the noise's row has four fields, not seven.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> fields = Split(lines[i], '\t');
        ASSERT_EQ(fields.size(), 7u) << lines[i];
        // The file is Looping.WAV on disk; the name field has the extension in lower case, while
        // the path field keeps the spelling given.
        EXPECT_EQ(fields[0], "Looping.wav");
        EXPECT_EQ(fields[1], mLooping);
        EXPECT_EQ(fields[2], "0");
        const uint64_t start = std::stoull(fields[3]), end = std::stoull(fields[4]);
        EXPECT_LT(start, end);
        // The end is the frame after the loop's last one, so it may equal the song's length.
        EXPECT_LE(end, mSong.mFrames);
        if (i == 0) {
            // Only the best row must have the body's exact length. The length is checked and not
            // the start, because in a repeating stretch the same loop can begin at many frames.
            EXPECT_EQ(end - start, mSong.mBodyFrames);
            EXPECT_EQ(fields[6], "seam: smooth");
        }
        // The score: three decimals, 0 to 1, falling.
        ASSERT_EQ(fields[5].size(), 5u) << fields[5];
        const double score = std::stod(fields[5]);
        EXPECT_GE(score, 0);
        EXPECT_LE(score, 1);
        // A row may score up to a fifth more than the one before it: after 0.500, 0.590 passes and
        // 0.610 does not.
        EXPECT_LE(score, previous * 1.2) << lines[i];
        previous = score;
        EXPECT_EQ(fields[6].rfind("seam: ", 0), 0u) << fields[6];
    }
    EXPECT_TRUE(ListFolder(mOut).empty());
}

TEST_F(FindLoopCliTest, SongsThatFailToLoadAreReportedInTheirRow)
{
    const std::string missing = mDir.File("gone.wav");
    // Neither gone.wav nor notes.txt exists. The text file is dropped by its name with a skip line
    // ahead of the rows, while the missing song keeps its place among them, its error standing
    // where "none" would. The noise after it is still searched, and the status is 1.
    const CliRun run = Cli({"--find-loop", missing, mNoise, mDir.File("notes.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, " skip " + mDir.File("notes.txt") + "\ngone.wav\t" + missing +
                           "\t0\tCan't open wav file(" + missing + ").\nnoise.wav\t" + mNoise +
                           "\t0\tnone\n");
    // A tab in a name cannot split a row.
    const std::string tabbed = mDir.File("a\tb.wav");
    WriteFile(tabbed, ReadFile(mNoise));
    // A backslash and the letter t, two characters: the tab is shown this way in both the name and
    // the path, so the row still has four fields.
    const std::string shown = mDir.File("a\\tb.wav");
    EXPECT_EQ(Cli({"--find-loop", tabbed}).out, "a\\tb.wav\t" + shown + "\t0\tnone\n");
}

TEST_F(FindLoopCliTest, OptionMistakesAreUsageErrors)
{
    // In turn: two modes that exclude each other, then a value given to each of two options that
    // take none. Nothing may reach the normal output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--find-loop", "--list", mLooping},
          std::vector<std::string>{"--find-loop=yes", mLooping},
          std::vector<std::string>{"--use-found-loop=1", mLooping}}) {
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Try 'brelvo-export --help'."), std::string::npos) << run.err;
    }
    EXPECT_NE(Cli({"--help"}).out.find("--find-loop"), std::string::npos);
}

TEST_F(FindLoopCliTest, UseFoundLoopExportsWithTheBestCandidate)
{
    const CliRun found = Cli({"--find-loop", mLooping});
    // The first row is the best candidate; its fields 3 and 4 are the loop's start and end in
    // frames.
    const std::vector<std::string> best = Split(Split(found.out, '\n')[0], '\t');
    ASSERT_EQ(best.size(), 7u);
    const uint32_t start = uint32_t(std::stoul(best[3])), end = uint32_t(std::stoul(best[4]));

    // A song with a loop keeps its own: the same stream with a stored loop.
    const std::string stored = mDir.File("stored.wav");
    WriteFile(stored, Song(2, 11025, 16, mSong.mPcm, {{2500, 30000}}));

    const CliRun run =
        Cli({"-l", "3", "-f", "1", "-o", mOut, "--use-found-loop", mLooping, stored});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "wav出力中...\nフォルダ:" + mOut +
                           "\n saving Looping.wav...\n  done.\n saving stored.wav...\n  done.\n"
                           "wav出力完了.\n");
    // The same bytes as the song saved with that loop stored.
    const std::string withLoop = mDir.File("with-loop.wav");
    // Same samples, with the printed loop stored in the file. Equal exports show that the search
    // prints exactly the loop it uses.
    WriteFile(withLoop, Song(2, 11025, 16, mSong.mPcm, {{start, end}}));
    TWav wav;
    wav.Load(withLoop, 0);
    // 3 and 1.0 repeat the run's -l 3 and -f 1; other values would give other bytes.
    WriteWav(wav, mDir.File("expected.wav"), 3, 1.0);
    EXPECT_EQ(ReadFile(mOut + "/Looping.wav"), ReadFile(mDir.File("expected.wav")));
    wav.Load(stored, 0);
    WriteWav(wav, mDir.File("expected-stored.wav"), 3, 1.0);
    EXPECT_EQ(ReadFile(mOut + "/stored.wav"), ReadFile(mDir.File("expected-stored.wav")));

    // Without the option the song is written once, whole.
    ASSERT_EQ(Cli({"-l", "3", "-f", "1", "-o", mOut, mLooping}).status, 0);
    // This run replaces the looped file of the same name. The samples start at byte 46 of an
    // export, so this size means each was written once.
    EXPECT_EQ(ReadFile(mOut + "/Looping.wav").size(), 46 + mSong.mPcm.size());
}

TEST_F(FindLoopCliTest, UseFoundLoopGivesTheSameOutputsSideBySide)
{
    SynthOptions options;
    options.mRate = 11025;
    options.mSeed = 22;
    options.mIntroSeconds = 2;
    options.mBodySeconds = 8;
    options.mRepeats = 1.5;
    const std::string second = mDir.File("second.wav");
    WriteFile(second, SongFile(LoopingSong(options)));
    const std::string one = mDir.File("one"), many = mDir.File("many");
    ASSERT_EQ(::mkdir(one.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(many.c_str(), 0777), 0);
    const CliRun alone = Cli({"-j", "1", "-o", one, "--use-found-loop", mLooping, mNoise, second});
    const CliRun together =
        Cli({"-j", "3", "-o", many, "--use-found-loop", mLooping, mNoise, second});
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_EQ(together.status, 0) << together.err;
    // The folder lines differ, so they are cut off. The first line takes 15 bytes and its newline
    // is at offset 15; a search from 20 begins inside the second line and finds the newline that
    // ends it.
    EXPECT_EQ(together.out.substr(together.out.find('\n', 20)),
              alone.out.substr(alone.out.find('\n', 20)));
    for (const char* name : {"Looping.wav", "noise.wav", "second.wav"})
        EXPECT_EQ(ReadFile(many + "/" + name), ReadFile(one + "/" + name)) << name;
    // The looping songs were looped, the noise written once.
    EXPECT_GT(ReadFile(many + "/Looping.wav").size(), 46 + mSong.mPcm.size());
    // An unlooped export is two bytes longer than this input, all of it ahead of the samples.
    EXPECT_EQ(ReadFile(many + "/noise.wav").size(), ReadFile(mNoise).size() + 2);
}

// A header's rate far above music's (8-bit mono whose content repeats):
// the song is not searched, and its row says why.
TEST_F(FindLoopCliTest, AbsurdRatesAreRefusedWithTheirReason)
{
    Bytes pcm;
    const Bytes pass = Pattern(40000);
    // Three equal passes, 120000 one-byte frames, give the search a clear repeat, so only the rate
    // can be the cause of the refusal.
    for (int k = 0; k < 3; ++k)
        pcm.insert(pcm.end(), pass.begin(), pass.end());
    // 384001 is the lowest rate refused.
    for (uint32_t rate : {5512500u, 13781250u, 41000000u, 384001u}) {
        const std::string path = mDir.File("fast.wav");
        WriteFile(path, Song(1, rate, 8, pcm));
        const CliRun run = Cli({"--find-loop", path});
        // A refused search is not a failure: the status stays 0, unlike that of a song that can't
        // be loaded.
        EXPECT_EQ(run.status, 0) << rate;
        EXPECT_EQ(run.out, "fast.wav\t" + path + "\t0\tno loop search: its rate of " +
                               std::to_string(rate) + " Hz is above 384000 Hz\n");
        // Exported as it is, once.
        const CliRun use = Cli({"-o", mOut, "--use-found-loop", path});
        EXPECT_EQ(use.status, 0) << use.err;
        EXPECT_EQ(ReadFile(mOut + "/fast.wav").size(), 46 + pcm.size()) << rate;
    }
}

TEST_F(FindLoopCliTest, RefineLoopMovesEachStoredEndToTheCleanSeam)
{
    // Stored loops off by 250 ms and by 7 frames; --loop for every song; a
    // song without a loop.
    const uint32_t start = mSong.mIntroFrames + 2 * 11025, body = mSong.mBodyFrames;
    const std::string late = mDir.File("late.wav"), near = mDir.File("near.wav");
    WriteFile(late, Song(2, 11025, 16, mSong.mPcm, {{start, start + body + 2756}}));
    WriteFile(near, Song(2, 11025, 16, mSong.mPcm, {{start, start + body - 7}}));
    // The start must come back unchanged; only the end moves.
    const std::string clean = std::to_string(start) + "\t" + std::to_string(start + body) + "\t";
    CliRun run = Cli({"--refine-loop", late, near, mNoise});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Split(run.out, '\n');
    ASSERT_EQ(lines.size(), 3u) << run.out;
    for (size_t i = 0; i < 2; ++i) {
        const std::string head = (i == 0 ? "late.wav\t" + late : "near.wav\t" + near) + "\t0\t";
        EXPECT_EQ(lines[i].substr(0, head.size() + clean.size()), head + clean) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - 12), "seam: smooth") << lines[i];
        EXPECT_EQ(Split(lines[i], '\t').size(), 7u) << lines[i];
    }
    EXPECT_EQ(lines[2], "noise.wav\t" + mNoise + "\t0\tnone");
    // This song stores no loop, so --loop supplies one, with its end 1000 frames late.
    run = Cli({"--refine-loop", "--loop",
               std::to_string(start) + ":" + std::to_string(start + body + 1000), mLooping});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = "Looping.wav\t" + mLooping + "\t0\t" + clean;
    EXPECT_EQ(run.out.substr(0, expected.size()), expected) << run.out;
    EXPECT_TRUE(ListFolder(mOut).empty());
    EXPECT_EQ(Cli({"--refine-loop", "--find-loop", mLooping}).status, 2);
}

} // namespace
