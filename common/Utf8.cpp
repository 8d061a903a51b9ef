#include "common/Utf8.h"

namespace {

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
