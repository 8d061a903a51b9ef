#pragma once
#include <string>

// The path an export writes a song to: the folder, "/" and the song's name
// with every '/' and '\\' replaced by '_', so that no name leads outside the folder.
std::string OutputPath(const std::string& iFolder, const std::string& iName);
