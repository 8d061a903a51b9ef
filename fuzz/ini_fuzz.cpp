// TIniFile reads of any file, checked against each other; then one write
// into a copy, after which the written key reads back and every other key
// reads as before; a value with a line break is refused and changes nothing.
//
// Input: the names and the value to write, then a NUL byte, then the file.
// The part before the NUL is split at its first two bytes 0x01 into section,
// key and value; without a NUL the whole input is the file.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzFiles.h"
#include "OutFolder.h"
#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/Numbers.h"
#include "common/TIniFile.h"
#include "common/Utf8.h"

namespace {

struct Key {
    std::string mSection;
    std::string mName;
};

const char kMissing[] = "\x02missing";

// A name that no INI line can misread: letters and digits only.
std::string SafeName(const std::string& iText)
{
    std::string name;
    for (char c : iText)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name += c;
    return name.empty() ? "K" : name.substr(0, 32);
}

void CheckReadsAgree(const TIniFile& iIni, const Key& iKey)
{
    const std::string text = iIni.ReadString(iKey.mSection, iKey.mName, kMissing);
    FUZZ_CHECK(text.size() <= 2047);
    const int32_t integer = iIni.ReadInteger(iKey.mSection, iKey.mName, -77);
    const double real = iIni.ReadFloat(iKey.mSection, iKey.mName, -0.5);
    if (text == kMissing) {
        FUZZ_CHECK(integer == -77 && real == -0.5);
        return;
    }
    if (text.size() == 2047)
        return; // cut: the number readings see the whole value
    int32_t parsed = 0;
    FUZZ_CHECK(integer == (ParseIniInteger(text, parsed) ? parsed : -77));
    const bool isReal = !text.empty() && LeadingRealLength(text) == text.size();
    const double expected = isReal ? ReadLeadingReal(text) : -0.5;
    FUZZ_CHECK(std::memcmp(&real, &expected, sizeof real) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    static MemFile file("ini-input");
    static OutFolder out;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(iData, 0, iSize));
    const std::string command(reinterpret_cast<const char*>(iData), nul ? size_t(nul - iData) : 0);
    const uint8_t* content = nul ? nul + 1 : iData;
    const size_t contentSize = iSize - size_t(content - iData);
    file.Put(content, contentSize);

    std::vector<Key> keys = {{"MainForm", "Width"},  {"MainForm", "Height"}, {"Data", "LoadFolder"},
                             {"Data", "SaveFolder"}, {"Data", "LoopNum"},    {"Data", "FadeTime"},
                             {"Form3", "Width"},     {"Form3", "Height"},    {"data", "loopnum"}};
    const TIniFile ini(file.Path());
    for (const Key& key : keys)
        CheckReadsAgree(ini, key);
    if (!nul)
        return 0;

    // One write into a copy on a RAM file system.
    const size_t first = command.find('\x01');
    const size_t second = first == std::string::npos ? first : command.find('\x01', first + 1);
    const Key written = {
        SafeName(command.substr(0, first)),
        SafeName(first == std::string::npos ? "" : command.substr(first + 1, second - first - 1))};
    const std::string value = second == std::string::npos ? "" : command.substr(second + 1);
    keys.push_back(written);

    const std::string copy = out.File("settings.INI");
    {
        std::ofstream stream(copy, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(content), std::streamsize(contentSize));
        FUZZ_CHECK(bool(stream));
    }
    TIniFile target(copy);
    std::vector<std::string> before;
    for (const Key& key : keys)
        before.push_back(target.ReadString(key.mSection, key.mName, kMissing));
    // A value with a line break is refused, and the file stays byte for byte.
    const bool storable = TIniFile::CanHoldValue(value);
    try {
        target.WriteString(written.mSection, written.mName, value);
        FUZZ_CHECK(storable);
    } catch (const Exception& e) {
        if (storable)
            FuzzFail(("write failed on a RAM file system: " + e.Message).c_str());
        FUZZ_CHECK(e.Message == copy + " に書き込めません (改行を含む値は保存できません)");
        std::ifstream stream(copy, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(stream)),
                                std::istreambuf_iterator<char>());
        FUZZ_CHECK(after == std::string(reinterpret_cast<const char*>(content), contentSize));
    }
    if (storable) {
        const std::string expected = CutUtf8(value, 2047);
        FUZZ_CHECK(target.ReadString(written.mSection, written.mName, kMissing) == expected);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool same = AsciiLower(keys[i].mSection) == AsciiLower(written.mSection) &&
                          AsciiLower(keys[i].mName) == AsciiLower(written.mName);
        if (!same || !storable)
            FUZZ_CHECK(target.ReadString(keys[i].mSection, keys[i].mName, kMissing) == before[i]);
    }
    // The file and the writers' lock beside it.
    for (const std::string& name : out.Names())
        FUZZ_CHECK(name == "settings.INI" || name == "settings.INI.lock");
    return 0;
}
