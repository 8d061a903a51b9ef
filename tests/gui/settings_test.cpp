/*
 * Checks which settings path is chosen: the one beside the program when its folder is writable or
 * there is no configuration folder, otherwise one in the configuration folder. One table drives
 * the single test.
 */
#include <gtest/gtest.h>

#include "app/Settings.h"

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

} // namespace
