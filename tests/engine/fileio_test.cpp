// The rules of the file layer, seen from the exporter and the settings file:
// what may stand at an output path, what a replaced file keeps, what a
// stopped writer leaves, and writers of one settings file at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/ExportCli.h"
#include "common/Exception.h"
#include "common/FileIo.h"
#include "common/TIniFile.h"
#include "support/CliRun.h"
#include "support/ExpectThrow.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "export/ExportSong.h"
#include "song/TWav.h"
#include "riff/WavException.h"

extern char** environ;

namespace {

mode_t Umask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

struct stat LinkStatus(const std::string& iPath)
{
    struct stat info {};
    ::lstat(iPath.c_str(), &info);
    return info;
}

// Runs iCheck in a child process, as user nobody when this runs as root
// (whom permissions do not stop); the child's status is its result.
int AsNormalUser(const std::function<int()>& iCheck)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(iCheck());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

std::string SaveMessage(const TWav& iWav, const std::string& iPath)
{
    return ThrownMessage<WavException>([&] { WriteWav(iWav, iPath, 1, 0.5); });
}

class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSource = mSourceDir.File("song.wav");
        WriteFile(mSource, Song(1, 1000, 16, Pattern(2 * 6000), {{2100, 2500}}));
        mWav.Load(mSource, 0);
        mExpected = mSourceDir.File("expected.wav");
        WriteWav(mWav, mExpected, 1, 0.5);
    }

    TempDir mSourceDir;
    TempDir mDir;
    std::string mSource;
    std::string mExpected;
    TWav mWav;
};

TEST_F(FileIoTest, WhatStandsAtTheOutput)
{
    const std::string out = mDir.File("out.wav");
    const std::string victim = mDir.File("victim");
    const Bytes victimBytes = {'k', 'e', 'e', 'p'};
    const auto refused = "Can't create wav file(" + out + ").";
    const struct {
        const char* name;
        std::function<void()> make;
        bool written;
    } cases[] = {
        {"nothing", [] {}, true},
        {"a symlink to a regular file",
         [&] {
             WriteFile(victim, victimBytes);
             ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
         },
         true},
        {"a symlink to a device", [&] { ASSERT_EQ(::symlink("/dev/null", out.c_str()), 0); }, true},
        {"a dangling symlink",
         [&] { ASSERT_EQ(::symlink(mDir.File("nowhere").c_str(), out.c_str()), 0); }, true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0); }, false},
        {"a folder", [&] { ASSERT_EQ(::mkdir(out.c_str(), 0777), 0); }, false},
        {"a socket",
         [&] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(out.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, out.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         false},
    };
    for (const auto& c : cases) {
        ::unlink(victim.c_str());
        ::unlink(out.c_str());
        ::rmdir(out.c_str());
        c.make();
        const mode_t typeBefore = LinkStatus(out).st_mode & S_IFMT;
        EXPECT_EQ(SaveMessage(mWav, out), c.written ? "" : refused) << c.name;
        if (c.written) {
            EXPECT_TRUE(S_ISREG(LinkStatus(out).st_mode)) << c.name << ": replaced by a file";
            EXPECT_EQ(ReadFile(out), ReadFile(mExpected)) << c.name;
            EXPECT_EQ(LinkStatus(out).st_mode & 07777, 0666 & ~Umask()) << c.name;
        } else {
            EXPECT_EQ(LinkStatus(out).st_mode & S_IFMT, typeBefore) << c.name << ": left alone";
        }
        EXPECT_TRUE(S_ISCHR(LinkStatus("/dev/null").st_mode));
        EXPECT_FALSE(FileExists(mDir.File("nowhere"))) << c.name << ": not created through";
        if (FileExists(victim)) {
            EXPECT_EQ(ReadFile(victim), victimBytes) << c.name << ": not written through";
        }
        for (const std::string& name : ListFolder(mDir.Path()))
            EXPECT_TRUE(name == "out.wav" || name == "victim") << c.name << ": left " << name;
    }
}

