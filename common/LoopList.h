#pragma once
// A loop list: the loops of songs, one tab-separated row per song with the
// song's name, file, offset and its loop's start and end frames, the first
// five fields of a --find-loop row (names and paths C-escaped). Further
// fields are read past, so a --find-loop listing is a loop list too (its
// best candidate first; a "none" row gives no loop). The window keeps the
// loops a user edited in one, each with the size and modification time of
// its file ("size=N", "mtime=N" in nanoseconds) as the sixth and seventh
// fields, so that it gives a loop back only to the same file, and a seam
// smoothed in the loop editor as "smooth=N" (milliseconds) after them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/LoopRegion.h"

// A file's size and modification time.
struct FileStamp {
    uint64_t mSize = 0;
    int64_t mModified = 0; // nanoseconds since the epoch
    bool operator==(const FileStamp&) const = default;
};

// nullopt for a file that cannot be looked at.
std::optional<FileStamp> StampOf(const std::string& iPath);

struct LoopListRow {
    std::string mName;
    std::string mFile;
    int32_t mOffset = 0;
    LoopRegion mLoop;
    std::optional<FileStamp> mStamp;
    // The loop editor's smoothed seam, in milliseconds ("smooth=N"); 0 for none.
    uint32_t mSmoothMillis = 0;
};

// A row that is no loop list row: "line N: " + why, after "PATH: " when
// the row is of a file.
class LoopListError : public Exception {
public:
    LoopListError(size_t iLine, const std::string& iWhy)
        : Exception(ErrorKind::LoopListRow, {std::to_string(iLine), iWhy}), mLine(iLine)
    {
    }
    LoopListError(const std::string& iPath, const LoopListError& iRow)
        : Exception(ErrorKind::LoopListFileRow,
                    {iPath, std::to_string(iRow.mLine), iRow.Arguments().back()}),
          mLine(iRow.mLine)
    {
    }
    size_t mLine;
};

// The rows of iText, lines ending in LF or CR LF; empty lines are skipped.
// Raises LoopListError for the first malformed row.
std::vector<LoopListRow> ParseLoopList(const std::string& iText);
// The text of iRows, one line each, every field as ParseLoopList reads it.
std::string LoopListText(const std::vector<LoopListRow>& iRows);

// The rows of the list file iPath, none when there is no such file. Raises
// Exception naming the file when it cannot be read, LoopListError (with the
// path before the line) for a malformed row.
std::vector<LoopListRow> ReadLoopList(const std::string& iPath);
// Replaces the file iPath with iRows (a new file, put in place when
// complete); raises Exception "PATH に書き込めません" when it cannot.
void WriteLoopList(const std::string& iPath, const std::vector<LoopListRow>& iRows);

// The first row for the song at iOffset of the file iFile, which it names as
// the same file (the same inode, or else the same path); nullptr when none.
const LoopListRow* FindLoopRow(const std::vector<LoopListRow>& iRows, const std::string& iFile,
                               int32_t iOffset);
