#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "cli/ExportCli.h"
#include "support/CliRun.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "song/TWav.h"

namespace {

Bytes ToBytesOf(const std::string& iText)
{
    return Bytes(iText.begin(), iText.end());
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mLoop = mDir.File("Loop.WAV");
        WriteFile(mLoop, Song(2, 1000, 16, Pattern(4 * 6000), {{2100, 2600}}));
        mPlain = mDir.File("plain.wav");
        WriteFile(mPlain, Song(1, 8000, 8, Pattern(777)));
        mOut = mDir.File("out");
        ASSERT_EQ(::mkdir(mOut.c_str(), 0777), 0);
    }
    TempDir mDir;
    std::string mLoop, mPlain, mOut;
};

TEST_F(CliTest, ExportsEachFileWithTheJobLines)
{
    CliRun run = Cli({"-l", "3", "--fade=0.5", "-o", mOut, mLoop, mDir.File("notes.txt"), mPlain});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              " skip " + mDir.File("notes.txt") + "\nwav出力中...\nフォルダ:" + mOut +
                  "\n saving Loop.wav...\n  done.\n saving plain.wav...\n  done.\nwav出力完了.\n");
    // The same bytes as the engine gives directly.
    TWav wav;
    wav.Load(mLoop, 0);
    WriteWav(wav, mDir.File("direct.wav"), 3, 0.5);
    EXPECT_EQ(ReadFile(mOut + "/Loop.wav"), ReadFile(mDir.File("direct.wav")));
    EXPECT_EQ(ReadFile(mOut + "/plain.wav").size(), 46u + 778u);
}

TEST_F(CliTest, OptionValuesAreReadAndClampedLikeTheEdits)
{
    // 12 clamps to 9 and "1.5x" reads as 1.5 s (1500 frames at 1000 Hz).
    CliRun run = Cli({"--loops", "12", "-f1.5x", "--out", mOut, mLoop});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes out = ReadFile(mOut + "/Loop.wav");
    EXPECT_EQ(out.size(), 46u + 4 * (2100 + 9 * 500 + 1500));
    // The defaults: 2 loops, 3.2 s.
    ASSERT_EQ(Cli({"-o", mOut, mLoop}).status, 0);
    EXPECT_EQ(ReadFile(mOut + "/Loop.wav").size(), 46u + 4 * (2100 + 2 * 500 + 3200));
}

TEST_F(CliTest, FailingSongIsReportedUnderItsNameAndTheRestExported)
{
    const std::string missing = mDir.File("gone.wav");
    WriteFile(mDir.File("empty.wav"), {});
    WriteFile(mDir.File("text.wav"), Bytes{'t', 'e', 'x', 't', '\n'});
    const Bytes loop = ReadFile(mLoop);
    WriteFile(mDir.File("truncated.wav"), Bytes(loop.begin(), loop.begin() + 3000));
    const std::vector<std::string> files = {missing, mDir.File("empty.wav"), mDir.File("text.wav"),
                                            mDir.File("truncated.wav"), mPlain};
    // Both streams into one, as a terminal shows them: each error follows
    // the name of its song, whatever the number of songs written at once.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::vector<std::string> args = {"-j", jobs, "-o", mOut};
        args.insert(args.end(), files.begin(), files.end());
        std::ostringstream both;
        EXPECT_EQ(RunExportCli(args, both, both), 1);
        EXPECT_EQ(both.str(), "wav出力中...\nフォルダ:" + mOut +
                                  "\n saving gone.wav...\nerror!\nCan't open wav file(" + missing +
                                  ").\n saving empty.wav...\nerror!\nCan't find wave chunk.\n"
                                  " saving text.wav...\nerror!\nCan't find wave chunk.\n"
                                  " saving truncated.wav...\nerror!\nmmioRead failed.\n"
                                  " saving plain.wav...\n  done.\nwav出力完了.\n");
        EXPECT_EQ(ListFolder(mOut), (std::vector<std::string>{"plain.wav"}));
    }
}

