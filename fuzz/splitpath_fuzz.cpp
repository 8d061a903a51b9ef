// SplitPath, CutUtf8, OutputPath and AsciiLower on any bytes.
#include "FuzzFiles.h"
#include "Utf8.h"
#include "common/Ascii.h"
#include "common/OutputPath.h"
#include "common/SplitPath.h"
#include "common/Utf8.h"

namespace {

bool HasSeparator(const std::string& iText)
{
    return iText.find_first_of("/\\") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string path(reinterpret_cast<const char*>(iData), iSize);
    std::string drive = "x", dir = "x", name = "x", ext = "x";
    SplitPath(path, drive, dir, name, ext);

    FUZZ_CHECK(drive.empty() || (drive.size() == 2 && drive[1] == ':'));
    FUZZ_CHECK(dir.size() <= kMaxPathBytes && name.size() <= kMaxNameBytes &&
               ext.size() <= kMaxNameBytes);
    FUZZ_CHECK(ext.empty() || ext[0] == '.');
    FUZZ_CHECK(!HasSeparator(name) && !HasSeparator(ext));
    FUZZ_CHECK(name.find('.') == std::string::npos || !ext.empty());
    FUZZ_CHECK(dir.empty() || HasSeparator(dir) || dir == "." || dir == ".." ||
               dir.size() >= kMaxPathBytes - 3);
    // The parts are the path (its first 4095 bytes) in order, unless a name
    // part was cut, which only a path beyond the limits has.
    const std::string whole = drive + dir + name + ext;
    const std::string head = CutUtf8(path, kMaxPathBytes);
    FUZZ_CHECK(head.size() <= kMaxPathBytes && path.compare(0, head.size(), head) == 0);
    // A part cut to 255 bytes on a whole character keeps at least 252.
    if (whole != head)
        FUZZ_CHECK(head.size() > kMaxNameBytes &&
                   (name.size() >= kMaxNameBytes - 3 || ext.size() >= kMaxNameBytes - 3));
    if (PathLimitError(path).empty())
        FUZZ_CHECK(whole == path);
    if (!path.empty())
        FUZZ_CHECK(PathExtension(head) == ext || ext.size() < PathExtension(head).size());
    // Cuts fall on whole characters.
    if (IsUtf8(path))
        FUZZ_CHECK(IsUtf8(drive) && IsUtf8(dir) && IsUtf8(name) && IsUtf8(ext));

    for (size_t limit : {size_t(0), size_t(1), iSize / 2, size_t(255)}) {
        const std::string cut = CutUtf8(path, limit);
        FUZZ_CHECK(cut.size() <= limit || (cut == path && path.size() <= limit));
        FUZZ_CHECK(path.compare(0, cut.size(), cut) == 0);
        FUZZ_CHECK(limit < path.size() || cut == path);
        if (IsUtf8(path))
            FUZZ_CHECK(IsUtf8(cut) && cut.size() + 3 >= std::min(limit, path.size()));
    }

    // A song name never leads outside the output folder.
    const std::string out = OutputPath("/out", path);
    FUZZ_CHECK(out.size() == 5 + path.size() && out.compare(0, 5, "/out/") == 0);
    FUZZ_CHECK(!HasSeparator(out.substr(5)));

    const std::string lower = AsciiLower(path);
    FUZZ_CHECK(lower.size() == path.size());
    for (size_t i = 0; i < path.size(); ++i)
        FUZZ_CHECK(lower[i] == path[i] ||
                   (path[i] >= 'A' && path[i] <= 'Z' && lower[i] == path[i] + 32));
    return 0;
}
