/*
 * Checks TIniFile by what its getters give back and by the exact bytes it leaves on disk, and
 * checks the path helper IniPathFor. A test puts a text at mPath with WithText or starts with no
 * file there, then reads with a default or writes and compares the whole file. The fixture gives
 * each test its own folder, so a test can take away the folder's write right or list it for
 * leftovers. A write that fails has to throw and leave the stored text as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/Exception.h"
#include "common/TIniFile.h"
#include "support/ExpectThrow.h"
#include "support/TestFiles.h"

namespace {

std::string Text(const Bytes& iBytes)
{
    return std::string(iBytes.begin(), iBytes.end());
}
Bytes ToBytes(const std::string& iText)
{
    return Bytes(iText.begin(), iText.end());
}

class IniFileTest : public ::testing::Test {
protected:
    TempDir mDir;
    std::string mPath = mDir.File("Player.INI");

    // Overwrites the one file at mPath, so each round of a table starts from a fresh text and no
    // key of an earlier round is left.
    TIniFile WithText(const std::string& iText)
    {
        WriteFile(mPath, ToBytes(iText));
        return TIniFile(mPath);
    }
};

TEST_F(IniFileTest, MissingFileGivesDefaults)
{
    TIniFile ini(mPath);
    EXPECT_EQ(ini.ReadString("Data", "LoadFolder", "/here"), "/here");
    EXPECT_EQ(ini.ReadInteger("Data", "LoopNum", 2), 2);
    EXPECT_EQ(ini.ReadFloat("Data", "FadeTime", 3.2), 3.2);
    EXPECT_FALSE(FileExists(mPath)) << "reading never creates the file";
}

TEST_F(IniFileTest, IntegerForms)
{
    struct Case {
        const char* mValue;
        int32_t mRead;
    };
    // The prefixes 0x, x and $ mean hexadecimal, and a sign goes in front of them: -$10 is -16.
    // Hexadecimal may fill 32 bits, so 0xFFFFFFFF becomes -1, while decimal 2147483648 is one past
    // the largest int32_t and gives the default. No accepted row yields 2, so a result of 2 is the
    // default and not a parsed value.
    const Case cases[] = {
        {"5", 5},
        {"-12", -12},
        {"+3", 3},
        {"0x5", 5},
        {"0X1f", 31},
        {"x10", 16},
        {"X10", 16},
        {"$ff", 255},
        {"  7", 7},
        {"-$10", -16},
        {"0xFFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        // Each of these gives the default.
        {"", 2},
        {"abc", 2},
        {"5x", 2},
        {"0x", 2},
        {"$", 2},
        {"1.5", 2},
        {"2147483648", 2},
        {"0x100000000", 2},
        {"- 5", 2},
        {"0xg", 2},
    };
    for (const Case& c : cases) {
        TIniFile ini = WithText(std::string("[Data]\nLoopNum=") + c.mValue + "\n");
        EXPECT_EQ(ini.ReadInteger("Data", "LoopNum", 2), c.mRead) << "value '" << c.mValue << "'";
    }
}

// Beyond a double (1e309) is no value to show or store: the default.
TEST_F(IniFileTest, RealForms)
{
    struct Case {
        const char* mValue;
        double mRead;
    };
    // A point needs digits on one side only, but an exponent without digits, trailing text,
    // hexadecimal, inf and nan do not count as numbers here.
    const Case cases[] = {
        {"3.2", 3.2}, {"20", 20},    {"-1.5", -1.5}, {"1E-7", 1e-7}, {".5", 0.5},
        {"1.", 1},    {"abc", 3.2},  {"", 3.2},      {"1.5x", 3.2},  {"inf", 3.2},
        {"nan", 3.2}, {"0x10", 3.2}, {"1e", 3.2},    {"1e309", 3.2}, {"-1e400", 3.2},
    };
    for (const Case& c : cases) {
        TIniFile ini = WithText(std::string("[Data]\nFadeTime=") + c.mValue + "\n");
        EXPECT_EQ(ini.ReadFloat("Data", "FadeTime", 3.2), c.mRead) << "value '" << c.mValue << "'";
    }
}

TEST_F(IniFileTest, NamesMatchInAnyCaseAndBlanksAroundAreIgnored)
{
    // LoopNum stands in two sections with different values, so a search that ran past a section
    // header would show. The blanks sit inside the brackets, around the key and around the value,
    // and some lines end in CR LF.
    TIniFile ini = WithText("top=1\n[other]\nLoopNum=8\n[ data ]\r\n  loopnum = 4 \r\nEmpty=\n");
    EXPECT_EQ(ini.ReadInteger("DATA", "LOOPNUM", 2), 4);
    EXPECT_EQ(ini.ReadString("Data", "empty", "default"), "") << "an empty value is not absent";
    EXPECT_EQ(ini.ReadString("Data", "top", "none"), "none") << "keys before any section";
    EXPECT_EQ(ini.ReadInteger("Other", "loopNum", 2), 8);
}

TEST_F(IniFileTest, LongTextsAreCutOnAWholeCharacter)
{
    // 2046 ASCII bytes and then a three-byte character: the cut drops it whole.
    std::string value = std::string(2046, 'a') + "\xE3\x81\x82" + "tail";
    TIniFile ini = WithText("[Data]\nSaveFolder=" + value + "\n");
    EXPECT_EQ(ini.ReadString("Data", "SaveFolder", ""), std::string(2046, 'a'));
    // One-byte characters fill the limit of 2047 bytes. In the text above, byte 2047 is the first
    // of the three-byte character, so a plain cut there would leave 0xE3 alone, which is broken
    // UTF-8.
    value = std::string(3000, 'b');
    ini = WithText("[Data]\nSaveFolder=" + value + "\n");
    EXPECT_EQ(ini.ReadString("Data", "SaveFolder", ""), std::string(2047, 'b'));
}

TEST_F(IniFileTest, WritesKeepEverythingElse)
{
    TIniFile ini = WithText("; my notes\n[Form3]\nWidth=600\nHeight=500\n\n[Data]\n"
                            "LOOPNUM=1\nForeign=keep me\nnot a key line\n[Tail]\nX=1\n");
    // The key is found as LOOPNUM and its line is rewritten in place with the caller's spelling,
    // while the header keeps its own [Data].
    ini.WriteInteger("data", "LoopNum", 7);
    // A new key goes to the end of its section, ahead of [Tail]; a new section goes to the end of
    // the file after a blank line. 4.0 is stored as 4.
    ini.WriteFloat("Data", "FadeTime", 4.0);
    ini.WriteString("MainForm", "Width", "808");
    ini.WriteFloat("Data", "Tiny", 1e-7);
    EXPECT_EQ(Text(ReadFile(mPath)), "; my notes\n[Form3]\nWidth=600\nHeight=500\n\n[Data]\n"
                                     "LoopNum=7\nForeign=keep me\nnot a key line\nFadeTime=4\n"
                                     "Tiny=1E-7\n[Tail]\nX=1\n\n[MainForm]\nWidth=808\n");
    EXPECT_EQ(ini.ReadFloat("Data", "FadeTime", 3.2), 4.0);
    EXPECT_EQ(ini.ReadFloat("Data", "Tiny", 3.2), 1e-7);
}

TEST_F(IniFileTest, NewFileAndCrLfFile)
{
    TIniFile fresh(mPath);
    fresh.WriteInteger("Form3", "Width", 555);
    fresh.WriteInteger("Form3", "Height", -472);
    EXPECT_EQ(Text(ReadFile(mPath)), "[Form3]\nWidth=555\nHeight=-472\n");

    TIniFile crlf = WithText("[A]\r\nk=1\r\n");
    // Replaced and added lines take over the CR LF of the file; a bare LF would leave it with
    // mixed line endings.
    crlf.WriteInteger("A", "k", 2);
    crlf.WriteInteger("A", "j", 3);
    EXPECT_EQ(Text(ReadFile(mPath)), "[A]\r\nk=2\r\nj=3\r\n");
}

TEST_F(IniFileTest, TextsComeBackAsWritten)
{
    // Texts that the format itself could swallow: outer blanks, which a read drops from a bare
    // value, quotes, the separators = and ;, and a text shaped like a section header.
    const std::string values[] = {
        "/plain/path",      " lead and trail ", "\"quoted\"", "'single'", "a=b;c", "",
        "日本語のフォルダ", "[not a section]"};
    TIniFile ini(mPath);
    for (const std::string& value : values) {
        ini.WriteString("Data", "Folder", value);
        // A key written behind the value shows that the value did not spoil the lines after it.
        ini.WriteString("Data", "After", "x");
        EXPECT_EQ(ini.ReadString("Data", "Folder", "default"), value) << "value '" << value << "'";
        EXPECT_EQ(ini.ReadString("Data", "After", ""), "x") << "value '" << value << "'";
    }
    // A line break cannot be stored: nothing is written (no line injected,
    // no value cut short), the stored value stays and the write says so.
    ini.WriteString("Data", "Folder", "first");
    const Bytes before = ReadFile(mPath);
    for (const std::string value : {"second\n[Evil]\nk=v", "cr\rinside", "\n"}) {
        EXPECT_FALSE(TIniFile::CanHoldValue(value));
        EXPECT_THROW_MSG(ini.WriteString("Data", "Folder", value), Exception,
                         mPath + " に書き込めません (改行を含む値は保存できません)");
        EXPECT_EQ(ReadFile(mPath), before);
    }
    EXPECT_EQ(ini.ReadString("Data", "Folder", ""), "first");
    EXPECT_EQ(ini.ReadString("Evil", "k", "none"), "none");
}

TEST_F(IniFileTest, FailedWriteRaisesAndKeepsTheFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TIniFile ini = WithText("[Data]\nLoopNum=1\n");
    // The folder can still be read but takes no new entries. The INI file keeps its own rights, so
    // the write fails because it needs to create something beside it.
    ASSERT_EQ(chmod(mDir.Path().c_str(), 0500), 0);
    EXPECT_THROW_MSG(ini.WriteInteger("Data", "LoopNum", 5), Exception,
                     mPath + " に書き込めません");
    // The write right comes back so that the folder can be emptied again.
    chmod(mDir.Path().c_str(), 0700);
    EXPECT_EQ(Text(ReadFile(mPath)), "[Data]\nLoopNum=1\n");
    EXPECT_EQ(ListFolder(mDir.Path()).size(), 1u) << "no temporary file left";
}

TEST_F(IniFileTest, WritesThatCannotSucceedRaise)
{
    ASSERT_EQ(mkdir(mDir.File("folder.INI").c_str(), 0700), 0);
    // One path lies in folders that do not exist, the other is itself a folder. Reading treats
    // both as an absent file; only writing raises.
    const std::string paths[] = {mDir.File("no/such/folder/Player.INI"), mDir.File("folder.INI")};
    for (const std::string& path : paths) {
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("Data", "LoopNum", 2), 2) << path;
        EXPECT_THROW_MSG(ini.WriteString("Data", "SaveFolder", "x"), Exception,
                         path + " に書き込めません")
            << path;
    }
    EXPECT_EQ(ListFolder(mDir.Path()), std::vector<std::string>{"folder.INI"})
        << "no temporary file left";
}

TEST(IniPath, ExtensionReplacedOrAppended)
{
    EXPECT_EQ(IniPathFor("/opt/build/BrelvoPlayer"), "/opt/build/BrelvoPlayer.INI");
    EXPECT_EQ(IniPathFor("/opt/Tools/Player.exe"), "/opt/Tools/Player.INI");
    // A dot in a folder name is no extension: cutting at the last dot of the whole path would give
    // /opt/v1.INI.
    EXPECT_EQ(IniPathFor("/opt/v1.2/Player"), "/opt/v1.2/Player.INI");
}

} // namespace
