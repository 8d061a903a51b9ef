/*
 * Pins down how paths are taken apart, measured and rebuilt. SplitPath cuts overlong parts to
 * fixed limits, PathExtension reads the extension without those limits, PathLimitError turns a
 * path that is too long into a message, and OutputPath makes a flat file name out of any song
 * name. The tests are tables of input and expected result, with many rows sitting one byte either
 * side of a limit.
 */
#include <gtest/gtest.h>

#include "common/Ascii.h"
#include "common/OutputPath.h"
#include "common/SplitPath.h"
#include "common/Utf8.h"

namespace {

struct SplitCase {
    std::string mName;
    std::string mPath;
    std::string mDrive;
    std::string mDir;
    std::string mBase;
    std::string mExt;
};

// Repeats whole strings, which the count constructor of std::string cannot do for a kanji of three
// bytes.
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
    // "." and ".." as the last part belong to the folder, while "..." is split like a name. The
    // path is cut to 4095 bytes first, then name and extension to 255 each, the dot included. A
    // cut never splits a UTF-8 character: 254 bytes plus a 3-byte kanji would make 257, so 254
    // remain. In the "xyz" row 4087 + 6 bytes make 4093, which leaves room for "xy" only.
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
        // 100 + 1 + 3991 + 1 = 4093 bytes, then a 3-byte character across byte 4095.
        {"4095-byte cut on a whole character",
         std::string(100, 'd') + "/" + std::string(3991, 'n') + ".表", "",
         std::string(100, 'd') + "/", std::string(255, 'n'), "."},
        {"bytes past 4095 dropped", std::string(4087, 'd') + "/n.wav" + "xyz", "",
         std::string(4087, 'd') + "/", "n", ".wav" + std::string("xy")},
        // A path of 284 bytes, mostly kanji: longer than the 260 bytes of old.
        {"long kanji path split whole", "/" + Repeat("曲", 90) + "/" + Repeat("表", 3) + ".wav", "",
         "/" + Repeat("曲", 90) + "/", Repeat("表", 3), ".wav"},
        {"dir of 4000 bytes kept", std::string(4000, 'd') + "/x", "", std::string(4000, 'd') + "/",
         "x", ""},
        {"name cut to 255", Repeat("a", 300), "", "", a255, ""},
        {"name cut on a whole character", "a/" + std::string(254, 'n') + "表表", "", "a/",
         std::string(254, 'n'), ""},
        {"ext cut on a whole character", "n." + std::string(253, 'e') + "表", "", "", "n",
         "." + std::string(253, 'e')},
        {"stray continuation bytes cut like any byte", std::string(300, '\x80'), "", "",
         std::string(255, '\x80'), ""},
    };
    for (const SplitCase& c : cases) {
        // Filled beforehand, so a part that should come back empty but is left untouched fails the
        // comparison.
        std::string drive = "x", dir = "x", base = "x", ext = "x";
        SplitPath(c.mPath, drive, dir, base, ext);
        EXPECT_EQ(drive, c.mDrive) << c.mName;
        EXPECT_EQ(dir, c.mDir) << c.mName;
        EXPECT_EQ(base, c.mBase) << c.mName;
        EXPECT_EQ(ext, c.mExt) << c.mName;
    }
}

TEST(SplitPathTest, ExtensionOfAWholeName)
{
    // 100 kanji of 3 bytes and ".wav" make 304 bytes, more than SplitPath keeps of a name.
    const std::string longName = Repeat("曲", 100) + ".wav";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"bgm.wav", ".wav"},
        {"dir\\bgm.WAV", ".WAV"},
        {"a.wav/b", ""},
        {"..", ""},
        {"a/.", ""},
        {"x.", "."},
        // Past any limit of SplitPath: the extension is still the name's own.
        {longName, ".wav"},
        {longName + ".txt", ".txt"},
        {std::string(5000, 'n') + ".wav", ".wav"},
    };
    // Only the first 40 bytes go into the message, as one of the names is over 5000 bytes long.
    for (const auto& [name, ext] : cases)
        EXPECT_EQ(PathExtension(name), ext) << name.substr(0, 40);
}

TEST(SplitPathTest, PathsBeyondThePlatformLimitsAreNamed)
{
    const std::string longest = "/" + std::string(254, 'd') + "/" + std::string(255, 'n');
    // 3839 + 1 + 255 bytes are 4095, the longest path accepted. The folder part alone is far over
    // 255 bytes, which shows that only the last name is held to that limit.
    const std::string path4095 = std::string(3839, 'd') + "/" + std::string(255, 'n');
    // The extra byte goes to the folder, so the name stays at 255 and only the path limit is
    // broken.
    const std::string path4096 = "d" + path4095;
    // 252 bytes and ".wav" make 256, one too many; the row with 251 is the longest name that
    // passes.
    const std::string name256 = "/music/" + std::string(252, 'n') + ".wav";
    struct Case {
        std::string mPath;
        // Empty when the path is within both limits.
        std::string mError;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {longest, ""},
        {path4095, ""},
        {path4096, "Can't add file(" + path4096 + "): its path is longer than 4095 bytes."},
        {name256, "Can't add file(" + name256 + "): its name is longer than 255 bytes."},
        {"/music/" + std::string(251, 'n') + ".wav", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathLimitError(c.mPath), c.mError) << c.mPath.size() << " bytes";
    ASSERT_EQ(path4095.size(), 4095u);
    // 7 is the length of "/music/".
    ASSERT_EQ(name256.size() - 7, 256u);
}

TEST(SplitPathTest, OutputPathKeepsNamesInsideTheFolder)
{
    // Both separators become "_", so ".." survives only as part of a plain name and cannot lead
    // out of the folder. Bytes of a UTF-8 kanji are all above 0x7F and are not mistaken for a
    // separator.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"song.wav", "/out/song.wav"},     {"../x.wav", "/out/.._x.wav"},
        {"/tmp/x.wav", "/out/_tmp_x.wav"}, {"a\\b\\..\\c.wav", "/out/a_b_.._c.wav"},
        {"表.wav", "/out/表.wav"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(OutputPath("/out", name), path) << name;
}

} // namespace