TEST_F(CliTest, LongPathsAreExportedOrNamedWithTheReason)
{
    // Two folders of 45 kanji: the song's path passes 284 bytes, far above
    // the 260 that once bounded the split, well inside what Linux opens.
    std::string folder = mDir.Path();
    for (int level = 0; level < 2; ++level) {
        folder += "/";
        for (int i = 0; i < 45; ++i)
            folder += "曲";
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    }
    const std::string song = folder + "/表表表.WAV";
    ASSERT_GT(song.size(), 284u);
    WriteFile(song, Song(1, 8000, 8, Pattern(500)));
    const std::string tooLong = "/" + std::string(4100, 'd') + "/x.wav";

    CliRun run = Cli({"-o", mOut, song, tooLong, mPlain});
    EXPECT_EQ(run.status, 1) << "a path beyond the limit fails the run";
    EXPECT_EQ(run.out,
              "\nerror!\nCan't add file(" + tooLong +
                  "): its path is longer than 4095 bytes.\nwav出力中...\nフォルダ:" + mOut +
                  "\n saving 表表表.wav...\n  done.\n saving plain.wav...\n  done.\n"
                  "wav出力完了.\n");
    EXPECT_EQ(ListFolder(mOut), (std::vector<std::string>{"plain.wav", "表表表.wav"}));
}

TEST_F(CliTest, ListWritesNothing)
{
    std::string broken = mDir.File("broken.wav");
    WriteFile(broken, {'R', 'I', 'F', 'F'});
    CliRun run = Cli({"--list", "-o", mOut, mLoop, mPlain, broken});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Loop.wav\t" + mLoop + "\t0\t24000\t1\t2100\t2600\n" + "plain.wav\t" +
                           mPlain + "\t0\t777\t0\t0\t0\n" + "broken.wav\t" + broken +
                           "\t0\tCan't find wave chunk.\n");
    EXPECT_TRUE(ListFolder(mOut).empty());
}

// Rows lost on a full standard output are a failure, whatever the run did.
TEST_F(CliTest, FullStandardOutputFailsTheRun)
{
    const struct {
        std::vector<std::string> mArgs;
        int mStatus;
    } cases[] = {
        {{"--list", mLoop, mPlain}, 1},
        {{"-o", mOut, mLoop}, 1},
        {{"--help"}, 1},
        {{"--bogus"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mArgs[0]);
        std::ofstream full("/dev/full");
        ASSERT_TRUE(full.is_open());
        std::ostringstream err;
        EXPECT_EQ(RunExportCli(c.mArgs, full, err), c.mStatus);
        // The cause is known where the last flush meets it; a long text fails earlier.
        if (c.mStatus == 1) {
            EXPECT_TRUE(err.str().starts_with("brelvo-export: can't write the standard output"))
                << err.str();
        }
        if (c.mArgs[0] == "--list") {
            EXPECT_EQ(err.str(),
                      "brelvo-export: can't write the standard output: No space left on device.\n");
        }
    }
    EXPECT_TRUE(FileExists(mOut + "/Loop.wav")) << "the songs are still written";
}

TEST_F(CliTest, UsageErrors)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x", "a.wav"}, "brelvo-export: unknown option '-x'. Try 'brelvo-export --help'.\n"},
        {{"--loops"},
         "brelvo-export: option '--loops' needs a value. Try 'brelvo-export --help'.\n"},
        {{}, "brelvo-export: no FILE given. Try 'brelvo-export --help'.\n"},
        {{"-o", "/nonexistent/folder", "a.wav"},
         "brelvo-export: output folder '/nonexistent/folder' does not exist or is not a folder.\n"},
    };
    for (const auto& c : cases) {
        CliRun run = Cli(c.args);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    CliRun help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: brelvo-export"), std::string::npos);
}

