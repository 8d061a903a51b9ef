/*
 * Checks how the exporter handles ovk archives: which entries it takes as songs, what it prints
 * while scanning, listing and saving, and where the files land. Archives are built in memory from
 * name and data pairs and written to a temporary folder, then the command line runs on them with
 * string streams in place of the console. Output is compared line for line. Exported files are
 * compared with a direct load from the entry's offset or with samples put together by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>

#include "cli/ExportCli.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "song/TWav.h"

using namespace std::string_literals;

namespace {

struct CliResult {
    int mStatus;
    std::string mOut;
    std::string mErr;
};

// Runs the exporter inside this process. Only what it writes to the two streams is returned; the
// traces of loading go to the process's own standard error and have to be captured separately.
CliResult RunCli(const std::vector<std::string>& iArgs)
{
    std::ostringstream out, err;
    int status = RunExportCli(iArgs, out, err);
    return {status, out.str(), err.str()};
}

// Ends each line with a newline, the last one too, so an empty string stands for a blank line.
std::string Lines(const std::vector<std::string>& iLines)
{
    std::string text;
    for (const std::string& line : iLines)
        text += line + "\n";
    return text;
}

// 6000 one-byte frames with a loop from 2500 to 5000, which leaves 1000 frames after the loop. The
// seed varies the samples, so an entry exported under another's name would show up in a byte
// comparison.
Bytes LoopingSong(uint32_t iSeed)
{
    return Song(1, 8000, 8, Pattern(6000, iSeed), {{2500, 5000}});
}

class CliOvkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mOut = mDir.File("out");
        ASSERT_EQ(::mkdir(mOut.c_str(), 0700), 0);
    }

    std::string WriteArchive(const std::string& iName, const std::vector<OvkEntry>& iEntries)
    {
        std::string path = mDir.File(iName);
        WriteFile(path, OvkArchive(iEntries));
        return path;
    }

    // What loading the entry straight from the archive and saving it gives.
    Bytes DirectExport(const std::string& iArchive, uint32_t iOffset)
    {
        // A folder of its own keeps the reference file out of mOut, whose listing is compared as a
        // whole.
        TempDir scratch;
        TWav wav;
        wav.Load(iArchive, int32_t(iOffset));
        // 2 and 3.2 have to match what the exporter uses when neither -l nor -f is given, since
        // the run compared with this passes neither.
        WriteWav(wav, scratch.File("x.wav"), 2, 3.2);
        return ReadFile(scratch.File("x.wav"));
    }

    TempDir mDir;
    std::string mOut;
};

TEST_F(CliOvkTest, ExportsTheWaveEntriesOfAnArchive)
{
    const std::string escape = mDir.File("abs.wav"); // an absolute name
    // Names that test the choice and the spelling: extensions in either case, none at all, an
    // empty name, and .wav in the middle. The second byte of 表 in Shift_JIS is 0x5C, the
    // backslash, so handling the name byte by byte could split it. 0xFF is no valid character and
    // comes out as U+FFFD. Two names lead out of the output folder.
    const std::vector<OvkEntry> entries = {
        {"bgm01.wav", LoopingSong(1)},
        {"readme.txt", Pattern(50)},
        {"BGM02.WAV", Song(2, 8000, 16, Pattern(800, 2))},
        {"\x95\x5C.wav", LoopingSong(3)}, // 表.wav
        {"../up.wav", LoopingSong(4)},
        {escape, LoopingSong(5)},
        {"noext", Pattern(3)},
        {"", Pattern(3)},
        {"a.wav.bak", LoopingSong(6)},
        {"\xFF.wav", LoopingSong(7)},
    };
    const std::string archive = WriteArchive("music.OVK", entries);
    // The file name expected for the absolute path: each slash becomes an underscore, as
    // /tmp/abs.wav would become _tmp_abs.wav. The printed lines keep the slashes.
    std::string escapeFile = escape;
    for (char& c : escapeFile)
        if (c == '/')
            c = '_';

    CliResult result = RunCli({"-o", mOut, archive});
    EXPECT_EQ(result.mStatus, 0);
    EXPECT_EQ(result.mErr, "");
    EXPECT_EQ(result.mOut, Lines({
                               "ovk解析中...",
                               "ファイル:" + archive,
                               " add bgm01.wav",
                               " skip readme.txt",
                               " add BGM02.WAV",
                               " add 表.wav",
                               " add ../up.wav",
                               " add " + escape,
                               " skip noext",
                               " skip ",
                               " skip a.wav.bak",
                               " add \xEF\xBF\xBD.wav",
                               "ovk解析完了. add 6 files  skip 4 files",
                               "wav出力中...",
                               "フォルダ:" + mOut,
                               " saving bgm01.wav...",
                               "  done.",
                               " saving BGM02.WAV...",
                               "  done.",
                               " saving 表.wav...",
                               "  done.",
                               " saving ../up.wav...",
                               "  done.",
                               " saving " + escape + "...",
                               "  done.",
                               " saving \xEF\xBF\xBD.wav...",
                               "  done.",
                               "wav出力完了.",
                           }));

    // Every file lands inside the output folder, with the bytes of a direct export.
    const std::vector<std::pair<std::string, size_t>> written = {
        {"bgm01.wav", 0}, {"BGM02.WAV", 2}, {"表.wav", 3},
        {".._up.wav", 4}, {escapeFile, 5},  {"\xEF\xBF\xBD.wav", 9},
    };
    std::vector<std::string> names;
    // The index counts the skipped entries too: BGM02.WAV is the second song but entry 2, after
    // readme.txt.
    for (const auto& [name, index] : written) {
        SCOPED_TRACE(name);
        names.push_back(name);
        ASSERT_TRUE(FileExists(mOut + "/" + name));
        EXPECT_EQ(ReadFile(mOut + "/" + name),
                  DirectExport(archive, OvkDataOffset(entries, index)));
    }
    // The listing is compared in order, so the names are sorted by their bytes. Equality also
    // shows that no skipped entry left a file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListFolder(mOut), names);
    // Where ../up.wav would land if its name were used as a path from mOut; the next check does
    // the same for the absolute name.
    EXPECT_FALSE(FileExists(mDir.File("up.wav")));
    EXPECT_FALSE(FileExists(escape));
}

TEST_F(CliOvkTest, ListsTheEntriesWithTheScanLines)
{
    const std::vector<OvkEntry> entries = {
        {"loop.wav", LoopingSong(1)},
        {"skip.me", Pattern(10)},
        {"plain.Wav", Song(1, 8000, 8, Pattern(123, 2))},
    };
    const std::string archive = WriteArchive("a.ovk", entries);
    const std::string first = std::to_string(OvkDataOffset(entries, 0));
    // Index 2, since the skipped entry still takes up room in the archive.
    const std::string third = std::to_string(OvkDataOffset(entries, 2));
    CliResult result = RunCli({"--list", archive});
    EXPECT_EQ(result.mStatus, 0);
    // After the scan lines comes a row for each song: name, archive, data offset, frames, loop
    // flag, start and end. A song without a loop has zeros in the last three.
    EXPECT_EQ(result.mOut, Lines({
                               "ovk解析中...",
                               "ファイル:" + archive,
                               " add loop.wav",
                               " skip skip.me",
                               " add plain.Wav",
                               "ovk解析完了. add 2 files  skip 1 file",
                               "loop.wav\t" + archive + "\t" + first + "\t6000\t1\t2500\t5000",
                               "plain.Wav\t" + archive + "\t" + third + "\t123\t0\t0\t0",
                           }));
    EXPECT_EQ(ListFolder(mOut), std::vector<std::string>{});
}

TEST_F(CliOvkTest, LoopsOfOtherToolsAreListedAndTracedWithTheFrameAfter)
{
    // smpl before data, dwEnd the loop's last frame (4999): the body ends at 5000.
    const Bytes song = Riff({Chunk("fmt ", FmtData(1, 8000, 8)),
                             Chunk("smpl", SmplData({{2500, 4999}})),
                             Chunk("data", Pattern(6000, 3))});
    const std::vector<OvkEntry> entries = {{"std.wav", song}};
    const std::string archive = WriteArchive("s.ovk", entries);
    const std::string file = mDir.File("std.wav");
    WriteFile(file, song);
    // Loading writes its traces to the process's standard error, not to the stream handed to
    // RunExportCli.
    testing::internal::CaptureStderr();
    CliResult result = RunCli({"--list", file, archive});
    const std::string traces = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.mStatus, 0);
    // The file and the archive entry hold the same bytes, so their rows differ only in path and
    // offset.
    const std::string row = "\t6000\t1\t2500\t5000\n";
    EXPECT_NE(result.mOut.find("std.wav\t" + file + "\t0" + row), std::string::npos)
        << result.mOut;
    EXPECT_NE(result.mOut.find("std.wav\t" + archive + "\t" +
                               std::to_string(OvkDataOffset(entries, 0)) + row),
              std::string::npos)
        << result.mOut;
    // The numbers are hexadecimal: 9c4 is 2500, 1388 is 5000 and 1770 is 6000. The end in bytes
    // equals the end in frames because a frame is one byte here.
    const std::string trace = "mStart:9c4 mEnd:1388\nmEnd(byte):1388 mWaveSize:1770\nmIsLoop:1\n";
    // One trace for each of the two songs: listing loads each of them just once.
    EXPECT_EQ(traces, trace + trace);
    // Exported: the intro, then the body to the frame after dwEnd, twice.
    ASSERT_EQ(RunCli({"-l", "2", "-f", "0", "-o", mOut, archive}).mStatus, 0);
    const Bytes out = ReadFile(mOut + "/std.wav");
    const Bytes pcm = Pattern(6000, 3);
    Bytes expected(pcm.begin(), pcm.begin() + 5000);
    expected.insert(expected.end(), pcm.begin() + 2500, pcm.begin() + 5000);
    // The samples begin after 46 bytes of header.
    EXPECT_EQ(Bytes(out.begin() + 46, out.end()), expected);
}

TEST_F(CliOvkTest, SummaryCountsAndPlurals)
{
    struct Case {
        std::string mName;
        Bytes mArchive;
        std::vector<std::string> mEntryLines;
        std::string mSummary;
    };
    // Three zero bytes already count as an archive without entries, not as an error. The summary
    // says "file" for exactly one and "files" for none.
    const std::vector<Case> cases = {
        {"empty header", {0, 0, 0}, {}, "ovk解析完了. add 0 files  skip 0 files"},
        {"no entries", OvkArchive({}), {}, "ovk解析完了. add 0 files  skip 0 files"},
        {"one WAVE entry",
         OvkArchive({{"x.WAV", LoopingSong(1)}}),
         {" add x.WAV"},
         "ovk解析完了. add 1 file  skip 0 files"},
        {"one other entry",
         OvkArchive({{"x.ogg", Pattern(9)}}),
         {" skip x.ogg"},
         "ovk解析完了. add 0 files  skip 1 file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        const std::string path = mDir.File("case.ovk");
        // Each case overwrites the same path.
        WriteFile(path, c.mArchive);
        CliResult result = RunCli({"--list", path});
        std::vector<std::string> lines = {"ovk解析中...", "ファイル:" + path};
        lines.insert(lines.end(), c.mEntryLines.begin(), c.mEntryLines.end());
        lines.push_back(c.mSummary);
        // Only the beginning is compared, because the rows of the listed songs follow the summary.
        EXPECT_EQ(result.mOut.substr(0, Lines(lines).size()), Lines(lines));
        EXPECT_EQ(result.mStatus, 0);
    }
}

TEST_F(CliOvkTest, ScanFailureKeepsTheSongsFoundAndFails)
{
    // Four readable entries, then one whose page header lies past the end.
    std::vector<OvkEntry> entries = {
        {"1.wav", LoopingSong(1)}, {"2.txt", Pattern(5)},     {"3.wav", LoopingSong(3)},
        {"4.wav", LoopingSong(4)}, {"5.wav", LoopingSong(5)},
    };
    // The archive is built whole and then changed in place, so the first four entries stay
    // readable.
    Bytes bytes = OvkArchive(entries);
    bytes[3 * 5 + 2] = 0x7F; // entry 5 points far past the end
    const std::string archive = mDir.File("broken.ovk");
    WriteFile(archive, bytes);
    const std::string missing = mDir.File("missing.ovk");

    CliResult result = RunCli({"-o", mOut, archive, missing});
    // The status is 1 even though each song that was found is saved.
    EXPECT_EQ(result.mStatus, 1);
    // Scan errors are printed in the normal output, between the entry lines and the summary. The
    // unreadable entry counts neither as added nor as skipped, hence 3 and 1. A failed archive
    // does not stop the scan of the next one, and saving starts only after both scans.
    EXPECT_EQ(result.mOut, Lines({
                               "ovk解析中...",
                               "ファイル:" + archive,
                               " add 1.wav",
                               " skip 2.txt",
                               " add 3.wav",
                               " add 4.wav",
                               "",
                               "error!",
                               "Can't read pageHeader.",
                               "ovk解析完了. add 3 files  skip 1 file",
                               "ovk解析中...",
                               "ファイル:" + missing,
                               "",
                               "error!",
                               "Can't open file(" + missing + ")",
                               "ovk解析完了. add 0 files  skip 0 files",
                               "wav出力中...",
                               "フォルダ:" + mOut,
                               " saving 1.wav...",
                               "  done.",
                               " saving 3.wav...",
                               "  done.",
                               " saving 4.wav...",
                               "  done.",
                               "wav出力完了.",
                           }));
    EXPECT_EQ(ListFolder(mOut), (std::vector<std::string>{"1.wav", "3.wav", "4.wav"}));
}

} // namespace
