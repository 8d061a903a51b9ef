#include <gtest/gtest.h>

#include "common/SplitPath.h"

namespace {

struct SplitCase {
    std::string mName;
    std::string mPath;
    std::string mDrive;
    std::string mDir;
    std::string mBase;
    std::string mExt;
};

std::string Repeat(const std::string& iText, size_t iCount)
{
    std::string out;
    for (size_t i = 0; i < iCount; ++i)
        out += iText;
    return out;
}

TEST(SplitPathTest, SplitsPaths)
{
    const std::string a255 = std::string(255, 'a');
    const std::vector<SplitCase> cases = {
        {"empty", "", "", "", "", ""},
        {"name only", "song.wav", "", "", "song", ".wav"},
        {"slashes", "/music/bgm/Song.WAV", "", "/music/bgm/", "Song", ".WAV"},
        {"drive and backslashes", "C:\\music\\song.wav", "C:", "\\music\\", "song", ".wav"},
        {"both separators", "a/b\\c.d.e", "", "a/b\\", "c.d", ".e"},
        {"dot in a folder only", "dir.x/file", "", "dir.x/", "file", ""},
        {"trailing dot", "file.", "", "", "file", "."},
        {"leading dot", "dir/.hidden", "", "dir/", "", ".hidden"},
        {"ends in a separator", "dir/", "", "dir/", "", ""},
        {"one dot", "a/.", "", "a/.", "", ""},
        {"two dots", "a\\..", "", "a\\..", "", ""},
        {"two dots alone", "..", "", "..", "", ""},
        {"drive and two dots", "C:..", "C:", "..", "", ""},
        {"three dots are a name", "a/...", "", "a/", "..", "."},
        {"drive only", "x:", "x:", "", "", ""},
        {"colon later is ordinary", "x:y:z.wav", "x:", "", "y:z", ".wav"},
        {"colon at byte 3", "ab:c.wav", "", "", "ab:c", ".wav"},
        {"UTF-8 parts", "曲/表.wav", "", "曲/", "表", ".wav"},
        // 100 + 1 + 156 + 1 = 258 bytes, then a 3-byte character across byte 260.
        {"260-byte cut on a whole character",
         std::string(100, 'd') + "/" + std::string(156, 'n') + ".表", "",
         std::string(100, 'd') + "/", std::string(156, 'n'), "."},
        {"bytes past 260 dropped", "d/" + std::string(252, 'n') + ".wav" + "xyz", "", "d/",
         std::string(252, 'n'), ".wavxy"},
        {"dir cut to 255", std::string(258, 'd') + "/x", "", std::string(255, 'd'), "x", ""},
        {"name cut to 255", Repeat("a", 300), "", "", a255, ""},
        {"name cut on a whole character", "a/" + std::string(254, 'n') + "表表", "", "a/",
         std::string(254, 'n'), ""},
        {"ext cut on a whole character", "n." + std::string(253, 'e') + "表", "", "", "n",
         "." + std::string(253, 'e')},
        {"stray continuation bytes cut like any byte", std::string(300, '\x80'), "", "",
         std::string(255, '\x80'), ""},
    };
    for (const SplitCase& c : cases) {
        std::string drive = "x", dir = "x", base = "x", ext = "x";
        SplitPath(c.mPath, drive, dir, base, ext);
        EXPECT_EQ(drive, c.mDrive) << c.mName;
        EXPECT_EQ(dir, c.mDir) << c.mName;
        EXPECT_EQ(base, c.mBase) << c.mName;
        EXPECT_EQ(ext, c.mExt) << c.mName;
    }
}

TEST(SplitPathTest, OutputPathKeepsNamesInsideTheFolder)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"song.wav", "/out/song.wav"},     {"../x.wav", "/out/.._x.wav"},
        {"/tmp/x.wav", "/out/_tmp_x.wav"}, {"a\\b\\..\\c.wav", "/out/a_b_.._c.wav"},
        {"表.wav", "/out/表.wav"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(OutputPath("/out", name), path) << name;
}

} // namespace
