#pragma once
#include <string>

// The path an export writes a song to: the folder, "/" and the song's name
// with every '/' and '\\' replaced by '_', so that no name leads outside the folder.
std::string OutputPath(const std::string& iFolder, const std::string& iName);

// The name a song iName is written under in the format of extension
// iExtension (".flac"), with iPart before it ("-intro"): the song's name
// without its extension, a song's number in its file kept ("tune.xm#2" in
// FLAC: "tune#2.flac"). As a WAV file, a song of a WAV file or an archive
// keeps its name.
std::string OutputName(const std::string& iName, const std::string& iExtension,
                       const std::string& iPart = "");
