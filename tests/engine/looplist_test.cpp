/*
 * Checks the text form of a loop list in both directions, and the search for the row that belongs
 * to a file. Parsed rows are flattened by Shown into one string, so a table of cases can compare
 * whole lists with plain text. Malformed input must throw LoopListError with a message that names
 * the line, and reading from disk puts the path before it. The tests that touch the disk work in a
 * TempDir of their own and share no state.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/LoopList.h"
#include "support/ExpectThrow.h"
#include "support/TestFiles.h"

namespace {

// Rows become bracketed text, so a failed comparison prints the lists readably. Stamp and seam are
// added only when set: size 44, time 7 and 25 ms end the row in "|44@7|~25", while a seam of 0
// looks the same as none.
std::string Shown(const std::vector<LoopListRow>& iRows)
{
    std::string text;
    for (const LoopListRow& row : iRows) {
        text += "[" + row.mName + "|" + row.mFile + "|" + std::to_string(row.mOffset) + "|" +
                std::to_string(row.mLoop.mStart) + "|" + std::to_string(row.mLoop.mEnd);
        if (row.mStamp)
            text += "|" + std::to_string(row.mStamp->mSize) + "@" +
                    std::to_string(row.mStamp->mModified);
        if (row.mSmoothMillis > 0)
            text += "|~" + std::to_string(row.mSmoothMillis);
        text += "]";
    }
    return text;
}

// Unknown or out-of-range trailing fields must not cost the row: smooth=1001 still yields its five
// fields, with no seam.
TEST(LoopListTest, RowsAsTheWindowAndFindLoopWriteThem)
{
    const struct {
        const char* mName;
        std::string mText;
        std::string mRows;
    } cases[] = {
        {"five fields", "a.wav\t/m/a.wav\t0\t100\t2000\n", "[a.wav|/m/a.wav|0|100|2000]"},
        {"no break after the last row, CR LF, empty lines",
         "\na.wav\t/m/a.wav\t0\t1\t2\r\n\r\nb.wav\t/m/p.ovk\t-7\t3\t4",
         "[a.wav|/m/a.wav|0|1|2][b.wav|/m/p.ovk|-7|3|4]"},
        {"the window's stamp", "a.wav\t/m/a.wav\t0\t1\t2\tsize=44\tmtime=1700000000123456789\n",
         "[a.wav|/m/a.wav|0|1|2|44@1700000000123456789]"},
        {"a smoothed seam; one beyond 1000 ms is read past",
         "a.wav\t/m/a.wav\t0\t1\t2\tsize=44\tmtime=7\tsmooth=25\n"
         "b.wav\t/m/b.wav\t0\t1\t2\tsmooth=1001\n",
         "[a.wav|/m/a.wav|0|1|2|44@7|~25][b.wav|/m/b.wav|0|1|2]"},
        {"--find-loop's rows: the score and seam are read past, a none row gives nothing",
         "a.wav\t/m/a.wav\t0\t10\t20\t0.949\tseam: smooth\n"
         "b.wav\t/m/b.wav\t0\tnone\n",
         "[a.wav|/m/a.wav|0|10|20]"},
        {"C escapes in the name and the file",
         "tab\\there\\n.wav\t/m/back\\\\slash\\x1b.wav\t12\t1\t2\n",
         "[tab\there\n.wav|/m/back\\slash\x1b.wav|12|1|2]"},
        {"the largest frames", "a\tb\t2147483647\t0\t4294967295\n", "[a|b|2147483647|0|4294967295]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shown(ParseLoopList(c.mText)), c.mRows) << c.mName;
}

TEST(LoopListTest, AMalformedRowIsNamedByItsLine)
{
    const struct {
        std::string mText;
        std::string mMessage;
    } cases[] = {
        {"a\tb\t0\t1\n\nc\td\n",
         "line 1: needs name, file, offset, start and end, apart by tabs"},
        {"a\tb\t0\t1\t2\nname only\n", "line 2: needs name, file, offset, start and end, apart by tabs"},
        {"a\tb\tzero\t1\t2\n", "line 1: the offset 'zero' is no whole number"},
        {"a\tb\t2147483648\t1\t2\n", "line 1: the offset '2147483648' is no whole number"},
        {"a\tb\t0\t2\t2\n", "line 1: start '2' and end '2' are no frames with the start below the end"},
        {"a\tb\t0\t-1\t2\n", "line 1: start '-1' and end '2' are no frames with the start below the end"},
        {"a\tb\t0\t1\t4294967296\n",
         "line 1: start '1' and end '4294967296' are no frames with the start below the end"},
        {"a\tb\t0\t1\t2x\n", "line 1: start '1' and end '2x' are no frames with the start below the end"},
        {"a\\q\tb\t0\t1\t2\n", "line 1: a backslash that begins no escape (\\t \\n \\r \\\\ \\xHH)"},
        {"a\tb\\x4\t0\t1\t2\n", "line 1: a backslash that begins no escape (\\t \\n \\r \\\\ \\xHH)"},
        {"a\t\t0\t1\t2\n", "line 1: no file"},
    };
    for (const auto& c : cases)
        EXPECT_THROW_MSG(ParseLoopList(c.mText), LoopListError, c.mMessage) << c.mText;
}

// The names hold a line break, a tab and a backslash before an x, which would break rows or read
// as escapes if written raw. The stamp's negative time must survive as well.
TEST(LoopListTest, WrittenAndReadBackWhateverTheNamesHold)
{
    TempDir dir;
    const std::vector<LoopListRow> rows = {
        {"line\nbreak\t.wav", dir.File("a b.wav"), 0, {5, 6}, FileStamp{10, -3}, 40},
        {"曲.wav", "/m/\\x.ovk", 123456, {1, 4294967295u}, std::nullopt},
    };
    const std::string path = dir.File("BrelvoPlayer.loops");
    // Must come before the first write: a list that does not exist reads as empty instead of
    // throwing.
    EXPECT_TRUE(ReadLoopList(path).empty()) << "no list yet";
    WriteLoopList(path, rows);
    EXPECT_EQ(Shown(ReadLoopList(path)), Shown(rows));
    // The folder "absent" was not created, so the write has to fail and name the full path.
    EXPECT_THROW_MSG(WriteLoopList(dir.File("absent/x.loops"), rows), Exception,
                     dir.File("absent/x.loops") + " に書き込めません");
    // Replaces the list written above with a row of two fields, to see the path put before the
    // parser's own message.
    WriteFile(path, {'a', '\t', 'b', '\n'});
    EXPECT_THROW_MSG(ReadLoopList(path), LoopListError,
                     path + ": line 1: needs name, file, offset, start and end, apart by tabs");
}

// The offset must match exactly, while the file is matched by identity instead of by its spelling.
// Where several rows fit, the first wins, which is why "b" is expected and "c" is not.
TEST(LoopListTest, ARowIsFoundByTheSameFileAndOffset)
{
    TempDir dir;
    const std::string song = dir.File("song.wav");
    WriteFile(song, Bytes(10, 1));
    const std::string other = dir.File("other.wav");
    // Same ten bytes as song.wav, so a search that went by content or size would wrongly find a
    // row here.
    WriteFile(other, Bytes(10, 1));
    const std::string linked = dir.File("linked.wav");
    // A hard link gives one file a second name with no textual likeness to the first.
    ASSERT_EQ(::link(song.c_str(), linked.c_str()), 0);
    const std::vector<LoopListRow> rows = {
        {"a", song, 40, {1, 2}, std::nullopt},
        {"b", dir.Path() + "/./song.wav", 0, {3, 4}, std::nullopt},
        {"c", song, 0, {5, 6}, std::nullopt},
    };
    // Turns a null result into "none", so hits and misses compare alike as text.
    const auto found = [&](const std::string& iFile, int32_t iOffset) -> std::string {
        const LoopListRow* row = FindLoopRow(rows, iFile, iOffset);
        return row ? row->mName : "none";
    };
    EXPECT_EQ(found(song, 40), "a");
    EXPECT_EQ(found(song, 0), "b") << "the first row for the file, by another spelling";
    EXPECT_EQ(found(linked, 0), "b") << "the same file by another name";
    EXPECT_EQ(found(other, 0), "none");
    EXPECT_EQ(found(song, 41), "none");
    EXPECT_EQ(found(dir.File("gone.wav"), 0), "none");
    EXPECT_EQ(StampOf(song)->mSize, 10u);
    // A file that is gone gives an empty stamp, not an exception.
    EXPECT_FALSE(StampOf(dir.File("gone.wav")));
}

} // namespace
