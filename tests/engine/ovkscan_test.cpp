/*
 * Checks what ScanOvk tells its caller while it goes through an archive: the status lines, the
 * songs it adds and the way it ends. Recorder supplies the callbacks and puts status lines and
 * songs into one list, so a single comparison covers both content and order. The tests run the
 * scan to its end, stop it halfway, let it fail on a missing file and give it names that grow when
 * decoded.
 */
#include <gtest/gtest.h>

#include "archive/OvkScan.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"

namespace {

struct Song {
    std::string mFileName;
    std::string mName;
    // Where the entry's data starts in the archive, in bytes.
    int32_t mOffset;
    bool operator==(const Song&) const = default;
};

// Records every call of a scan, each status line tagged with its operation.
struct Recorder {
    std::vector<std::string> mLines;
    std::vector<Song> mSongs;
    int mStopAfter = -1; // entries before Terminated() says yes; -1 never
    int mAsked = 0;

    // The callbacks hold a pointer to this recorder, so it must outlive the scan and stay where it
    // is.
    OvkScanCalls Calls()
    {
        OvkScanCalls calls;
        calls.SetStatus = [this](const std::string& iText) { mLines.push_back("set " + iText); };
        calls.AddStatus = [this](const std::string& iText) { mLines.push_back("add " + iText); };
        calls.AddSong = [this](const std::string& iFileName, const std::string& iName,
                               int32_t iOffset) {
            mLines.push_back("song " + iName);
            mSongs.push_back({iFileName, iName, iOffset});
        };
        // With mStopAfter at 2 the first two questions see 0 and 1 and get no, and the third sees
        // 2 and gets yes. At -1 the counter does not even move.
        calls.Terminated = [this] { return mStopAfter >= 0 && mAsked++ >= mStopAfter; };
        return calls;
    }
};

class OvkScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third name is stored in Shift-JIS, where 95 5C is 表, and its extension is in upper
        // case. It must be decoded and still be taken as a wave file.
        mEntries = {{"a.wav", Pattern(40)}, {"b.txt", Pattern(3)}, {"\x95\x5C.WAV", Pattern(9)}};
        mPath = mDir.File("x.ovk");
        WriteFile(mPath, OvkArchive(mEntries));
    }
    TempDir mDir;
    std::vector<OvkEntry> mEntries;
    std::string mPath;
};

TEST_F(OvkScanTest, ReportsEachEntryBeforeItsSong)
{
    Recorder recorder;
    EXPECT_EQ(ScanOvk(mPath, recorder.Calls()), OvkScanEnd::Completed);
    EXPECT_EQ(recorder.mLines, (std::vector<std::string>{
                                   "set ovk解析中...\r\nファイル:" + mPath,
                                   "add  add a.wav",
                                   "song a.wav",
                                   "add  skip b.txt",
                                   "add  add 表.WAV",
                                   "song 表.WAV",
                                   "add ovk解析完了. add 2 files  skip 1 file",
                               }));
    // The second song has the offset of archive entry 2, since the skipped b.txt still takes up
    // its place.
    EXPECT_EQ(recorder.mSongs,
              (std::vector<Song>{{mPath, "a.wav", int32_t(OvkDataOffset(mEntries, 0))},
                                 {mPath, "表.WAV", int32_t(OvkDataOffset(mEntries, 2))}}));
}

TEST_F(OvkScanTest, StopEndsWithoutSummary)
{
    Recorder recorder;
    // The skipped b.txt counts as one of the two entries, so only one song has been added when the
    // scan stops.
    recorder.mStopAfter = 2;
    EXPECT_EQ(ScanOvk(mPath, recorder.Calls()), OvkScanEnd::Stopped);
    EXPECT_EQ(recorder.mLines, (std::vector<std::string>{
                                   "set ovk解析中...\r\nファイル:" + mPath,
                                   "add  add a.wav",
                                   "song a.wav",
                                   "add  skip b.txt",
                                   "add ovk解析中断.",
                               }));
    EXPECT_EQ(recorder.mSongs.size(), 1u);
}

TEST_F(OvkScanTest, FailureReportsTheMessageThenTheSummary)
{
    Recorder recorder;
    const std::string missing = mDir.File("missing.ovk");
    // The failure comes back as a result and a status line, not as an exception, and the summary
    // still follows with zero counts.
    EXPECT_EQ(ScanOvk(missing, recorder.Calls()), OvkScanEnd::Failed);
    EXPECT_EQ(recorder.mLines, (std::vector<std::string>{
                                   "set ovk解析中...\r\nファイル:" + missing,
                                   "add \r\nerror!\r\nCan't open file(" + missing + ")",
                                   "add ovk解析完了. add 0 files  skip 0 files",
                               }));
}

TEST_F(OvkScanTest, LongNamesAreDecidedOnTheirWholeExtension)
{
    // Stored in Shift-JIS as 2 bytes each, decoded to UTF-8 as 3.
    auto kanji = [](int iCount, const char* iStored) {
        std::string text;
        for (int i = 0; i < iCount; ++i)
            text += iStored;
        return text;
    };
    const std::string wave = kanji(100, "\x95\x5C") + ".wav";          // 304 bytes decoded
    // Decoded, this is 1 + 85 * 3 = 256 bytes before ".wav". A name cut at 260 bytes would end in
    // ".wav" and wrongly be added as a song.
    const std::string text = "a" + kanji(85, "\x95\x5C") + ".wav.txt"; // ".wav" ends at byte 260
    const std::string path = mDir.File("long.ovk");
    WriteFile(path, OvkArchive({{wave, Pattern(40)}, {text, Pattern(3)}}));
    Recorder recorder;
    EXPECT_EQ(ScanOvk(path, recorder.Calls()), OvkScanEnd::Completed);
    std::string table, note;
    for (int i = 0; i < 100; ++i)
        table += "表";
    for (int i = 0; i < 85; ++i)
        note += "表";
    ASSERT_EQ(recorder.mSongs.size(), 1u);
    EXPECT_EQ(recorder.mSongs[0].mName, table + ".wav");
    EXPECT_EQ(recorder.mLines.back(), "add ovk解析完了. add 1 file  skip 1 file");
    // The summary comes last, so the line before it belongs to the last entry.
    EXPECT_EQ(recorder.mLines[recorder.mLines.size() - 2], "add  skip a" + note + ".wav.txt");
}

} // namespace
