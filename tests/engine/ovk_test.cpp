/*
 * Checks how TOvk opens an archive, answers from its pointer table, reads page headers and lets go
 * of a file. Each test builds the bytes of an archive, writes them to a temporary folder, opens
 * them and compares what comes back. The first three bytes give the header's length in units of
 * 256 bytes and also serve as entry 0; the three-byte pointers after them use the same unit and
 * end at a zero. Exceptions are turned into their message, with an empty text for success, so one
 * table can hold good and bad input.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/ovk.h"
#include "support/ExpectThrow.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"

using namespace std::string_literals;

namespace {

// What one ReadEntry gave: the message of its OvkException, or its outputs.
struct EntryResult {
    std::string mError;
    std::string mName;
    uint32_t mSize = 0;
    uint32_t mDataOffset = 0;
};

EntryResult ReadOne(TOvk& iOvk, int32_t iIndex)
{
    // Sentinels show which outputs were written.
    EntryResult result{"", "untouched", 0xDEADBEEF, 0xDEADBEEF};
    // The lambda writes straight into result, so whatever was set before a throw is still there to
    // compare.
    result.mError = ThrownMessage<OvkException>(
        [&] { iOvk.ReadEntry(result.mName, result.mSize, result.mDataOffset, iIndex); });
    return result;
}

std::string OpenError(TOvk& iOvk, const std::string& iPath)
{
    return ThrownMessage<OvkException>([&] { iOvk.Open(iPath); });
}

// The first iCount bytes, used to cut a file short. iCount must not exceed the size, because the
// end iterator is not checked.
Bytes Head(const Bytes& iBytes, size_t iCount)
{
    return Bytes(iBytes.begin(), iBytes.begin() + std::ptrdiff_t(iCount));
}

// Joins the parts without padding. After a header of one unit the next part therefore starts at
// byte 256, which pointer 1 names.
Bytes Concat(std::vector<Bytes> iParts)
{
    Bytes out;
    for (const Bytes& part : iParts)
        Append(out, part);
    return out;
}

class OvkTest : public ::testing::Test {
protected:
    // Without a name each call writes the same a.ovk again, so a test that needs two archives at
    // once has to name them.
    std::string Write(const Bytes& iBytes, const std::string& iName = "a.ovk")
    {
        std::string path = mDir.File(iName);
        WriteFile(path, iBytes);
        return path;
    }
    TempDir mDir;
};

struct TableCase {
    std::string mName;
    Bytes mFile;
    // One less than the number of entries before the terminator, so a table whose entry 0 is
    // already zero gives -1.
    int32_t mCount;
    // GetOffset for the indices -1, 0, 1, ... (one past the count and beyond give 0).
    std::vector<uint32_t> mOffsets;
};

TEST_F(OvkTest, PointerTableGivesCountAndOffsets)
{
    // A header of 256 bytes has room for 85 entries: entry 0 and 84 pointers take 85 * 3 = 255
    // bytes, and no zero entry ends the table.
    Bytes noTerminator = OvkHeader(1, std::vector<uint32_t>(84, 7));
    noTerminator[255] = 0x55; // the byte left over belongs to no entry
    // The last pointer only closes the table and cannot be asked for. In the example table entry 0
    // is 2 and the pointers are 2, 5, 9 and 12, so the count is 4, indices 0 to 3 give 512, 512,
    // 1280 and 2304, and the 12 stays hidden.
    const std::vector<TableCase> cases = {
        {"empty header", {0, 0, 0, 9, 9, 9}, -1, {0, 0, 0}},
        {"example table", OvkHeader(2, {2, 5, 9, 12}), 4, {0, 512, 512, 1280, 2304, 0, 0}},
        {"terminator at entry 1", OvkHeader(1, {}), 0, {0, 0, 0}},
        {"one pointer, not visible", OvkHeader(1, {4}), 1, {0, 256, 0, 0}},
        {"85 entries, none zero", noTerminator, 84, {0, 256, 7 * 256, 7 * 256, 7 * 256}},
        {"largest pointer", OvkHeader(1, {0xFFFFFF, 1}), 2, {0, 256, 0xFFFFFF00, 0}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.mName);
        TOvk ovk;
        const std::string path = Write(c.mFile);
        ASSERT_EQ(OpenError(ovk, path), "");
        EXPECT_EQ(ovk.mFileName, path);
        EXPECT_EQ(ovk.GetCount(), c.mCount);
        // Element 0 of mOffsets belongs to index -1, hence the shift by one.
        for (size_t i = 0; i < c.mOffsets.size(); ++i)
            EXPECT_EQ(ovk.GetOffset(int32_t(i) - 1), c.mOffsets[i]) << "index " << int(i) - 1;
        EXPECT_EQ(ovk.GetOffset(c.mCount), 0u);
    }
    TOvk ovk;
    ASSERT_EQ(OpenError(ovk, Write(noTerminator)), "");
    // Index 83 is the last one below the count of 84. Entry 84 holds a pointer too, but as the
    // last entry it is hidden.
    EXPECT_EQ(ovk.GetOffset(83), 7u * 256);
    EXPECT_EQ(ovk.GetOffset(84), 0u);
}

TEST_F(OvkTest, OpenFailures)
{
    struct Case {
        std::string mName;
        std::string mPath;
        std::string mError;
    };
    const std::string missing = mDir.File("missing.ovk");
    const std::string fifo = mDir.File("fifo.ovk");
    // Opening a FIFO for reading normally waits for a writer, so a plain blocking open would hang
    // here instead of reporting an error.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The short file has 511 of the 512 bytes its header announces. The huge one announces
    // 0xFFFFFF * 256 bytes, nearly 4 GB, and has 6, none of which form a terminator.
    const std::vector<Case> cases = {
        {"missing file", missing, "Can't open file(" + missing + ")"},
        {"folder", mDir.Path(), "Can't open file(" + mDir.Path() + ")"},
        {"FIFO without a writer", fifo, "Can't open file(" + fifo + ")"},
        {"empty file", Write({}, "empty.ovk"), "Can't read headersize."},
        {"two bytes", Write({1, 0}, "two.ovk"), "Can't read headersize."},
        {"header one byte short", Write(Head(OvkHeader(2, {2}), 511), "short.ovk"),
         "Can't read header."},
        {"largest header, small file", Write({0xFF, 0xFF, 0xFF, 1, 0, 0}, "huge.ovk"),
         "Can't read header."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        TOvk ovk;
        EXPECT_EQ(OpenError(ovk, c.mPath), c.mError);
        // The name is kept even when opening fails; only Clear forgets it.
        EXPECT_EQ(ovk.mFileName, c.mPath);
        EXPECT_EQ(ovk.GetCount(), 0);
        EXPECT_EQ(ovk.GetOffset(0), 0u);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with "Can't open".
        const bool opened = c.mError.rfind("Can't open", 0) != 0;
        EXPECT_EQ(ovk.mHandle >= 0, opened);
        // A short header leaves the file open: reading gives the empty result.
        EntryResult entry = ReadOne(ovk, 1);
        // With a count of 0, index 1 has no entry and the outputs are emptied. Without an open
        // file the call throws before it touches them, so the sentinel name survives.
        EXPECT_EQ(entry.mError, opened ? "" : "File is not opened.");
        EXPECT_EQ(entry.mName, opened ? "" : "untouched");
        ovk.Clear();
        EXPECT_EQ(ovk.mHandle, -1);
        EXPECT_EQ(ovk.mFileName, "");
    }
}

struct PageCase {
    std::string mName;
    Bytes mPage; // the bytes at the entry's offset, 256, to the end of the file
    // Only the message counts when it is not empty; the other fields are then not compared.
    EntryResult mExpected;
};

TEST_F(OvkTest, PageHeaders)
{
    // Longer than the 256 bytes left for a name when at most 272 bytes are read and the name
    // starts at byte 16.
    const std::string longName(300, 'A');
    // A page header starts with its length and the size, 4 bytes each, and has the name from byte
    // 16. Data starts at the page's offset plus the length, so 256 + 32 = 288 in the plain case. A
    // length above 272, or more than the file has left, is an error, while a file that ends early
    // but covers the length is read as far as it goes.
    const std::vector<PageCase> cases = {
        {"plain", OvkPageHeader(32, 1234, "bgm01.wav\0"s), {"", "bgm01.wav", 1234, 256 + 32}},
        {"upper case kept", OvkPageHeader(32, 5, "BGM01.WAV\0"s), {"", "BGM01.WAV", 5, 288}},
        {"Shift-JIS bytes kept",
         OvkPageHeader(32, 5, "\x95\x5C.wav\0"s),
         {"", "\x95\x5C.wav", 5, 288}},
        {"length 0: data at the page header",
         OvkPageHeader(0, 7, "x.wav\0"s),
         {"", "x.wav", 7, 256}},
        {"length below the name: name still from byte 16",
         OvkPageHeader(4, 7, "x.wav\0"s),
         {"", "x.wav", 7, 260}},
        {"length 272, 272 bytes there", OvkPageHeader(272, 1, "n\0"s), {"", "n", 1, 256 + 272}},
        {"length 273", OvkPageHeader(273, 1, "n\0"s), {"Can't read pageHeader.", "", 0, 0}},
        {"length beyond the file",
         Head(OvkPageHeader(100, 1, "n\0"s), 60),
         {"Can't read pageHeader.", "", 0, 0}},
        {"3 bytes", {0, 0, 0}, {"Can't read pageHeader.", "", 0, 0}},
        {"4 bytes, length 4", {4, 0, 0, 0}, {"", "", 0, 260}},
        {"6 bytes: size field as far as read", {0, 0, 0, 0, 0x34, 0x12}, {"", "", 0x1234, 256}},
        {"name without NUL, cut at the end of the file",
         OvkPageHeader(16, 2, "abc"),
         {"", "abc", 2, 272}},
        {"name without NUL, cut at 272 bytes",
         OvkPageHeader(16, 2, longName),
         {"", std::string(256, 'A'), 2, 272}},
        {"longest name with NUL",
         OvkPageHeader(16, 2, std::string(255, 'B') + '\0' + "C"),
         {"", std::string(255, 'B'), 2, 272}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.mName);
        TOvk ovk;
        // Pointer 1 leads to the page directly behind the header. Pointer 9 is there only to close
        // the table, since without it entry 1 would be the hidden last one.
        ASSERT_EQ(OpenError(ovk, Write(Concat({OvkHeader(1, {1, 9}), c.mPage}))), "");
        ASSERT_EQ(ovk.GetCount(), 2);
        EntryResult entry = ReadOne(ovk, 1);
        EXPECT_EQ(entry.mError, c.mExpected.mError);
        if (c.mExpected.mError.empty()) {
            EXPECT_EQ(entry.mName, c.mExpected.mName);
            EXPECT_EQ(entry.mSize, c.mExpected.mSize);
            EXPECT_EQ(entry.mDataOffset, c.mExpected.mDataOffset);
        }
    }
}

TEST_F(OvkTest, OffsetsThatCannotBeRead)
{
    struct Case {
        std::string mName;
        uint32_t mPointer;
        std::string mError;
    };
    // Pointers are multiplied by 256. 0x7FFFFF becomes 2147483392, which still fits a signed
    // 32-bit position, so only the read fails; 0x800000 becomes 2147483648, one more than the
    // largest, and the seek is refused.
    const std::vector<Case> cases = {
        {"past the end of the file", 2, "Can't read pageHeader."},
        {"last signed 32-bit position", 0x7FFFFF, "Can't read pageHeader."},
        {"2^31", 0x800000, "Can't seek file(2)"},
        {"largest", 0xFFFFFF, "Can't seek file(2)"},
    };
    const Bytes page = OvkPageHeader(20, 0, "ok.wav\0"s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        TOvk ovk;
        ASSERT_EQ(OpenError(ovk, Write(Concat({OvkHeader(1, {1, c.mPointer, 9}), page}))), "");
        ASSERT_EQ(ovk.GetCount(), 3);
        // Reading a good entry first shows that the archive itself is in order and the failure
        // belongs to entry 2 alone.
        EXPECT_EQ(ReadOne(ovk, 1).mName, "ok.wav");
        EntryResult entry = ReadOne(ovk, 2);
        EXPECT_EQ(entry.mError, c.mError);
        EXPECT_EQ(entry.mName, "") << "outputs are reset before the failure";
        EXPECT_EQ(entry.mSize, 0u);
        EXPECT_EQ(entry.mDataOffset, 0u);
    }
}

TEST_F(OvkTest, IndicesWithoutAnEntryGiveTheEmptyResult)
{
    // Entry 0 points at the end of this file, so reading it would fail.
    TOvk ovk;
    ASSERT_EQ(OpenError(ovk, Write(Concat({OvkHeader(1, {1, 9}), OvkPageHeader(20, 3, "a\0"s)}))),
              "");
    // With a count of 2 only index 1 names an entry. The others are no error: the outputs are
    // reset, not left at their sentinels.
    for (int32_t index : {0, -1, 2, 3, 1000000}) {
        SCOPED_TRACE(index);
        EntryResult entry = ReadOne(ovk, index);
        EXPECT_EQ(entry.mError, "");
        EXPECT_EQ(entry.mName, "");
        EXPECT_EQ(entry.mSize, 0u);
        EXPECT_EQ(entry.mDataOffset, 0u);
    }
}

TEST_F(OvkTest, CloseKeepsTheTableAndClearForgetsIt)
{
    TOvk ovk;
    // Before any Open the call fails without writing its outputs, which is why the sentinels are
    // still there.
    EntryResult fresh = ReadOne(ovk, 1);
    EXPECT_EQ(fresh.mError, "File is not opened.");
    EXPECT_EQ(fresh.mName, "untouched");
    EXPECT_EQ(fresh.mSize, 0xDEADBEEF);

    const std::string path = Write(OvkArchive({{"a.wav", Song(1, 8000, 8, Pattern(10))}}));
    ASSERT_EQ(OpenError(ovk, path), "");
    // One stored file makes a count of 2, because index 0 is counted as well and files start at
    // index 1.
    ASSERT_EQ(ovk.GetCount(), 2);
    // Close gives up only the handle. Count, offsets and name still answer, while reading an entry
    // needs the file and throws.
    ovk.Close();
    EXPECT_EQ(ovk.mHandle, -1);
    EXPECT_EQ(ReadOne(ovk, 1).mError, "File is not opened.");
    EXPECT_EQ(ovk.GetCount(), 2);
    EXPECT_EQ(ovk.GetOffset(1), 256u);
    EXPECT_EQ(ovk.mFileName, path);
    ovk.Clear();
    EXPECT_EQ(ovk.GetCount(), 0);
    EXPECT_EQ(ovk.GetOffset(1), 0u);
    EXPECT_FALSE(ovk.mTable);
    EXPECT_EQ(ovk.mFileName, "");
}

TEST_F(OvkTest, ReopeningReadsTheNextArchive)
{
    const std::vector<OvkEntry> first = {{"one.wav", Pattern(300)}, {"two.txt", Pattern(5)}};
    const std::vector<OvkEntry> second = {{"three.wav", Pattern(1)}};
    const std::string firstPath = Write(OvkArchive(first), "first.ovk");
    const std::string secondPath = Write(OvkArchive(second), "second.ovk");
    TOvk ovk;
    ASSERT_EQ(OpenError(ovk, firstPath), "");
    ASSERT_EQ(ovk.GetCount(), 3);
    // The file at position i - 1 of the list has index i in the archive.
    for (int32_t i = 1; i < ovk.GetCount(); ++i) {
        EntryResult entry = ReadOne(ovk, i);
        EXPECT_EQ(entry.mName, first[size_t(i - 1)].mName);
        EXPECT_EQ(entry.mSize, first[size_t(i - 1)].mData.size());
        EXPECT_EQ(entry.mDataOffset, OvkDataOffset(first, size_t(i - 1)));
    }
    // Opened without Close or Clear in between, so Open itself has to replace the old file and
    // table.
    ASSERT_EQ(OpenError(ovk, secondPath), "");
    EXPECT_EQ(ovk.mFileName, secondPath);
    ASSERT_EQ(ovk.GetCount(), 2);
    EXPECT_EQ(ReadOne(ovk, 1).mName, "three.wav");
    // The first archive had an entry at index 2, so a table left over from it would show up here.
    EXPECT_EQ(ReadOne(ovk, 2).mName, "");
}

// The longest header over a sparse file of 4 GB whose table ends at entry 2:
// the table is read up to its end, not 4 GB of zeros into memory.
TEST_F(OvkTest, LongestHeaderOverASparseFileReadsOnlyTheTable)
{
    Bytes header = OvkHeader(1, {0x10});
    // Overwrites the length with its largest value, 0xFFFFFF units, and leaves the short table
    // behind it as it was.
    header[0] = header[1] = header[2] = 0xFF;
    const std::string path = Write(header);
    // Lengthening adds a hole that reads as zeros. The file now has exactly the length its header
    // announces without using that much disk.
    ASSERT_EQ(::truncate(path.c_str(), off_t(0xFFFFFF) * 256), 0);
    // ru_maxrss is a peak that never falls, so an earlier test could hide the growth in this
    // process. A child measures its own.
    const pid_t child = ::fork();
    // The child leaves only through _exit, so it neither runs destructors such as the temporary
    // folder's nor goes on with the test run. Its finding travels in the exit code.
    if (child == 0) {
        struct rusage before {
        }, after{};
        ::getrusage(RUSAGE_SELF, &before);
        TOvk ovk;
        try {
            ovk.Open(path);
        } catch (...) {
            ::_exit(1);
        }
        ::getrusage(RUSAGE_SELF, &after);
        // Entry 0 is the length itself and entry 1 is the last before the zero, so the count is 1
        // and index 1 is hidden.
        if (ovk.GetCount() != 1 || ovk.GetOffset(0) != 0xFFFFFFu * 256 || ovk.GetOffset(1) != 0)
            ::_exit(2);
        // ru_maxrss in KiB.
        ::_exit(after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: Open failed, 2: wrong table, 3: grew by 64 MiB";
}

} // namespace
