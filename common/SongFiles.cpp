/*
 * Sorts files into kinds by extension alone, without opening them, and builds the list entries for
 * WAV and coded files. The kind comes from the extension of the whole name, while song names come
 * from SplitPath and so obey its length limits. Both routes lower the extension's ASCII letters
 * first, so the comparisons and lists here need lower case only.
 */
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

// The list must end in nullptr, which stops the loop. Its entries carry no dot, so the compare
// starts at index 1: ".xm" matches "xm", ".xmz" does not.
bool Listed(const char* const* iList, const std::string& iExtension)
{
    if (iExtension.empty() || iExtension[0] != '.')
        return false;
    for (; *iList; ++iList)
        if (iExtension.compare(1, std::string::npos, *iList) == 0)
            return true;
    return false;
}

} // namespace

// What libopenmpt 0.6 and libgme 0.6.3 open.
const char* const kModuleExtensions[] = {
    "mptm", "mod", "s3m", "xm",  "it",  "669",  "amf",   "ams", "c67", "dbm",    "digi",
    "dmf",  "dsm", "dsym", "dtm", "far", "fmt",  "imf",   "ice", "j2b", "m15",    "mdl",
    "med",  "mms", "mt2", "mtm", "mus", "nst",  "okt",   "plm", "psm", "pt36",   "ptm",
    "sfx",  "sfx2", "st26", "stk", "stm", "stx", "stp", "symmod", "ult", "wow", "gdm",
    "mo3",  "oxm", "umx", "xpk", "ppm", "mmcmp", nullptr};
const char* const kEmulatedExtensions[] = {"ay",  "gbs", "gym", "hes", "kss", "nsf",
                                           "nsfe", "sap", "spc", "vgm", "vgz", nullptr};

SongFileKind KindOfSongFile(const std::string& iPath)
{
    // The whole name decides: an archive entry's name may be longer than any path.
    const std::string ext = AsciiLower(PathExtension(iPath));
    if (ext == ".wav")
        return SongFileKind::Wave;
    if (ext == ".ovk")
        return SongFileKind::Archive;
    // Before the long lists, which hold none of these.
    if (ext == ".flac" || ext == ".ogg" || ext == ".oga" || ext == ".opus" || ext == ".mp3")
        return SongFileKind::Coded;
    if (Listed(kModuleExtensions, ext))
        return SongFileKind::Module;
    if (Listed(kEmulatedExtensions, ext))
        return SongFileKind::Emulated;
    // A name without an extension ends here too, as Listed refuses an empty text.
    return SongFileKind::Other;
}

std::string SongFileName(const std::string& iPath)
{
    std::string name, ext;
    NameAndExtension(iPath, name, ext);
    // "/m/Song.WAV" gives "Song.wav": the name keeps its letter case.
    return name + ext;
}

SongData WaveFileSong(const std::string& iPath)
{
    return SongData(iPath, SongFileName(iPath), 0);
}

SongData CodedFileSong(const std::string& iPath)
{
    std::string name, ext;
    NameAndExtension(iPath, name, ext);
    // "/m/Song.FLAC" is named "Song.wav", but the stored path still leads to the coded file.
    return SongData(iPath, name + ".wav", 0);
}
