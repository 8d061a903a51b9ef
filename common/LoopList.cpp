/*
 * Turns loop list text into rows and back, and finds a song's row. Reading splits the text into
 * lines and each line into fields, undoes the escapes in the first two and raises on a malformed
 * required field, while an unusable field after the fifth is passed over. Writing puts the fields
 * in the same order, escaped so that no name can add a tab or line end. Row order matters, as a
 * lookup returns the first match.
 */
#include "common/LoopList.h"

#include <charconv>
#include <sys/stat.h>

#include "common/FileIo.h"
#include "common/ShownText.h"

namespace {

// Empty fields are kept so that positions stay fixed: "a\t\tb" gives "a", "" and "b". An empty
// line still gives one field.
std::vector<std::string> Fields(const std::string& iLine)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = iLine.find('\t', start);
        fields.push_back(iLine.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A whole decimal number of T, nothing else.
template <typename T>
bool ReadNumber(const std::string& iText, T& oValue)
{
    const char* first = iText.data();
    const char* last = first + iText.size();
    if (first == last || (*first != '-' && (*first < '0' || *first > '9')))
        return false;
    // The whole text has to be used up: "12x" fails, although oValue then already holds 12. A
    // value beyond T's range fails too, as does a minus sign for an unsigned T.
    const auto [end, error] = std::from_chars(first, last, oValue);
    return error == std::errc() && end == last;
}

// "NAME=VALUE" of a stamp field; false for any other field.
template <typename T>
bool ReadStampField(const std::string& iField, const char* iName, T& oValue)
{
    const std::string name = std::string(iName) + "=";
    return iField.rfind(name, 0) == 0 && ReadNumber(iField.substr(name.size()), oValue);
}

// The row of iLine; nullopt for a --find-loop row that found no loop.
std::optional<LoopListRow> ParseRow(const std::string& iLine, size_t iNumber)
{
    const std::vector<std::string> fields = Fields(iLine);
    // Checked before the field count below, which such a four-field row would fail.
    if (fields.size() == 4 && fields[3] == "none")
        return std::nullopt;
    if (fields.size() < 5)
        throw LoopListError(iNumber, "needs name, file, offset, start and end, apart by tabs");
    LoopListRow row;
    const std::optional<std::string> name = CUnescaped(fields[0]);
    const std::optional<std::string> file = CUnescaped(fields[1]);
    if (!name || !file)
        throw LoopListError(iNumber, "a backslash that begins no escape (\\t \\n \\r \\\\ \\xHH)");
    if (file->empty())
        throw LoopListError(iNumber, "no file");
    row.mName = *name;
    row.mFile = *file;
    if (!ReadNumber(fields[2], row.mOffset))
        throw LoopListError(iNumber, "the offset '" + fields[2] + "' is no whole number");
    if (!ReadNumber(fields[3], row.mLoop.mStart) || !ReadNumber(fields[4], row.mLoop.mEnd) ||
        row.mLoop.mStart >= row.mLoop.mEnd)
        throw LoopListError(iNumber, "start '" + fields[3] + "' and end '" + fields[4] +
                                         "' are no frames with the start below the end");
    FileStamp stamp;
    bool sized = false, dated = false;
    for (size_t i = 5; i < fields.size(); ++i) {
        // The first readable size and mtime win, as later ones are not parsed; of several smooth
        // fields the last one up to 1000 wins.
        sized = sized || ReadStampField(fields[i], "size", stamp.mSize);
        dated = dated || ReadStampField(fields[i], "mtime", stamp.mModified);
        uint32_t smooth = 0;
        if (ReadStampField(fields[i], "smooth", smooth) && smooth <= 1000)
            row.mSmoothMillis = smooth;
    }
    // Half a stamp is dropped. Without both flags, stamp may also hold digits of a field that
    // failed to parse.
    if (sized && dated)
        row.mStamp = stamp;
    return row;
}

} // namespace

std::optional<FileStamp> StampOf(const std::string& iPath)
{
    struct stat info {};
    if (::stat(iPath.c_str(), &info) != 0)
        return std::nullopt;
    // Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2000000005.
    return FileStamp{uint64_t(info.st_size),
                     int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec)};
}

std::vector<LoopListRow> ParseLoopList(const std::string& iText)
{
    std::vector<LoopListRow> rows;
    size_t number = 0;
    for (size_t start = 0; start < iText.size();) {
        size_t end = iText.find('\n', start);
        // A last line without a line end runs to the end of the text; start then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos)
            end = iText.size();
        std::string line = iText.substr(start, end - start);
        start = end + 1;
        // Counted before empty lines are skipped, so that an error names the line's true place in
        // the text.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (std::optional<LoopListRow> row = ParseRow(line, number))
            rows.push_back(std::move(*row));
    }
    return rows;
}

std::string LoopListText(const std::vector<LoopListRow>& iRows)
{
    std::string text;
    for (const LoopListRow& row : iRows) {
        text += CEscaped(row.mName) + '\t' + CEscaped(row.mFile) + '\t' +
                std::to_string(row.mOffset) + '\t' + std::to_string(row.mLoop.mStart) + '\t' +
                std::to_string(row.mLoop.mEnd);
        if (row.mStamp)
            text += "\tsize=" + std::to_string(row.mStamp->mSize) +
                    "\tmtime=" + std::to_string(row.mStamp->mModified);
        if (row.mSmoothMillis > 0)
            text += "\tsmooth=" + std::to_string(row.mSmoothMillis);
        text += '\n';
    }
    return text;
}

std::vector<LoopListRow> ReadLoopList(const std::string& iPath)
{
    std::string text;
    if (!ReadWholeFile(iPath, text))
        throw Exception(ErrorKind::CantReadLoopList, {iPath});
    try {
        return ParseLoopList(text);
    } catch (const LoopListError& e) {
        throw LoopListError(iPath, e);
    }
}

void WriteLoopList(const std::string& iPath, const std::vector<LoopListRow>& iRows)
{
    const std::string text = LoopListText(iRows);
    TFileReplacement file;
    if (!file.Create(iPath, TargetLink::Follow) || !file.Write(text.data(), text.size()) ||
        !file.Commit())
        throw Exception(ErrorKind::CantWriteFile, {iPath});
}

const LoopListRow* FindLoopRow(const std::vector<LoopListRow>& iRows, const std::string& iFile,
                               int32_t iOffset)
{
    std::optional<struct stat> song;
    bool looked = false;
    for (const LoopListRow& row : iRows) {
        if (row.mOffset != iOffset)
            continue;
        if (row.mFile == iFile)
            return &row;
        if (!looked) {
            // iFile is looked at once at most, and only when a row at this offset has another
            // path. If that fails, only an equal path can match.
            looked = true;
            struct stat info {};
            if (::stat(iFile.c_str(), &info) == 0)
                song = info;
        }
        struct stat info {};
        // stat follows symlinks, so another link to the song matches too, even ahead of a later
        // row with the equal path. mStamp is not compared here.
        if (song && ::stat(row.mFile.c_str(), &info) == 0 && info.st_dev == song->st_dev &&
            info.st_ino == song->st_ino)
            return &row;
    }
    return nullptr;
}
