/*
 * Finds where a path's drive ends and its last component begins, and cuts it there. ComponentStart
 * serves all three public functions, so they agree on where the name starts. SplitPath shortens
 * the path before it looks for those places, while PathLimitError measures the uncut text to tell
 * whether anything would be lost.
 */
#include "common/SplitPath.h"

#include "common/Utf8.h"

namespace {

// UTF-8 continuation and lead bytes are never '/', '\\', '.' or ':', so a
// byte-wise scan cannot split a character.

size_t DriveBytes(const std::string& iPath)
{
    return iPath.size() >= 2 && iPath[1] == ':' ? 2 : 0;
}

// Where the last component begins: after the last separator, else after the drive.
size_t ComponentStart(const std::string& iPath)
{
    const size_t rest = DriveBytes(iPath);
    const size_t separator = iPath.find_last_of("/\\");
    // In "C:song.wav" there is no separator and the component starts at 2; in "/:a" the separator
    // at 0 lies inside the drive part and is ignored.
    return separator == std::string::npos || separator < rest ? rest : separator + 1;
}

bool IsDirectoryReference(const std::string& iComponent)
{
    return iComponent == "." || iComponent == "..";
}

} // namespace

void SplitPath(const std::string& iPath, std::string& oDrive, std::string& oDir, std::string& oName,
               std::string& oExt)
{
    oDrive.clear();
    oDir.clear();
    oName.clear();
    oExt.clear();
    const std::string path = CutUtf8(iPath, kMaxPathBytes);
    if (path.empty())
        return;

    const size_t rest = DriveBytes(path);
    oDrive = path.substr(0, rest);
    const size_t componentStart = ComponentStart(path);
    std::string component = path.substr(componentStart);
    // Tested before the dot search, which would split ".." into the name "." and the extension
    // ".".
    if (IsDirectoryReference(component)) {
        oDir = CutUtf8(path.substr(rest), kMaxPathBytes);
        return;
    }
    oDir = CutUtf8(path.substr(rest, componentStart - rest), kMaxPathBytes);
    const size_t dot = component.rfind('.');
    // ".wav" has its dot at 0, so all of it is extension and the name is empty; "a.tar.gz" gives
    // ".gz".
    if (dot != std::string::npos) {
        oExt = CutUtf8(component.substr(dot), kMaxNameBytes);
        component.resize(dot);
    }
    oName = CutUtf8(component, kMaxNameBytes);
}

std::string PathExtension(const std::string& iPath)
{
    const std::string component = iPath.substr(ComponentStart(iPath));
    const size_t dot = component.rfind('.');
    if (IsDirectoryReference(component) || dot == std::string::npos)
        return "";
    return component.substr(dot);
}

std::string PathLimitError(const std::string& iPath)
{
    if (iPath.size() > kMaxPathBytes)
        return "Can't add file(" + iPath + "): its path is longer than " +
               std::to_string(kMaxPathBytes) + " bytes.";
    // Name and extension are measured together, as one file name.
    if (iPath.size() - ComponentStart(iPath) > kMaxNameBytes)
        return "Can't add file(" + iPath + "): its name is longer than " +
               std::to_string(kMaxNameBytes) + " bytes.";
    return "";
}
