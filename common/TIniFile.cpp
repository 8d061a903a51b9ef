#include "common/TIniFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/FileIo.h"
#include "common/Numbers.h"
#include "common/Utf8.h"

namespace {

constexpr size_t kMaxValueBytes = 2047;

bool IsBlank(char iChar)
{
    return iChar == ' ' || iChar == '\t';
}

std::string Trim(const std::string& iText)
{
    size_t begin = 0;
    size_t end = iText.size();
    while (begin < end && IsBlank(iText[begin]))
        ++begin;
    while (end > begin && IsBlank(iText[end - 1]))
        --end;
    return iText.substr(begin, end - begin);
}

bool SameName(const std::string& iLeft, const std::string& iRight)
{
    return AsciiLower(iLeft) == AsciiLower(iRight);
}

// One line of the file as read, its line break removed.
struct IniLine {
    std::string mText;
    // Set for "[name]" lines.
    bool mIsSection = false;
    // Set for "key=value" lines.
    bool mIsKey = false;
    std::string mName;
    std::string mValue;
    // The line's own break as read: "\r\n" or "\n", "\r" for a file that
    // ends in a CR; empty for a line written here or a last line without one.
    std::string mBreak;
};

IniLine ParseLine(std::string iText)
{
    IniLine line;
    line.mText = std::move(iText);
    std::string trimmed = Trim(line.mText);
    if (trimmed.empty() || trimmed[0] == ';')
        return line;
    if (trimmed[0] == '[') {
        size_t close = trimmed.find(']');
        if (close != std::string::npos) {
            line.mIsSection = true;
            line.mName = Trim(trimmed.substr(1, close - 1));
        }
        return line;
    }
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos)
        return line;
    line.mIsKey = true;
    line.mName = Trim(trimmed.substr(0, equals));
    std::string value = Trim(trimmed.substr(equals + 1));
    // A value written in quotes (to keep blanks at its ends) loses one pair.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    line.mValue = std::move(value);
    return line;
}

struct IniText {
    std::vector<IniLine> mLines;
    // The break of new lines: that of the file's first line.
    std::string mLineBreak = "\n";
};

// False when the file exists but cannot be read.
bool LoadIni(const std::string& iFileName, IniText& oText)
{
    std::string text;
    if (!ReadWholeFile(iFileName, text))
        return false;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        bool hasBreak = end != std::string::npos;
        if (!hasBreak)
            end = text.size();
        std::string lineText = text.substr(start, end - start);
        std::string lineBreak = hasBreak ? "\n" : "";
        if (!lineText.empty() && lineText.back() == '\r') {
            lineText.pop_back();
            lineBreak = "\r" + lineBreak;
            if (first)
                oText.mLineBreak = "\r\n";
        }
        first = false;
        oText.mLines.push_back(ParseLine(std::move(lineText)));
        // Lines keep their own breaks, so that a file with mixed breaks is
        // rewritten with every other line as it was.
        oText.mLines.back().mBreak = std::move(lineBreak);
        start = end + 1;
    }
    return true;
}

// Index of the line holding the key's value, or -1; oSection is the index
// of the section's line (or -1) and oInsertAt where a new key would go.
long FindKey(const IniText& iText, const std::string& iSection, const std::string& iKey,
             long& oSection, long& oInsertAt)
{
    oSection = -1;
    oInsertAt = -1;
    bool inSection = false;
    for (size_t i = 0; i < iText.mLines.size(); ++i) {
        const IniLine& line = iText.mLines[i];
        if (line.mIsSection) {
            if (inSection)
                return -1;
            inSection = SameName(line.mName, iSection);
            if (inSection)
                oSection = oInsertAt = long(i);
            continue;
        }
        if (!inSection)
            continue;
        if (line.mIsKey && SameName(line.mName, iKey))
            return long(i);
        if (!Trim(line.mText).empty())
            oInsertAt = long(i);
    }
    return -1;
}

bool FindValue(const std::string& iFileName, const std::string& iSection, const std::string& iKey,
               std::string& oValue)
{
    IniText text;
    if (!LoadIni(iFileName, text))
        return false;
    long section = 0;
    long insertAt = 0;
    long index = FindKey(text, iSection, iKey, section, insertAt);
    if (index < 0)
        return false;
    oValue = text.mLines[size_t(index)].mValue;
    return true;
}

[[noreturn]] void CannotWrite(const std::string& iFileName)
{
    throw Exception(ErrorKind::CantWriteFile, {iFileName});
}

// A settings file that is a link stays a link: its target is replaced.
void ReplaceFile(const std::string& iFileName, const std::string& iTarget,
                 const std::string& iBytes)
{
    TFileReplacement file;
    if (!file.Create(iTarget, TargetLink::Follow) || !file.Write(iBytes.data(), iBytes.size()) ||
        !file.Commit())
        CannotWrite(iFileName);
}

} // namespace

bool TIniFile::HasKey(const std::string& iSection, const std::string& iKey) const
{
    std::string value;
    return FindValue(mFileName, iSection, iKey, value);
}

std::string TIniFile::ReadString(const std::string& iSection, const std::string& iKey,
                                 const std::string& iDefault) const
{
    std::string value;
    if (!FindValue(mFileName, iSection, iKey, value))
        return iDefault;
    return CutUtf8(value, kMaxValueBytes);
}

