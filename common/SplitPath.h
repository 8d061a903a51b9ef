#pragma once
#include <string>

// Splits a UTF-8 path into drive ("C:"), directory (up to and including the
// last '/' or '\\'), file name and extension (from the last dot of the last
// component, dot included). A last component of "." or ".." is a directory
// reference and stays in dir. Only the first 260 bytes are split; dir, name
// and ext keep at most 255 bytes each. Cuts fall on whole characters.
void SplitPath(const std::string& iPath, std::string& oDrive, std::string& oDir, std::string& oName,
               std::string& oExt);

// The longest prefix of iText of at most iMaxBytes bytes that ends on a whole
// UTF-8 character.
std::string CutUtf8(const std::string& iText, size_t iMaxBytes);

// The path an export writes a song to: the folder, "/" and the song's name
// with every '/' and '\\' replaced by '_', so that no name leads outside the folder.
std::string OutputPath(const std::string& iFolder, const std::string& iName);

// ASCII letters lowered; other bytes, and so every multi-byte character, kept.
std::string AsciiLower(std::string iText);
