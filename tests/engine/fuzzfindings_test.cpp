// Faults the fuzz targets found, each kept as the smallest input that shows it.
#include <gtest/gtest.h>

#include "common/TIniFile.h"
#include "support/TestFiles.h"

namespace {

std::string Text(const Bytes& iBytes) { return std::string(iBytes.begin(), iBytes.end()); }

// A file whose first line ends in LF and the rest in CR LF: a write rewrote
// every line with LF, and a value ending in CR (a line ending CR CR LF) lost it.
TEST(FuzzFindings, IniWriteKeepsTheBreaksOfOtherLines)
{
    TempDir dir;
    const std::string path = dir.File("mixed.INI");
    const std::string before = "; LF\n[Data]\r\nA=x\r\r\n[Other]\r\nB=1\r\nlast";
    WriteFile(path, Bytes(before.begin(), before.end()));
    TIniFile ini(path);
    ASSERT_EQ(ini.ReadString("Data", "A", ""), "x\r");

    const struct {
        const char* name;
        std::string section, key, value;
        std::string after;
    } cases[] = {
        // A new line also ends the file with a break.
        {"new key", "Data", "C", "5", "; LF\n[Data]\r\nA=x\r\r\nC=5\n[Other]\r\nB=1\r\nlast\n"},
        {"replaced key", "Other", "B", "2", "; LF\n[Data]\r\nA=x\r\r\nC=5\n[Other]\r\nB=2\r\nlast\n"},
        {"new section", "New", "K", "v",
         "; LF\n[Data]\r\nA=x\r\r\nC=5\n[Other]\r\nB=2\r\nlast\n\n[New]\nK=v\n"},
    };
    for (const auto& c : cases) {
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(Text(ReadFile(path)), c.after) << c.name;
        EXPECT_EQ(ini.ReadString("Data", "A", ""), "x\r") << c.name;
    }
}

} // namespace