bool ParseIniInteger(const std::string& iText, int32_t& oValue)
{
    size_t pos = 0;
    while (pos < iText.size() && iText[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < iText.size() && (iText[pos] == '+' || iText[pos] == '-')) {
        negative = iText[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (pos < iText.size() && iText[pos] == '$') {
        base = 16;
        ++pos;
    } else if (pos < iText.size() && (iText[pos] == 'x' || iText[pos] == 'X')) {
        base = 16;
        ++pos;
    } else if (pos + 1 < iText.size() && iText[pos] == '0' &&
               (iText[pos + 1] == 'x' || iText[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos == iText.size())
        return false;
    // Decimal must fit the signed range; hexadecimal may use all 32 bits.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : uint64_t(1) << 31;
    uint64_t value = 0;
    for (; pos < iText.size(); ++pos) {
        char c = iText[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * uint64_t(base) + uint64_t(digit);
        if (value > limit)
            return false;
    }
    if (base == 10 && !negative && value > uint64_t(std::numeric_limits<int32_t>::max()))
        return false;
    uint32_t bits = uint32_t(value);
    if (negative)
        bits = 0u - bits;
    oValue = int32_t(bits);
    return true;
}

int32_t TIniFile::ReadInteger(const std::string& iSection, const std::string& iKey,
                              int32_t iDefault) const
{
    std::string text;
    int32_t value = 0;
    if (!FindValue(mFileName, iSection, iKey, text) || !ParseIniInteger(text, value))
        return iDefault;
    return value;
}

double TIniFile::ReadFloat(const std::string& iSection, const std::string& iKey,
                           double iDefault) const
{
    std::string text;
    if (!FindValue(mFileName, iSection, iKey, text) || text.empty() ||
        LeadingRealLength(text) != text.size())
        return iDefault;
    // A number beyond a double (1e309) is no value the program could show.
    const double value = ReadLeadingReal(text);
    return std::isfinite(value) ? value : iDefault;
}

void TIniFile::WriteString(const std::string& iSection, const std::string& iKey,
                           const std::string& iValue)
{
    // A line break would start a line of its own: such a value is not
    // written at all, and the stored one stays.
    if (!CanHoldValue(iValue))
        throw Exception(ErrorKind::CantWriteLineBreak, {mFileName});
    std::string target;
    if (!FollowLinks(mFileName, target) ||
        CheckReplace(target, TargetLink::Follow) != ReplaceRefusal::None)
        CannotWrite(mFileName);
    // Read, change and write under the lock, so that two programs writing
    // their keys at once keep each other's.
    const TFileLock lock(target);
    if (!lock.Locked())
        CannotWrite(mFileName);
    IniText text;
    // An existing file that cannot be read would lose its other settings.
    if (!LoadIni(target, text))
        CannotWrite(mFileName);

    std::string value = iValue;
    if (value != Trim(value) ||
        (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]))
        value = "\"" + value + "\"";
    const std::string keyLine = iKey + "=" + value;

    long section = 0;
    long insertAt = 0;
    long index = FindKey(text, iSection, iKey, section, insertAt);
    if (index >= 0) {
        std::string lineBreak = text.mLines[size_t(index)].mBreak;
        text.mLines[size_t(index)] = ParseLine(keyLine);
        text.mLines[size_t(index)].mBreak = std::move(lineBreak);
    } else if (section >= 0) {
        text.mLines.insert(text.mLines.begin() + insertAt + 1, ParseLine(keyLine));
    } else {
        if (!text.mLines.empty() && !Trim(text.mLines.back().mText).empty())
            text.mLines.push_back(ParseLine(""));
        text.mLines.push_back(ParseLine("[" + iSection + "]"));
        text.mLines.push_back(ParseLine(keyLine));
    }

    std::string bytes;
    for (size_t i = 0; i < text.mLines.size(); ++i) {
        const IniLine& line = text.mLines[i];
        bytes += line.mText;
        if (!line.mBreak.empty() && line.mBreak.back() == '\n')
            bytes += line.mBreak;
        else if (i + 1 < text.mLines.size() || index < 0)
            // The last line of the file gets a break; a CR that ended the file begins it.
            bytes += line.mBreak == "\r" ? std::string("\r\n") : text.mLineBreak;
        else
            bytes += line.mBreak;
    }
    ReplaceFile(mFileName, target, bytes);
}

bool TIniFile::CanHoldValue(const std::string& iValue)
{
    return iValue.find_first_of("\r\n") == std::string::npos;
}

void TIniFile::WriteInteger(const std::string& iSection, const std::string& iKey, int32_t iValue)
{
    WriteString(iSection, iKey, std::to_string(iValue));
}

void TIniFile::WriteFloat(const std::string& iSection, const std::string& iKey, double iValue)
{
    WriteString(iSection, iKey, FormatGeneral(iValue));
}

std::string IniPathFor(const std::string& iProgramPath)
{
    size_t slash = iProgramPath.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = iProgramPath.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return iProgramPath + ".INI";
    return iProgramPath.substr(0, dot) + ".INI";
}
