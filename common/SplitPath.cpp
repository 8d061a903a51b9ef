#include "common/SplitPath.h"

namespace {

constexpr size_t kPathBytes = 260;
constexpr size_t kPartBytes = 255;

bool IsContinuation(unsigned char iByte)
{
    return (iByte & 0xC0) == 0x80;
}

// Bytes of the UTF-8 sequence that iLead begins; 1 for a byte that begins none.
size_t SequenceBytes(unsigned char iLead)
{
    if (iLead >= 0xF0 && iLead <= 0xF4)
        return 4;
    if (iLead >= 0xE0)
        return iLead <= 0xEF ? 3 : 1;
    return iLead >= 0xC2 ? 2 : 1;
}

} // namespace

std::string CutUtf8(const std::string& iText, size_t iMaxBytes)
{
    if (iText.size() <= iMaxBytes)
        return iText;
    // Only a character that begins at most 3 bytes before the cut and runs
    // past it moves the cut back; stray continuation bytes are cut like any byte.
    size_t cut = iMaxBytes;
    size_t start = cut;
    while (start > 0 && cut - start < 3 && IsContinuation(static_cast<unsigned char>(iText[start])))
        --start;
    if (start < cut && start + SequenceBytes(static_cast<unsigned char>(iText[start])) > cut)
        cut = start;
    return iText.substr(0, cut);
}

void SplitPath(const std::string& iPath, std::string& oDrive, std::string& oDir, std::string& oName,
               std::string& oExt)
{
    oDrive.clear();
    oDir.clear();
    oName.clear();
    oExt.clear();
    // UTF-8 continuation and lead bytes are never '/', '\\', '.' or ':', so a
    // byte-wise scan cannot split a character.
    const std::string path = CutUtf8(iPath, kPathBytes);
    if (path.empty())
        return;

    size_t rest = 0;
    if (path.size() >= 2 && path[1] == ':') {
        oDrive = path.substr(0, 2);
        rest = 2;
    }
    size_t componentStart = rest;
    for (size_t i = path.size(); i > rest; --i) {
        if (path[i - 1] == '/' || path[i - 1] == '\\') {
            componentStart = i;
            break;
        }
    }
    std::string component = path.substr(componentStart);
    if (component == "." || component == "..") {
        oDir = CutUtf8(path.substr(rest), kPartBytes);
        return;
    }
    oDir = CutUtf8(path.substr(rest, componentStart - rest), kPartBytes);
    size_t dot = component.rfind('.');
    if (dot != std::string::npos) {
        oExt = CutUtf8(component.substr(dot), kPartBytes);
        component.resize(dot);
    }
    oName = CutUtf8(component, kPartBytes);
}

std::string OutputPath(const std::string& iFolder, const std::string& iName)
{
    std::string name = iName;
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return iFolder + "/" + name;
}

std::string AsciiLower(std::string iText)
{
    for (char& c : iText)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return iText;
}
