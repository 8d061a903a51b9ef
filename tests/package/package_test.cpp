// The Debian package as a user gets it: made with CPack from this build,
// checked with lintian, unpacked into a folder of its own, and both programs
// run from there.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/Process.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "song/TWav.h"

namespace {

std::string Env(const char* iName)
{
    // getenv gives null for an unset variable, and building a std::string from null is undefined,
    // so an unset variable reads as empty here.
    const char* value = std::getenv(iName);
    return value ? value : "";
}

bool Contains(const std::string& iText, const std::string& iPart)
{
    return iText.find(iPart) != std::string::npos;
}

// Packs and unpacks once for the whole suite and keeps the results in static members. The tests
// share the unpacked folder, so a file that one of them writes there stays visible to those that
// run later.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDir = new TempDir;
        const std::string build = Env("BRELVO_BUILD_DIR");
        const std::string out = sDir->File("out");
        std::string log;
        // sMade records only that cpack exited with 0; its output goes to log, which is printed
        // below when cpack fails or leaves no .deb.
        sMade =
            RunProgram({Env("BRELVO_CPACK"), "--config", build + "/CPackConfig.cmake", "-B", out},
                       &log) == 0;
        // The package's file name is not fixed here, so the folder is searched: "x.deb" passes
        // with its 5 characters, a bare ".deb" does not, and among several matches the last one
        // listed wins.
        for (const std::string& name : ListFolder(out))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
                sDeb = out + "/" + name;
        if (!sMade || sDeb.empty())
            std::fprintf(stderr, "%s", log.c_str());
        sRoot = sDir->File("root");
        if (!sDeb.empty())
            RunProgram({"dpkg-deb", "-x", sDeb, sRoot});
    }
    static void TearDownTestSuite()
    {
        delete sDir;
        sDir = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without a package.
        ASSERT_TRUE(sMade) << "cpack failed";
        ASSERT_FALSE(sDeb.empty()) << "cpack made no .deb";
    }

    static inline TempDir* sDir = nullptr;
    static inline bool sMade = false;
    static inline std::string sDeb;
    static inline std::string sRoot;
};

TEST_F(PackageTest, HoldsEverythingAndPassesLintian)
{
    for (const char* file :
         {"usr/bin/BrelvoPlayer", "usr/bin/brelvo-export",
          "usr/share/applications/brelvoplayer.desktop",
          "usr/share/icons/hicolor/scalable/apps/brelvoplayer.svg",
          "usr/share/metainfo/io.github.brelvo.brelvoplayer.metainfo.xml",
          "usr/share/man/man1/BrelvoPlayer.1.gz", "usr/share/man/man1/brelvo-export.1.gz",
          "usr/share/brelvoplayer/translations/brelvoplayer_en.qm",
          "usr/share/doc/brelvoplayer/copyright", "usr/share/doc/brelvoplayer/changelog.gz"})
        EXPECT_TRUE(FileExists(sRoot + "/" + file)) << file;

    // The libraries come from the binaries themselves.
    std::string depends;
    ASSERT_EQ(RunProgram({"dpkg-deb", "-f", sDeb, "Depends"}, &depends), 0);
    for (const char* library :
         {"libqt6widgets6", "libasound2", "libstdc++6", "libc6", "libopenmpt0", "libgme0", "zlib1g"})
        EXPECT_TRUE(Contains(depends, library)) << depends;

    std::string report;
    // With --fail-on error lintian exits nonzero when it finds errors, and a display limit of 0
    // lifts the cap on repeated tags, so the report shows them all.
    EXPECT_EQ(
        RunProgram({"lintian", "--fail-on", "error", "--tag-display-limit", "0", sDeb}, &report), 0)
        << report;
    EXPECT_FALSE(Contains(report, "E: ")) << report;

    EXPECT_EQ(RunProgram({"appstreamcli", "validate", "--no-net",
                          sRoot + "/usr/share/metainfo/io.github.brelvo.brelvoplayer.metainfo.xml"},
                         &report),
              0)
        << report;

    // Both programs tell the package's version, without a display.
    std::string version;
    ASSERT_EQ(RunProgram({"dpkg-deb", "-f", sDeb, "Version"}, &version), 0);
    for (const std::string program : {"BrelvoPlayer", "brelvo-export"}) {
        std::string told;
        ::unsetenv("QT_QPA_PLATFORM");
        EXPECT_EQ(RunProgram({sRoot + "/usr/bin/" + program, "--version"}, &told), 0) << program;
        // dpkg-deb prints the bare value and a newline; told is captured the same way, so the
        // match needs no trimming.
        EXPECT_EQ(told, program + " " + version) << program;
    }

    for (const char* page : {"BrelvoPlayer", "brelvo-export"}) {
        std::string text;
        EXPECT_EQ(RunProgram({"man", "-l", sRoot + "/usr/share/man/man1/" + page + ".1.gz"}, &text),
                  0);
        EXPECT_TRUE(Contains(text, "SYNOPSIS")) << page;
    }
}