TEST_F(CliTest, LoopsFromAListAsTheWindowKeepsThem)
{
    // mLoop: 6000 frames with its own loop. A second song with no loop.
    const std::string other = mDir.File("other.wav");
    WriteFile(other, Song(1, 1000, 16, Pattern(2 * 5000)));
    const std::string list = mDir.File("BrelvoPlayer.loops");
    // The window's row (with its stamp), a row of a file not given, and
    // the row of the second song by another spelling of its path.
    WriteFile(list, ToBytesOf("Loop.wav\t" + mLoop + "\t0\t2500\t5500\tsize=1\tmtime=2\n" +
                              "gone.wav\t" + mDir.File("gone.wav") + "\t0\t1\t2\n" +
                              "other.wav\t" + mDir.Path() + "/./other.wav\t0\t2200\t4000\n"));
    CliRun run = Cli({"--list", "--loops-from", list, mLoop, other, mPlain});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Loop.wav\t" + mLoop + "\t0\t24000\t1\t2500\t5500\n" + "other.wav\t" +
                           other + "\t0\t10000\t1\t2200\t4000\n" + "plain.wav\t" + mPlain +
                           "\t0\t777\t0\t0\t0\n")
        << "a song not in the list keeps its own";

    // The export writes what --loop writes for the same loop.
    ASSERT_EQ(Cli({"-o", mOut, "--loops-from", list, mLoop}).status, 0);
    const Bytes fromList = ReadFile(mOut + "/Loop.wav");
    ASSERT_EQ(Cli({"-o", mOut, "--loop", "2500:5500", mLoop}).status, 0);
    EXPECT_EQ(fromList, ReadFile(mOut + "/Loop.wav"));

    // --find-loop's listing is a loop list too.
    run = Cli({"--find-loop", other});
    WriteFile(list, ToBytesOf(run.out));
    EXPECT_EQ(Cli({"--list", "--loops-from", list, other}).out, "other.wav\t" + other +
                                                                   "\t0\t10000\t0\t0\t0\n")
        << "a song without a loop found keeps none";

    const struct {
        std::string mList;
        std::vector<std::string> mArgs;
        std::string mErr;
    } errors[] = {
        {"a\tb\t0\t1\t2\nLoop.wav\t" + mLoop + "\t0\t9\n", {},
         list + ": line 2: needs name, file, offset, start and end, apart by tabs"},
        {"a\tb\t0\t5\t1\n", {}, list + ": line 1: start '5' and end '1' are no frames with the "
                                         "start below the end"},
        {"", {"--loop", "1:2"}, "options '--loop' and '--loops-from' exclude each other"},
    };
    for (const auto& c : errors) {
        WriteFile(list, ToBytesOf(c.mList));
        std::vector<std::string> args = c.mArgs;
        for (const std::string& arg : {std::string("--loops-from"), list, std::string("-o"), mOut, mLoop})
            args.push_back(arg);
        run = Cli(args);
        EXPECT_EQ(run.status, 2) << c.mErr;
        EXPECT_EQ(run.err, "brelvo-export: " + c.mErr + ". Try 'brelvo-export --help'.\n");
        EXPECT_EQ(run.out, "");
    }
    run = Cli({"--loops-from", mDir.File("none.loops"), mLoop});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "brelvo-export: Can't read the loop list " + mDir.File("none.loops") +
                           ". Try 'brelvo-export --help'.\n");
}

TEST_F(CliTest, ExportIntoTheSourceFolderKeepsTheSource)
{
    // The output path is the source itself: refused, the source intact.
    Bytes before = ReadFile(mPlain);
    CliRun run = Cli({"-o", mDir.Path(), mPlain});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error!\nCan't create wav file(" + mDir.Path() + "/plain.wav).\n");
    EXPECT_EQ(ReadFile(mPlain), before);
}

// Outputs that fall on sources of the same call (the output folder holds
// sources, a "/" in an archive name becomes "_" and lands on another file):
// no source is replaced, each such song is refused alone and the others are
// written.
TEST_F(CliTest, NoOutputReplacesASourceOfTheCall)
{
    const std::string renamedSource = mOut + "/plain.wav";
    WriteFile(renamedSource, Song(1, 8000, 8, Pattern(600, 4)));
    const std::string slashed = mDir.File("x_y.wav");
    WriteFile(slashed, Song(1, 8000, 8, Pattern(500, 3)));
    const std::string archive = mOut + "/songs.ovk";
    WriteFile(archive, OvkArchive({{"x/y.wav", Song(1, 8000, 8, Pattern(400, 5))}}));
    const Bytes plainBefore = ReadFile(mPlain);
    const Bytes slashedBefore = ReadFile(slashed);
    const Bytes renamedBefore = ReadFile(renamedSource);
    // The first song's output is mDir/plain.wav, the second song's source,
    // which comes later; the archive's entry goes to x_y.wav, the third.
    CliRun run = Cli({"-o", mDir.Path(), renamedSource, mPlain, slashed, archive, mLoop});
    EXPECT_EQ(run.status, 1);
    auto refused = [](const std::string& iPath) {
        return "error!\nCan't create wav file(" + iPath + ").\n";
    };
    EXPECT_EQ(run.err, refused(mPlain) + refused(mPlain) + refused(slashed) + refused(slashed));
    EXPECT_EQ(ReadFile(mPlain), plainBefore);
    EXPECT_EQ(ReadFile(renamedSource), renamedBefore);
    EXPECT_EQ(ReadFile(slashed), slashedBefore);
    // Loop.WAV's output is "Loop.wav", a new file beside it.
    EXPECT_TRUE(FileExists(mDir.File("Loop.wav")));
    EXPECT_NE(run.out.find(" saving Loop.wav...\n  done.\n"), std::string::npos) << run.out;
}

} // namespace
