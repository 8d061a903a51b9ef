// Faults of the file system and of files that change after they were added:
// each gives its message, and nothing that was there before is lost (an
// earlier output stays byte for byte, no temporary file is left behind).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/OvkScan.h"
#include "cli/ExportCli.h"
#include "common/Exception.h"
#include "common/TIniFile.h"
#include "support/CliRun.h"
#include "support/ExpectThrow.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

// The test's mounts are made in a mount namespace of its own where it can
// have one, so that a test that crashes leaves none behind on the machine.
void MountOnlyHere()
{
    static const bool sAlone = ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)sAlone;
}

// A tmpfs of a few pages mounted on a folder of its own. Permissions do not
// stop root, so a read-only mount is what makes a folder not writable here.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& iPath, size_t iBytes) : mPath(iPath)
    {
        MountOnlyHere();
        if (::mkdir(iPath.c_str(), 0700) != 0) {
            mError = std::string("mkdir: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(iBytes);
        if (::mount("brelvo-test", iPath.c_str(), "tmpfs", 0, options.c_str()) != 0)
            mError = std::string("mount -t tmpfs: ") + std::strerror(errno);
        else
            mMounted = true;
    }
    ~SmallFileSystem()
    {
        if (mMounted)
            ::umount2(mPath.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Empty when mounted, else why not.
    const std::string& Error() const { return mError; }
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& iName) const { return mPath + "/" + iName; }

    bool MakeReadOnly()
    {
        return ::mount("brelvo-test", mPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string mPath;
    std::string mError;
    bool mMounted = false;
};

#define SKIP_UNLESS_MOUNTED(fs)                                                                    \
    if (!(fs).Error().empty())                                                                     \
    GTEST_SKIP() << "needs a small tmpfs (root and mount): " << (fs).Error()

class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 16-bit stereo at 44100 Hz: with 2 loops and a 3.2 s fade the output
        // is about 700 KB, far more than the small file systems hold.
        mSong = mDir.File("song.wav");
        WriteFile(mSong, Song(2, 44100, 16, Pattern(4 * 9000), {{3000, 6000}}));
    }

    // An earlier, complete output of another song.
    Bytes EarlierOutput()
    {
        TWav wav;
        wav.Load(Write("small.wav", Song(1, 1000, 8, Pattern(3000), {{2100, 2500}})), 0);
        WriteWav(wav, mDir.File("earlier.wav"), 1, 0.5);
        return ReadFile(mDir.File("earlier.wav"));
    }

    std::string Write(const std::string& iName, const Bytes& iBytes)
    {
        WriteFile(mDir.File(iName), iBytes);
        return mDir.File(iName);
    }

    TempDir mDir;
    std::string mSong;
};

TEST_F(FaultsTest, MissingOutputFolder)
{
    const std::string folder = mDir.File("no/such/folder");
    TWav wav;
    wav.Load(mSong, 0);
    EXPECT_THROW_MSG(WriteWav(wav, folder + "/song.wav", 2, 3.2), WavException,
                     "Can't create wav file(" + folder + "/song.wav).");
    // The exporter checks the folder before it starts.
    CliRun run = Cli({"-o", folder, mSong});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "brelvo-export: output folder '" + folder + "' does not exist or is not a folder.\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(FaultsTest, ASongSavedWithItsLoopOnAFullFileSystemLeavesNothing)
{
    SmallFileSystem fs(mDir.File("full"), 64 * 1024);
    SKIP_UNLESS_MOUNTED(fs);
    const Bytes earlier = EarlierOutput();
    WriteFile(fs.File("copy.wav"), earlier);
    TWav wav;
    wav.Load(Write("long.wav", Song(2, 44100, 16, Pattern(4 * 30000, 3), {{3000, 9000}})), 0);
    for (const char* name : {"copy.wav", "new.wav"})
        EXPECT_THROW_MSG(WriteLoopCopy(wav, fs.File(name), {3000, 20000}), WavException,
                         "mmioWrite failed.")
            << name;
    EXPECT_EQ(ReadFile(fs.File("copy.wav")), earlier);
    EXPECT_EQ(ListFolder(fs.Path()), std::vector<std::string>{"copy.wav"});
}

TEST_F(FaultsTest, ReadOnlyOutputFolderKeepsTheFileThatWasThere)
{
    SmallFileSystem fs(mDir.File("ro"), 256 * 1024);
    SKIP_UNLESS_MOUNTED(fs);
    const Bytes earlier = EarlierOutput();
    WriteFile(fs.File("song.wav"), earlier);
    ASSERT_TRUE(fs.MakeReadOnly()) << std::strerror(errno);

    CliRun run = Cli({"-o", fs.Path(), mSong});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error!\nCan't create wav file(" + fs.File("song.wav") + ").\n");
    EXPECT_EQ(run.out,
              "wav出力中...\nフォルダ:" + fs.Path() + "\n saving song.wav...\nwav出力完了.\n");
    EXPECT_EQ(ReadFile(fs.File("song.wav")), earlier);
    EXPECT_EQ(ListFolder(fs.Path()), std::vector<std::string>{"song.wav"});
}

TEST_F(FaultsTest, FullFileSystem)
{
    SmallFileSystem fs(mDir.File("full"), 64 * 1024);
    SKIP_UNLESS_MOUNTED(fs);
    const Bytes earlier = EarlierOutput();
    WriteFile(fs.File("song.wav"), earlier);
    const std::string other = mDir.File("other.wav");
    WriteFile(other, Song(2, 44100, 16, Pattern(4 * 9000, 7), {{3000, 6000}}));

    // One song over an earlier output, one into a new file; then a small song
    // that still fits is written after the failures.
    const std::string small = Write("tiny.wav", Song(1, 1000, 8, Pattern(500)));
    CliRun run = Cli({"-o", fs.Path(), mSong, other, small});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error!\nmmioWrite failed.\nerror!\nmmioWrite failed.\n");
    EXPECT_NE(run.out.find(" saving tiny.wav...\n  done.\nwav出力完了.\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFile(fs.File("song.wav")), earlier);
    EXPECT_EQ(ReadFile(fs.File("tiny.wav")).size(), 46u + 500);
    EXPECT_EQ(ListFolder(fs.Path()), (std::vector<std::string>{"song.wav", "tiny.wav"}))
        << "no partial file and no temporary file";
}

// A device is never written into (a full disk is the small tmpfs above).
TEST_F(FaultsTest, DeviceAtTheOutputIsRefused)
{
    TWav wav;
    wav.Load(mSong, 0);
    for (double fade : {0.0, 3.2}) {
        EXPECT_THROW_MSG(WriteWav(wav, "/dev/full", 2, fade), WavException,
                         "Can't create wav file(/dev/full).")
            << "fade " << fade;
    }
}

// A song listed (or added), then changed on disk before it is exported: the
// export of that song fails with the load's message and an earlier output
// of it stays as it was.
TEST_F(FaultsTest, SongFileChangedAfterListing)
{
    const Bytes song = ReadFile(mSong);
    const std::string out = mDir.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    const struct {
        const char* name;
        std::function<void()> change;
        std::string message;
    } cases[] = {
        {"deleted", [&] { ::unlink(mSong.c_str()); }, "Can't open wav file(" + mSong + ")."},
        {"truncated inside the data", [&] { ASSERT_EQ(::truncate(mSong.c_str(), 1000), 0); },
         "mmioRead failed."},
        {"truncated inside the smpl header",
         [&] { ASSERT_EQ(::truncate(mSong.c_str(), off_t(song.size() - 40)), 0); },
         "mmioRead failed."},
        {"emptied", [&] { ASSERT_EQ(::truncate(mSong.c_str(), 0), 0); }, "Can't find wave chunk."},
        {"overwritten with text", [&] { WriteFile(mSong, Pattern(5000)); },
         "Can't find wave chunk."},
        {"replaced by a folder",
         [&] {
             ::unlink(mSong.c_str());
             ASSERT_EQ(::mkdir(mSong.c_str(), 0700), 0);
         },
         "Can't open wav file(" + mSong + ")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::rmdir(mSong.c_str());
        WriteFile(mSong, song);
        CliRun listed = Cli({"--list", mSong});
        ASSERT_EQ(listed.status, 0) << listed.out;
        ASSERT_EQ(Cli({"-o", out, mSong}).status, 0);
        const Bytes earlier = ReadFile(out + "/song.wav");

        c.change();
        CliRun run = Cli({"-o", out, mSong});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error!\n" + c.message + "\n");
        EXPECT_EQ(ReadFile(out + "/song.wav"), earlier);
        EXPECT_EQ(ListFolder(out), std::vector<std::string>{"song.wav"});
    }
}

// Songs found by a scan keep the archive's path and their offsets; when the
// archive is then replaced, loading a song at its old offset fails with the
// load's message instead of reading past what the new file holds.
TEST_F(FaultsTest, ArchiveReplacedWhileListed)
{
    const std::vector<OvkEntry> entries = {
        {"first.wav", Song(1, 8000, 8, Pattern(3000), {{2100, 2900}})},
        {"second.wav", Song(2, 8000, 16, Pattern(4 * 3000), {{2100, 2900}})},
    };
    const Bytes archive = OvkArchive(entries);
    const std::string path = Write("sound.ovk", archive);
    struct Found {
        std::string name;
        int32_t offset;
    };
    std::vector<Found> songs;
    OvkScanCalls calls;
    calls.SetStatus = calls.AddStatus = [](const std::string&) {};
    calls.AddSong = [&](const std::string& iFile, const std::string& iName, int32_t iOffset) {
        EXPECT_EQ(iFile, path);
        songs.push_back({iName, iOffset});
    };
    ASSERT_EQ(ScanOvk(path, calls), OvkScanEnd::Completed);
    ASSERT_EQ(songs.size(), 2u);

    Bytes cutInSecond(archive.begin(), archive.begin() + songs[1].offset + 1000);
    Bytes shifted = OvkArchive({{"a-much-longer-name-that-moves-the-data.wav", entries[0].mData}});
    const struct {
        const char* name;
        Bytes replacement; // empty: the archive is deleted
        std::string firstMessage;
        std::string secondMessage;
    } cases[] = {
        {"deleted", {}, "Can't open wav file(" + path + ").", "Can't open wav file(" + path + ")."},
        {"cut inside the second song", cutInSecond, "", "mmioRead failed."},
        {"shorter archive", OvkArchive({{"x.wav", Pattern(10)}}), "Can't find wave chunk.",
         "Can't find wave chunk."},
        {"data moved", shifted, "Can't find wave chunk.", "Can't find wave chunk."},
    };
    const std::string out = mDir.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, archive);
        TWav wav;
        for (const Found& song : songs) {
            wav.Load(path, song.offset);
            WriteWav(wav, out + "/" + song.name, 2, 0.1);
        }
        const Bytes earlier[] = {ReadFile(out + "/first.wav"), ReadFile(out + "/second.wav")};

        // Replaced by rename, as a copy or an update would put it there.
        ::unlink(path.c_str());
        if (!c.replacement.empty()) {
            WriteFile(path + ".new", c.replacement);
            ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        }
        const std::string messages[] = {c.firstMessage, c.secondMessage};
        for (size_t i = 0; i < songs.size(); ++i) {
            const std::string message = ThrownMessage<WavException>([&] {
                wav.Load(path, songs[i].offset);
                EXPECT_EQ(messages[i], "") << songs[i].name << " loaded";
                WriteWav(wav, out + "/" + songs[i].name, 2, 0.1);
            });
            if (!message.empty()) {
                EXPECT_EQ(message, messages[i]) << songs[i].name;
                EXPECT_EQ(ReadFile(out + "/" + songs[i].name), earlier[i]) << songs[i].name;
            }
        }
        EXPECT_EQ(ListFolder(out), (std::vector<std::string>{"first.wav", "second.wav"}));
    }
}

TEST_F(FaultsTest, SettingsFileNotWritableOrFull)
{
    SmallFileSystem fs(mDir.File("settings"), 16 * 1024);
    SKIP_UNLESS_MOUNTED(fs);
    const std::string path = fs.File("BrelvoPlayer.INI");
    const std::string text = "[Data]\nLoopNum=1\n[Other]\nKeep=this\n";
    WriteFile(path, Bytes(text.begin(), text.end()));
    TIniFile ini(path);

    // Full: a value larger than the file system holds.
    EXPECT_THROW_MSG(ini.WriteString("Data", "SaveFolder", std::string(64 * 1024, 'x')), Exception,
                     path + " に書き込めません")
        << "on a full file system";
    EXPECT_EQ(ReadFile(path), Bytes(text.begin(), text.end()));
    EXPECT_EQ(ListFolder(fs.Path()),
              (std::vector<std::string>{"BrelvoPlayer.INI", "BrelvoPlayer.INI.lock"}))
        << "nothing but the writers' lock file beside it";

    ASSERT_TRUE(fs.MakeReadOnly()) << std::strerror(errno);
    EXPECT_THROW_MSG(ini.WriteInteger("Data", "LoopNum", 5), Exception, path + " に書き込めません")
        << "on a read-only file system";
    EXPECT_EQ(ini.ReadInteger("Data", "LoopNum", 2), 1);
    EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "this");
}

} // namespace
