#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/Settings.h"
#include "support/TestFiles.h"

namespace {

TEST(Settings, FileBesideTheProgramOrInTheUsersFolder)
{
    const std::string beside = "/usr/local/bin/BrelvoPlayer.INI";
    const std::string config = "/home/user/.config/BrelvoPlayer";
    struct Case {
        const char* mName;
        bool mWritable;
        std::string mConfigFolder;
        std::string mPath;
    };
    // The second row joins the folder, a slash and the file name.
    const std::vector<Case> cases = {
        {"writable program folder", true, config, beside},
        {"system-wide install", false, config, config + "/BrelvoPlayer.INI"},
        {"no configuration folder", false, "", beside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseSettingsPath(beside, c.mWritable, c.mConfigFolder), c.mPath) << c.mName;
}

// An installed program (under /usr, or in a folder that is not the user's)
// keeps its settings in the user's folder, whoever runs it; one run from a
// folder of the user's own, such as its build folder, keeps them beside it.
TEST(Settings, BesideOnlyAProgramInAFolderOfTheUsersOwn)
{
    TempDir dir;
    const unsigned me = unsigned(::geteuid());
    ASSERT_EQ(::symlink("/usr/bin", dir.File("bin").c_str()), 0);
    struct stat usrBin {};
    ASSERT_EQ(::stat("/usr/bin", &usrBin), 0);
    struct Case {
        const char* mName;
        std::string mFolder;
        unsigned mUser;
        bool mBeside;
    };
    const std::vector<Case> cases = {
        {"own build folder", dir.Path(), me, true},
        {"a folder of another user", dir.Path(), me + 1, false},
        {"/usr/bin, by its owner", "/usr/bin", unsigned(usrBin.st_uid), false},
        {"/usr/local/bin", "/usr/local/bin", unsigned(usrBin.st_uid), false},
        {"/usr", "/usr", unsigned(usrBin.st_uid), false},
        {"a link to /usr/bin", dir.File("bin"), unsigned(usrBin.st_uid), false},
        {"a missing folder", dir.File("gone"), me, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsBesideProgram(c.mFolder, c.mUser), c.mBeside) << c.mName;

    const std::string config = dir.File("config");
    EXPECT_EQ(TSettingsFile(dir.File("BrelvoPlayer.INI"), config).WritePath(),
              dir.File("BrelvoPlayer.INI"));
    EXPECT_EQ(TSettingsFile("/usr/bin/BrelvoPlayer.INI", config).WritePath(),
              config + "/BrelvoPlayer.INI");
}

} // namespace
