#include "common/SongFiles.h"

#include "common/Ascii.h"
#include "common/SplitPath.h"

namespace {

// The name and the lowered extension of iPath's last component.
void NameAndExtension(const std::string& iPath, std::string& oName, std::string& oExt)
{
    std::string drive, dir;
    SplitPath(iPath, drive, dir, oName, oExt);
    oExt = AsciiLower(oExt);
}

} // namespace

SongFileKind KindOfSongFile(const std::string& iPath)
{
    // The whole name decides: an archive entry's name may be longer than any path.
    const std::string ext = AsciiLower(PathExtension(iPath));
    if (ext == ".wav")
        return SongFileKind::Wave;
    if (ext == ".ovk")
        return SongFileKind::Archive;
    return SongFileKind::Other;
}

SongData WaveFileSong(const std::string& iPath)
{
    std::string name, ext;
    NameAndExtension(iPath, name, ext);
    return SongData(iPath, name + ext, 0);
}
