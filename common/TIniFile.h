#pragma once
#include <cstdint>
#include <string>

// A settings file in the INI layout: "[Section]" lines, each followed by
// "Key=Value" lines. Section and key names match without regard to ASCII
// letter case. Nothing is cached: every read reads the file and every write
// rewrites it, keeping all other sections, keys and lines as they were.
// Writes replace the file by the rules of common/FileIo.h, following a link
// at the file's path, each as one read-modify-write under an exclusive lock
// of "<file>.lock" beside it. A file that is not a regular file (a FIFO, a
// device) is not read: the defaults apply.
class TIniFile {
public:
    explicit TIniFile(std::string iFileName) : mFileName(std::move(iFileName)) {}

    const std::string& FileName() const { return mFileName; }

    // Whether the file holds the key in the section.
    bool HasKey(const std::string& iSection, const std::string& iKey) const;
    // The default applies when the file, the section or the key is missing;
    // a key with an empty value reads as the empty text. Values are cut to
    // their first 2047 bytes, on a whole UTF-8 character.
    std::string ReadString(const std::string& iSection, const std::string& iKey,
                           const std::string& iDefault) const;
    // Decimal with an optional sign, or hexadecimal after "0x", "0X", "x",
    // "X" or "$" (the sign before the prefix); leading spaces skipped. Any
    // other value, and one beyond 32 bits, gives the default.
    int32_t ReadInteger(const std::string& iSection, const std::string& iKey,
                        int32_t iDefault) const;
    // A decimal number with optional sign, fraction and exponent, making up
    // the whole value; anything else gives the default.
    double ReadFloat(const std::string& iSection, const std::string& iKey, double iDefault) const;

    // Each raises Exception "<path> に書き込めません" when the file cannot be
    // written, or the value holds a line break (CanHoldValue); the file on
    // disk is then unchanged.
    void WriteString(const std::string& iSection, const std::string& iKey,
                     const std::string& iValue);
    void WriteInteger(const std::string& iSection, const std::string& iKey, int32_t iValue);
    void WriteFloat(const std::string& iSection, const std::string& iKey, double iValue);

    // False for a value with CR or LF, which no line of the file can hold.
    static bool CanHoldValue(const std::string& iValue);

private:
    std::string mFileName;
};

// The settings file of a program: its path with the extension of the file
// name replaced by ".INI" (appended when it has none).
std::string IniPathFor(const std::string& iProgramPath);

// The integer grammar of ReadInteger; false when iText is not such a number.
bool ParseIniInteger(const std::string& iText, int32_t& oValue);
