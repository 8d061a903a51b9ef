#pragma once
#include <cstddef>
#include <string>

// The longest path and the longest file name this platform opens, in bytes
// (PATH_MAX and NAME_MAX less the terminating NUL where it counts).
constexpr size_t kMaxPathBytes = 4095;
constexpr size_t kMaxNameBytes = 255;

// Splits a UTF-8 path into drive ("C:"), directory (up to and including the
// last '/' or '\\'), file name and extension (from the last dot of the last
// component, dot included). A last component of "." or ".." is a directory
// reference and stays in dir. Only the first kMaxPathBytes bytes are split;
// dir keeps at most kMaxPathBytes bytes, name and ext kMaxNameBytes each.
// Cuts fall on whole characters.
void SplitPath(const std::string& iPath, std::string& oDrive, std::string& oDir, std::string& oName,
               std::string& oExt);

// The extension of iPath's last component as SplitPath finds it, taken from
// the whole text however long (an archive entry's name has no length limit).
std::string PathExtension(const std::string& iPath);

// Why SplitPath would cut iPath (a path or a file name beyond this platform's
// limits), as a message naming the path; empty when it splits it whole.
std::string PathLimitError(const std::string& iPath);