TEST_F(FileIoTest, ReplacedFileKeepsItsMode)
{
    const std::string out = mDir.File("out.wav");
    for (mode_t mode : {0600u, 0640u, 0604u, 0666u}) {
        WriteFile(out, {'o', 'l', 'd'});
        ASSERT_EQ(::chmod(out.c_str(), mode), 0);
        EXPECT_EQ(SaveMessage(mWav, out), "");
        EXPECT_EQ(ReadFile(out), ReadFile(mExpected));
        EXPECT_EQ(LinkStatus(out).st_mode & 07777, mode) << std::oct << mode;
    }
}

// A folder the user may not write takes no new file, the unnamed open's own
// refusal as much as the check that writes nothing.
TEST_F(FileIoTest, FolderTheUserMayNotWriteIsRefused)
{
    ASSERT_EQ(::chmod(mSourceDir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(mSource.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(mDir.Path().c_str(), 0555), 0);
    const std::string out = mDir.File("new.wav");
    const int status = AsNormalUser([&] {
        TWav wav;
        wav.Load(mSource, 0);
        int failures = 0;
        failures += SaveMessage(wav, out) != "Can't create wav file(" + out + ").";
        failures += CheckReplace(out, TargetLink::Replace) != ReplaceRefusal::NotWritable;
        return failures;
    });
    ASSERT_EQ(::chmod(mDir.Path().c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ListFolder(mDir.Path()).empty());
}

// A file the user may not write is refused as creating it in place would
// be, although its folder may be written.
TEST_F(FileIoTest, FileTheUserMayNotWriteIsRefused)
{
    ASSERT_EQ(::chmod(mDir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(mSourceDir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(mSource.c_str(), 0644), 0);
    const std::string out = mDir.File("readonly.wav");
    const Bytes old = {'o', 'l', 'd'};
    WriteFile(out, old);
    ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
    const std::string owned = mDir.File("owned.wav");
    WriteFile(owned, old);
    ASSERT_EQ(::chmod(owned.c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    const int status = AsNormalUser([&] {
        TWav wav;
        wav.Load(mSource, 0);
        int failures = 0;
        failures += SaveMessage(wav, out) != "Can't create wav file(" + out + ").";
        // Owned by root when this runs as root: another user's 0600 file.
        if (root)
            failures += SaveMessage(wav, owned) != "Can't create wav file(" + owned + ").";
        failures += CheckReplace(out, TargetLink::Replace) != ReplaceRefusal::NotWritable;
        return failures;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(out), old);
    EXPECT_EQ(ReadFile(owned), old);
    EXPECT_EQ(LinkStatus(out).st_mode & 07777, 0444u);
    EXPECT_EQ(ListFolder(mDir.Path()), (std::vector<std::string>{"owned.wav", "readonly.wav"}));
}

TEST_F(FileIoTest, NameTooLongIsRefusedBeforeWriting)
{
    const std::string name = std::string(252, 'n') + ".wav"; // 256 bytes
    const std::string out = mDir.File(name);
    EXPECT_EQ(SaveMessage(mWav, out), "Can't create wav file(" + out + ").");
    EXPECT_EQ(CheckReplace(out, TargetLink::Replace), ReplaceRefusal::NameTooLong);
    // 255 bytes is a name the file system takes.
    EXPECT_EQ(SaveMessage(mWav, mDir.File(name.substr(1))), "");
    EXPECT_EQ(ListFolder(mDir.Path()), std::vector<std::string>{name.substr(1)});

    // An archive name of 90 Shift-JIS bytes that is 258 bytes in UTF-8:
    // half-width katakana are one byte in Shift-JIS and three in UTF-8.
    const std::string sjisName = std::string(84, '\xB1') + "ab.wav";
    const std::string archive = mSourceDir.File("long.ovk");
    WriteFile(archive,
              OvkArchive({{sjisName, ReadFile(mSource)}, {"short.wav", ReadFile(mSource)}}));
    TempDir out2;
    CliRun run = Cli({"-o", out2.Path(), archive});
    EXPECT_EQ(run.status, 1) << run.out;
    std::string utf8;
    for (int i = 0; i < 84; ++i)
        utf8 += "\xEF\xBD\xB1"; // U+FF71
    EXPECT_EQ(run.err, "error!\nCan't create wav file(" + out2.File(utf8 + "ab.wav") + ").\n");
    EXPECT_EQ(ListFolder(out2.Path()), std::vector<std::string>{"short.wav"});
}

// While it is written, the new file has no name in the folder; only where the
// file system lacks unnamed files is there a named temporary, which a signal
// handler can remove.
TEST_F(FileIoTest, NewFileIsUnnamedUntilCommitted)
{
    const std::string out = mDir.File("out.wav");
    const Bytes old = {'o', 'l', 'd'};
    for (bool named : {false, true}) {
        ForceNamedTemporaries(named);
        for (bool commit : {true, false}) {
            WriteFile(out, old);
            TFileReplacement file;
            ASSERT_TRUE(file.Create(out, TargetLink::Replace));
            ASSERT_TRUE(file.Write("new", 3));
            std::vector<std::string> during = ListFolder(mDir.Path());
            EXPECT_EQ(file.UsedNamedTemporary(), named);
            if (named) {
                ASSERT_EQ(during.size(), 2u);
                EXPECT_EQ(during[0].rfind(".out.wav.", 0), 0u) << during[0];
            } else {
                EXPECT_EQ(during, std::vector<std::string>{"out.wav"});
            }
            EXPECT_EQ(ReadFile(out), old) << "the old file stays until the commit";
            if (commit) {
                EXPECT_TRUE(file.Commit());
                EXPECT_EQ(ReadFile(out), (Bytes{'n', 'e', 'w'}));
            } else {
                file.Abandon();
                EXPECT_EQ(ReadFile(out), old);
            }
            EXPECT_EQ(ListFolder(mDir.Path()), std::vector<std::string>{"out.wav"});
        }
        // A signal in the middle: the handler's removal leaves the old file.
        // In a child, as after it a process makes no more named temporaries.
        const pid_t child = ::fork();
        if (child == 0) {
            TFileReplacement file;
            const bool made = file.Create(out, TargetLink::Replace) && file.Write("new", 3);
            RemovePendingTemporaries();
            ::_exit(made && ListFolder(mDir.Path()) == std::vector<std::string>{"out.wav"} ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "named " << named;
        EXPECT_EQ(ListFolder(mDir.Path()), std::vector<std::string>{"out.wav"});
        EXPECT_EQ(ReadFile(out), old);
    }
    ForceNamedTemporaries(false);
}

// The exporter's handler on a named temporary: removed, status 128 + signal.
TEST_F(FileIoTest, SignalRemovesANamedTemporary)
{
    const std::string out = mDir.File("out.wav");
    const Bytes old = {'o', 'l', 'd'};
    WriteFile(out, old);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ForceNamedTemporaries(true);
            InstallExportSignalHandlers();
            TFileReplacement file;
            if (!file.Create(out, TargetLink::Replace) || !file.Write("new", 3) ||
                ListFolder(mDir.Path()).size() != 2)
                ::_exit(1);
            ::raise(signal);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(ListFolder(mDir.Path()), std::vector<std::string>{"out.wav"});
        EXPECT_EQ(ReadFile(out), old);
    }
}

// Waits until the process catches SIGINT, SIGTERM and SIGHUP (or has ended).
void WaitForCaughtSignals(pid_t iProcess)
{
    const uint64_t wanted =
        (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
    const std::string status = "/proc/" + std::to_string(iProcess) + "/status";
    for (int i = 0; i < 5000; ++i) {
        std::ifstream file(status);
        std::string line;
        bool seen = false;
        while (std::getline(file, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos)
                return;
            if (line.rfind("SigCgt:", 0) == 0) {
                seen = true;
                if ((std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
                    return;
            }
        }
        if (!seen)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Many named temporaries at once, as songs written side by side make them:
// the handler removes every one.
TEST_F(FileIoTest, SignalRemovesManyNamedTemporaries)
{
    constexpr int kFiles = 80;
    const pid_t child = ::fork();
    if (child == 0) {
        ForceNamedTemporaries(true);
        InstallExportSignalHandlers();
        std::vector<std::unique_ptr<TFileReplacement>> files;
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(std::make_unique<TFileReplacement>());
            if (!files.back()->Create(mDir.File("out" + std::to_string(i) + ".wav"),
                                      TargetLink::Replace) ||
                !files.back()->Write("new", 3))
                ::_exit(1);
        }
        if (ListFolder(mDir.Path()).size() != size_t(kFiles))
            ::_exit(1);
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(ListFolder(mDir.Path()), std::vector<std::string>{});
}

// Writers side by side making and committing named temporaries without
// pause, stopped at random moments: a temporary being created as the
// handler runs is removed too.
TEST_F(FileIoTest, SignalAmidNamedTemporariesLeavesNone)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 40; ++round) {
        TempDir out;
        const pid_t child = ::fork();
        if (child == 0) {
            ForceNamedTemporaries(true);
            InstallExportSignalHandlers();
            std::vector<std::thread> writers;
            for (int writer = 0; writer < 4; ++writer)
                writers.emplace_back([&out, writer] {
                    const std::string target = out.File("out" + std::to_string(writer) + ".wav");
                    for (;;) {
                        TFileReplacement file;
                        if (file.Create(target, TargetLink::Replace) && file.Write("new", 3))
                            file.Commit();
                    }
                });
            for (std::thread& writer : writers)
                writer.join();
            ::_exit(1);
        }
        WaitForCaughtSignals(child);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "round " << round;
        for (const std::string& name : ListFolder(out.Path()))
            EXPECT_NE(name[0], '.') << "round " << round << ": " << name << " left";
    }
}

// The exporter stopped at random moments of a large export: whatever the
// moment, the folder holds only complete outputs and the earlier file.
TEST_F(FileIoTest, StoppedExporterLeavesNothing)
{
    const char* build = std::getenv("BRELVO_BUILD_DIR");
    if (build == nullptr)
        GTEST_SKIP() << "BRELVO_BUILD_DIR is not set";
    const std::string program = std::string(build) + "/brelvo-export";
    // About 23 MB of output: some rounds stop it, some see it finish.
    const std::string big = mSourceDir.File("big.wav");
    WriteFile(big, Song(2, 44100, 16, Pattern(4 * 2000000), {{100000, 1900000}}));
    TWav wav;
    wav.Load(big, 0);
    const std::string complete = mSourceDir.File("complete.wav");
    WriteWav(wav, complete, 3, 3.2);
    const Bytes expected = ReadFile(complete);
    const Bytes old = {'o', 'l', 'd'};

    std::mt19937 random(12345);
    int finished = 0;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
    for (int round = 0; round < 12; ++round) {
        TempDir out;
        WriteFile(out.File("big.wav"), old);
        std::vector<std::string> args = {program, "-l", "3", "-f", "3.2", "-o", out.Path(), big};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Until its handlers are in place a signal has its default action (a slow
        // sanitizer build takes a while to get there).
        WaitForCaughtSignals(child);
        const int signal = signals[round % 4];
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const Bytes now = ReadFile(out.File("big.wav"));
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            EXPECT_EQ(now, expected) << "round " << round;
            ++finished;
        } else {
            if (signal == SIGKILL)
                EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round;
            else
                EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 128 + signal)
                    << "round " << round;
            EXPECT_TRUE(now == old || now == expected) << "round " << round;
        }
        EXPECT_EQ(ListFolder(out.Path()), std::vector<std::string>{"big.wav"}) << "round " << round;
    }
    std::cout << finished << " of 12 exports finished before the signal\n";
}

TEST_F(FileIoTest, SettingsLinkIsWrittenThrough)
{
    const std::string target = mDir.File("real.INI");
    const std::string link = mDir.File("BrelvoPlayer.INI");
    const std::string text = "[Other]\nKeep=1\n";
    WriteFile(target, Bytes(text.begin(), text.end()));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("real.INI", link.c_str()), 0);
    TIniFile ini(link);
    ini.WriteInteger("Data", "LoopNum", 7);
    EXPECT_TRUE(S_ISLNK(LinkStatus(link).st_mode)) << "the link stays a link";
    EXPECT_EQ(TIniFile(target).ReadInteger("Data", "LoopNum", 0), 7);
    EXPECT_EQ(TIniFile(target).ReadInteger("Other", "Keep", 0), 1);
    EXPECT_EQ(LinkStatus(target).st_mode & 07777, 0600u);
    EXPECT_EQ(ListFolder(mDir.Path()),
              (std::vector<std::string>{"BrelvoPlayer.INI", "real.INI", "real.INI.lock"}));

    // A link chain that never ends is refused.
    const std::string loop = mDir.File("loop.INI");
    ASSERT_EQ(::symlink("loop.INI", loop.c_str()), 0);
    TIniFile looping(loop);
    EXPECT_EQ(looping.ReadInteger("Data", "LoopNum", 2), 2);
    EXPECT_THROW_MSG(looping.WriteInteger("Data", "LoopNum", 3), Exception,
                     loop + " に書き込めません");
}

TEST_F(FileIoTest, SettingsFileThatIsNoRegularFile)
{
    const std::string fifo = mDir.File("fifo.INI");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // Reading a FIFO would wait for a writer for ever.
    TIniFile ini(fifo);
    EXPECT_EQ(ini.ReadInteger("MainForm", "Width", 808), 808);
    EXPECT_EQ(ini.ReadString("Data", "SaveFolder", "/here"), "/here");
    EXPECT_THROW_MSG(ini.WriteInteger("MainForm", "Width", 900), Exception,
                     fifo + " に書き込めません");
    EXPECT_TRUE(S_ISFIFO(LinkStatus(fifo).st_mode));
    TIniFile device("/dev/zero");
    EXPECT_EQ(device.ReadInteger("Data", "LoopNum", 2), 2);
}

// Writers in several processes at once, each its own keys: every key of
// every writer survives (each write is a read-modify-write under the lock).
TEST_F(FileIoTest, WritersAtOnceKeepEachOthersKeys)
{
    const std::string path = mDir.File("BrelvoPlayer.INI");
    constexpr int kWriters = 4;
    constexpr int kKeys = 60;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = ::fork();
        if (child == 0) {
            TIniFile ini(path);
            try {
                for (int key = 0; key < kKeys; ++key) {
                    ini.WriteInteger("W" + std::to_string(writer), "K" + std::to_string(key), key);
                    ini.WriteInteger("Shared", "Last", writer);
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TIniFile ini(path);
    int missing = 0;
    for (int writer = 0; writer < kWriters; ++writer)
        for (int key = 0; key < kKeys; ++key)
            missing +=
                ini.ReadInteger("W" + std::to_string(writer), "K" + std::to_string(key), -1) != key;
    EXPECT_EQ(missing, 0);
    const int last = ini.ReadInteger("Shared", "Last", -1);
    EXPECT_TRUE(last >= 0 && last < kWriters) << last;
}

// A lock kept by another program: taken once it is let go within the wait,
// else given up after the wait (a write then fails with its message), never
// waited for without end.
TEST_F(FileIoTest, LockKeptElsewhereIsWaitedForOnlyAWhile)
{
    const std::string path = mDir.File("BrelvoPlayer.INI");
    const int other = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    {
        const TFileLock lock(path, 100);
        EXPECT_FALSE(lock.Locked());
    }
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::flock(other, LOCK_UN);
    });
    {
        const TFileLock lock(path, 5000);
        EXPECT_TRUE(lock.Locked());
    }
    release.join();
    ::close(other);
}

} // namespace

// A scratch file is made in TMPDIR, or in /tmp when TMPDIR cannot take it,
// and it holds what is written to it.
TEST_F(FileIoTest, ScratchFileWhereTmpdirCannotTakeIt)
{
    const char* kept = std::getenv("TMPDIR");
    const std::string keptValue = kept ? kept : "";
    for (const std::string& folder : {mDir.Path(), mDir.File("gone"), std::string("/proc")}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(::setenv("TMPDIR", folder.c_str(), 1), 0);
        const int fd = OpenScratchFile();
        ASSERT_GE(fd, 0);
        const char text[] = "scratch";
        EXPECT_EQ(::pwrite(fd, text, sizeof text, 0), ssize_t(sizeof text));
        char back[sizeof text] = {};
        EXPECT_EQ(::pread(fd, back, sizeof back, 0), ssize_t(sizeof back));
        EXPECT_STREQ(back, text);
        ::close(fd);
    }
    if (kept)
        ::setenv("TMPDIR", keptValue.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
