// The exporter writing songs side by side: the same lines, status and files
// as one song after another.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/CliRun.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"

namespace {

// The files of a folder with their bytes.
std::vector<std::pair<std::string, Bytes>> Contents(const TempDir& iDir)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : ListFolder(iDir.Path()))
        files.emplace_back(name, ReadFile(iDir.File(name)));
    return files;
}

TEST(CliJobs, SideBySideWritesWhatOneAfterAnotherWrites)
{
    TempDir in;
    std::vector<std::string> args;
    // Songs of many sizes, failures between them, an archive whose entries
    // share one file, and two songs of the same name (the later one's file stays).
    for (uint32_t i = 0; i < 40; ++i) {
        const std::string path = in.File("song" + std::to_string(i % 37) + ".wav");
        if (i % 37 != i) {
            // A second song of an earlier name, in another folder.
            const std::string again = in.File("again" + std::to_string(i));
            ::mkdir(again.c_str(), 0777);
            const std::string same = again + "/song" + std::to_string(i % 37) + ".wav";
            WriteFile(same, Song(2, 8000, 16, Pattern(4 * (3000 + 97 * i), i), {{2100, 2900}}));
            args.push_back(same);
            continue;
        }
        if (i % 9 == 4)
            WriteFile(path, Bytes{'n', 'o', 'p', 'e'});
        else if (i % 11 != 7) // i % 11 == 7: missing
            WriteFile(path, Song(2, 8000 + i, 16, Pattern(4 * (2500 + 1111 * i), i),
                                 {{2050, 2400 + 900 * i}}));
        args.push_back(path);
    }
    std::vector<OvkEntry> entries;
    for (uint32_t i = 0; i < 30; ++i)
        entries.push_back(
            {"bgm" + std::to_string(i) + (i % 6 == 5 ? ".txt" : ".wav"),
             i % 8 == 3 ? Bytes{'x'}
                        : Song(1, 8000, 8, Pattern(3000 + 50 * i, 100 + i), {{2001, 2500 + i}})});
    const std::string archive = in.File("music.ovk");
    WriteFile(archive, OvkArchive(entries));
    args.insert(args.begin() + 10, archive);

    TempDir one, many;
    std::vector<std::string> oneArgs = {"-j", "1", "-l", "3", "-f", "0.5", "-o", one.Path()};
    std::vector<std::string> manyArgs = {"--jobs=8", "-l", "3", "-f", "0.5", "-o", many.Path()};
    oneArgs.insert(oneArgs.end(), args.begin(), args.end());
    manyArgs.insert(manyArgs.end(), args.begin(), args.end());
    // The loads' traces go to the process's standard error.
    testing::internal::CaptureStderr();
    const CliRun sequential = Cli(oneArgs);
    const std::string sequentialTraces = testing::internal::GetCapturedStderr();
    ASSERT_EQ(sequential.status, 1) << "some songs fail";
    ASSERT_NE(sequentialTraces.find("mIsLoop:1"), std::string::npos);
    for (int round = 0; round < 3; ++round) {
        testing::internal::CaptureStderr();
        const CliRun parallel = Cli(manyArgs);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), sequentialTraces);
        EXPECT_EQ(parallel.status, sequential.status);
        std::string expectedOut = sequential.out;
        const std::string folderLine = "フォルダ:" + one.Path();
        expectedOut.replace(expectedOut.find(folderLine), folderLine.size(),
                            "フォルダ:" + many.Path());
        EXPECT_EQ(parallel.out, expectedOut);
        EXPECT_EQ(parallel.err, sequential.err);
        EXPECT_EQ(Contents(many), Contents(one));
    }
}

TEST(CliJobs, JobCountMustBeAWholeNumber)
{
    TempDir dir;
    for (const char* value : {"0", "00000", "-2", "x", "2.5", "1025", "0001025", "", "+3"}) {
        const CliRun run = Cli({"-j", value, "-o", dir.Path(), "song.wav"});
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_NE(run.err.find("needs a whole number from 1 to 1024"), std::string::npos)
            << value << ": " << run.err;
    }
    EXPECT_EQ(Cli({"-o", dir.Path(), "-j"}).status, 2);
    EXPECT_EQ(Cli({"-j3", "-o", dir.Path(), dir.File("missing.wav")}).status, 1);
    // Leading zeros: taken, so the run goes on to the missing song.
    for (const char* value : {"00001", "04", "00000000001024"})
        EXPECT_EQ(Cli({"-j", value, "-o", dir.Path(), dir.File("missing.wav")}).status, 1) << value;
}

} // namespace
