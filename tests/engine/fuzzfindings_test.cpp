// Faults the fuzz targets found, each kept as the smallest input that shows it.
#include <gtest/gtest.h>

#include "common/TIniFile.h"
#include "support/TestFiles.h"

namespace {

std::string Text(const Bytes& iBytes)
{
    return std::string(iBytes.begin(), iBytes.end());
}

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
        {"replaced key", "Other", "B", "2",
         "; LF\n[Data]\r\nA=x\r\r\nC=5\n[Other]\r\nB=2\r\nlast\n"},
        {"new section", "New", "K", "v",
         "; LF\n[Data]\r\nA=x\r\r\nC=5\n[Other]\r\nB=2\r\nlast\n\n[New]\nK=v\n"},
    };
    for (const auto& c : cases) {
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(Text(ReadFile(path)), c.after) << c.name;
        EXPECT_EQ(ini.ReadString("Data", "A", ""), "x\r") << c.name;
    }
}

// A file that ends in a CR without LF: the CR is the last line's break and
// must stay one when lines are added after it or the line is replaced.
TEST(FuzzFindings, IniWriteAfterALastLineEndingInCr)
{
    TempDir dir;
    const struct {
        const char* name;
        std::string before;
        std::string key, value; // written into "Data"
        std::string after;
    } cases[] = {
        {"LF file, new key", "[Data]\nA=x\r", "B", "v", "[Data]\nA=x\r\nB=v\n"},
        {"CR LF file, new key", "[Data]\r\nA=x\r", "B", "v", "[Data]\r\nA=x\r\nB=v\r\n"},
        {"LF file, replaced key", "[Data]\nA=x\r", "A", "y", "[Data]\nA=y\r"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("cr.INI");
        WriteFile(path, Bytes(c.before.begin(), c.before.end()));
        TIniFile ini(path);
        ASSERT_EQ(ini.ReadString("Data", "A", ""), "x") << c.name;
        ini.WriteString("Data", c.key, c.value);
        EXPECT_EQ(Text(ReadFile(path)), c.after) << c.name;
        EXPECT_EQ(ini.ReadString("Data", c.key, ""), c.value) << c.name;
        if (c.key != "A") {
            EXPECT_EQ(ini.ReadString("Data", "A", ""), "x") << c.name;
        }
    }
}

} // namespace