TEST_F(PackageTest, ExporterRunsFromTheUnpackedPackage)
{
    const std::string program = sRoot + "/usr/bin/brelvo-export";
    std::string libraries;
    ASSERT_EQ(RunProgram({"ldd", program}, &libraries), 0);
    // ldd marks a library it can't resolve as "not found" in its listing, so the text is checked
    // beside the exit status.
    EXPECT_FALSE(Contains(libraries, "not found")) << libraries;

    TempDir work;
    const std::string song = work.File("song.wav");
    // Two channels of 16 bits take 4 bytes a frame, so 4 * 3000 bytes make 3000 frames, and 1000
    // and 2500 both fall inside them.
    WriteFile(song, Song(2, 22050, 16, Pattern(4 * 3000, 4), {{1000, 2500}}));
    const std::string out = work.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    std::string status;
    ASSERT_EQ(RunProgram({program, "-l", "3", "-f", "0.05", "-o", out, song}, &status), 0)
        << status;
    EXPECT_TRUE(Contains(status, " saving song.wav...")) << status;

    // The engine of this build writes the same bytes.
    TWav wav;
    wav.Load(song, 0);
    // The 3 and 0.05 must match the -l and -f given to the program above; changing one side alone
    // breaks the byte comparison.
    WriteWav(wav, work.File("expected.wav"), 3, 0.05);
    EXPECT_TRUE(ReadFile(out + "/song.wav") == ReadFile(work.File("expected.wav")));
}

TEST_F(PackageTest, WindowStartsFromTheUnpackedPackage)
{
    const std::string program = sRoot + "/usr/bin/BrelvoPlayer";
    std::string libraries;
    ASSERT_EQ(RunProgram({"ldd", program}, &libraries), 0);
    EXPECT_FALSE(Contains(libraries, "not found")) << libraries;

    TempDir work;
    const std::string song = work.File("song.wav");
    WriteFile(song, Song(2, 22050, 16, Pattern(4 * 3000, 4), {{1000, 2500}}));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int out = -1;
    // The child inherits the environment at its start, so the offscreen platform has to be set
    // before this call.
    const pid_t pid = SpawnProgram({program, song}, out);
    ASSERT_GT(pid, 0);
    // Up for two seconds, then closed as the desktop closes it at log-out.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int status = 0;
    // WNOHANG only polls: 0 means the program is still running, while its pid means it has ended
    // and is now reaped, with the result in status.
    const bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended)
        ::kill(pid, SIGTERM);
    // A reaped child can't be waited for again, so an early end is decoded from status, with -1
    // for death by a signal; otherwise WaitForProgram collects the exit after SIGTERM.
    const int exit = ended ? (WIFEXITED(status) ? WEXITSTATUS(status) : -1) : WaitForProgram(pid);
    ::close(out);
    EXPECT_FALSE(ended) << "the window did not stay up";
    // SIGTERM's default action ends a process with no exit code of its own, so 0 here expects the
    // program to handle the signal and return normally.
    EXPECT_EQ(exit, 0);
    // Closing writes the settings beside the program, in the unpacked folder.
    const std::string ini = sRoot + "/usr/bin/BrelvoPlayer.INI";
    // Checked only after the exit was collected, because the file is written on closing.
    ASSERT_TRUE(FileExists(ini));
    const Bytes settings = ReadFile(ini);
    EXPECT_TRUE(Contains(std::string(settings.begin(), settings.end()), "[MainForm]"));
}

} // namespace
