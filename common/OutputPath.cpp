/*
 * Builds an export's file name from a song name, and joins a name to a folder. These are separate
 * steps: separators that the naming leaves in are replaced only by the joining.
 */
#include "common/OutputPath.h"

#include "common/SongFiles.h"

std::string OutputPath(const std::string& iFolder, const std::string& iName)
{
    std::string name = iName;
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return iFolder + "/" + name;
}

namespace {

// The name without the extension of its last component.
std::string Stem(const std::string& iName)
{
    const size_t separator = iName.find_last_of("/\\");
    const size_t dot = iName.rfind('.');
    // A dot before the last separator belongs to a folder: "v1.2/song" stays whole.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return iName;
    return iName.substr(0, dot);
}

// The number of a song of a file of several ("#2"), or "".
std::string SongNumber(const std::string& iName)
{
    const size_t hash = iName.rfind('#');
    if (hash == std::string::npos || hash + 1 == iName.size() ||
        iName.find_first_not_of("0123456789", hash + 1) != std::string::npos)
        return "";
    return iName.substr(hash);
}

} // namespace

std::string OutputName(const std::string& iName, const std::string& iExtension,
                       const std::string& iPart)
{
    const std::string number = SongNumber(iName);
    // The number comes off first, as Stem would cut it away with the extension: "tune.xm#2" with
    // "-intro" and ".flac" gives "tune#2-intro.flac".
    const std::string name = iName.substr(0, iName.size() - number.size());
    const SongFileKind kind = KindOfSongFile(name);
    if (iExtension == ".wav" && iPart.empty() && number.empty() && kind != SongFileKind::Module &&
        kind != SongFileKind::Emulated)
        return iName;
    return Stem(name) + number + iPart + iExtension;
}
