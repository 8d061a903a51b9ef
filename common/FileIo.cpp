#include "common/FileIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <string_view>
#include <utility>

namespace {

// Named temporaries in progress, for RemovePendingTemporaries. A slot is
// filled (name first, then the folder) before the file exists under its name
// and emptied once the name is gone (renamed or removed), so a handler sees
// only whole slots and misses no file.
struct PendingSlot {
    std::atomic<int> mFolderFd{-1};
    std::atomic<bool> mTaken{false};
    // While its file is being created under the name.
    std::atomic<bool> mCreating{false};
    char mName[NAME_MAX + 1] = {};
};
// One for each file an export writes at once (the exporter's -j takes up to
// 1024), and a few more.
constexpr int kPendingSlots = 1024 + 16;
PendingSlot sPending[kPendingSlots];

std::atomic<bool> sForceNamed{false};

// Set by RemovePendingTemporaries: no named temporary is created after it.
std::atomic<bool> sStopping{false};
// The slot whose file this thread is creating, for a handler run on it.
thread_local int tCreatingSlot = -1;

int TakeSlot(int iFolderFd, const std::string& iName)
{
    if (iName.size() > NAME_MAX)
        return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        bool expected = false;
        if (!sPending[i].mTaken.compare_exchange_strong(expected, true))
            continue;
        std::memcpy(sPending[i].mName, iName.c_str(), iName.size() + 1);
        sPending[i].mFolderFd.store(iFolderFd, std::memory_order_release);
        return i;
    }
    // More writers at once than slots: the temporary is still removed on
    // every way out but a signal's.
    return -1;
}

// iCreate() makes the file of a filled slot, unless the program is stopping.
// Either a stopping handler waits for the file and removes it, or the file
// is never made: each side marks itself before it looks at the other.
template <typename tCreate> bool CreateInSlot(int iSlot, const tCreate& iCreate)
{
    if (iSlot < 0)
        return iCreate();
    PendingSlot& slot = sPending[iSlot];
    tCreatingSlot = iSlot;
    slot.mCreating.store(true);
    bool made = false;
    if (sStopping.load())
        errno = EINTR;
    else
        made = iCreate();
    slot.mCreating.store(false);
    tCreatingSlot = -1;
    return made;
}

void ReleaseSlot(int& ioSlot)
{
    if (ioSlot < 0)
        return;
    sPending[ioSlot].mFolderFd.store(-1, std::memory_order_release);
    sPending[ioSlot].mTaken.store(false);
    ioSlot = -1;
}

// ".NAME.XXXXXX" beside the target, within the file system's name length.
std::string TemporaryName(const std::string& iName, size_t iNameMax)
{
    // One generator per thread: songs are written side by side.
    static thread_local std::mt19937_64 sRandom{std::random_device{}() ^ uint64_t(::getpid())
                                                                             << 32};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i)
        suffix += kChars[sRandom() % (sizeof kChars - 1)];
    std::string base = iName;
    const size_t room = iNameMax > suffix.size() + 1 ? iNameMax - suffix.size() - 1 : 0;
    if (base.size() > room)
        base.resize(room);
    return "." + base + suffix;
}

void SplitTarget(const std::string& iPath, std::string& oFolder, std::string& oName)
{
    const size_t slash = iPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    oFolder = slash == std::string::npos ? std::string(".")
              : slash == 0               ? std::string("/")
                                         : iPath.substr(0, slash);
    oName = iPath.substr(nameStart);
}

size_t NameMax(int iFolderFd)
{
    struct statvfs info {};
    if (::fstatvfs(iFolderFd, &info) == 0 && info.f_namemax > 0)
        return size_t(info.f_namemax);
    return NAME_MAX;
}

// What stands at the target, and whether it may be replaced.
struct TargetState {
    ReplaceRefusal mRefusal = ReplaceRefusal::None;
    bool mExists = false;
    bool mIsRegular = false;
    struct stat mStat {};
};

// What the folder allows is asked only with iAskFolder: a replacement's
// own open of its new file asks the same.
TargetState InspectTarget(int iFolderFd, const std::string& iTarget, const std::string& iName,
                          bool iAskFolder)
{
    TargetState state;
    if (iName.empty() || iName == "." || iName == "..") {
        state.mRefusal = ReplaceRefusal::NotRegular;
        return state;
    }
    // Every file system takes names of _POSIX_NAME_MAX (14) bytes: a short
    // name needs no question to the folder's.
    if (iTarget.size() >= PATH_MAX ||
        (iName.size() > _POSIX_NAME_MAX && iName.size() > NameMax(iFolderFd))) {
        state.mRefusal = ReplaceRefusal::NameTooLong;
        return state;
    }
    if (::fstatat(iFolderFd, iName.c_str(), &state.mStat, AT_SYMLINK_NOFOLLOW) == 0) {
        state.mExists = true;
        state.mIsRegular = S_ISREG(state.mStat.st_mode);
        if (!state.mIsRegular && !S_ISLNK(state.mStat.st_mode)) {
            state.mRefusal = ReplaceRefusal::NotRegular;
            return state;
        }
        if (state.mIsRegular && ::faccessat(iFolderFd, iName.c_str(), W_OK, AT_EACCESS) != 0) {
            state.mRefusal = ReplaceRefusal::NotWritable;
            return state;
        }
    } else if (errno == ENAMETOOLONG) {
        state.mRefusal = ReplaceRefusal::NameTooLong;
        return state;
    } else if (errno != ENOENT) {
        state.mRefusal = ReplaceRefusal::NoFolder;
        return state;
    }
    if (iAskFolder && ::faccessat(iFolderFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        state.mRefusal = ReplaceRefusal::NotWritable;
    return state;
}

int OpenFolder(const std::string& iFolder)
{
    return ::open(iFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Links an open unnamed file under iName in the folder.
bool LinkUnnamed(int iFd, int iFolderFd, const std::string& iName)
{
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", iFd);
    if (::linkat(AT_FDCWD, procPath, iFolderFd, iName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // No /proc: AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH.
    return ::linkat(iFd, "", iFolderFd, iName.c_str(), AT_EMPTY_PATH) == 0;
}

} // namespace

bool WriteAll(int iFd, const void* iData, size_t iCount)
{
    const char* data = static_cast<const char*>(iData);
    while (iCount > 0) {
        ssize_t written = ::write(iFd, data, iCount);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        iCount -= size_t(written);
    }
    return true;
}

bool WriteAllAt(int iFd, uint64_t iPos, const void* iData, size_t iCount)
{
    const char* data = static_cast<const char*>(iData);
    while (iCount > 0) {
        if (iPos > uint64_t(INT64_MAX))
            return false;
        ssize_t written = ::pwrite(iFd, data, iCount, off_t(iPos));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        iPos += uint64_t(written);
        iCount -= size_t(written);
    }
    return true;
}

bool WriteAllAt(int iFd, uint64_t iPos, struct iovec* iParts, size_t iCount)
{
    while (iCount > 0) {
        if (iPos > uint64_t(INT64_MAX))
            return false;
        const int parts = int(std::min<size_t>(iCount, IOV_MAX));
        ssize_t written = ::pwritev(iFd, iParts, parts, off_t(iPos));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        iPos += uint64_t(written);
        // Past the parts written whole, and into the one written in part.
        for (auto left = size_t(written); left > 0;) {
            const size_t taken = std::min(left, iParts->iov_len);
            iParts->iov_base = static_cast<char*>(iParts->iov_base) + taken;
            iParts->iov_len -= taken;
            left -= taken;
            if (iParts->iov_len == 0) {
                ++iParts;
                --iCount;
            }
        }
        while (iCount > 0 && iParts->iov_len == 0) {
            ++iParts;
            --iCount;
        }
    }
    return true;
}

size_t ReadFullAt(int iFd, uint64_t iPos, void* oBuffer, size_t iCount)
{
    size_t done = 0;
    char* buffer = static_cast<char*>(oBuffer);
    while (done < iCount) {
        if (iPos + done > uint64_t(INT64_MAX))
            break;
        ssize_t got = ::pread(iFd, buffer + done, iCount - done, off_t(iPos + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

bool FollowLinks(const std::string& iPath, std::string& oTarget)
{
    std::string path = iPath;
    // As many as the kernel follows (MAXSYMLINKS).
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            oTarget = path;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || size_t(length) >= link.size()) {
            oTarget = path;
            return true;
        }
        link.resize(size_t(length));
        if (!link.empty() && link[0] != '/') {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos)
                link = path.substr(0, slash + 1) + link;
        }
        path = link;
    }
    return false;
}

ReplaceRefusal CheckReplace(const std::string& iPath, TargetLink iLink)
{
    std::string target = iPath;
    if (iLink == TargetLink::Follow && !FollowLinks(iPath, target))
        return ReplaceRefusal::TooManyLinks;
    std::string folder, name;
    SplitTarget(target, folder, name);
    const int folderFd = OpenFolder(folder);
    if (folderFd < 0)
        return errno == ENAMETOOLONG ? ReplaceRefusal::NameTooLong : ReplaceRefusal::NoFolder;
    const ReplaceRefusal refusal = InspectTarget(folderFd, target, name, true).mRefusal;
    ::close(folderFd);
    return refusal;
}

TFileReplacement::~TFileReplacement()
{
    Abandon();
}

bool TFileReplacement::Create(const std::string& iPath, TargetLink iLink)
{
    Abandon();
    mTarget = iPath;
    if (iLink == TargetLink::Follow && !FollowLinks(iPath, mTarget))
        return false;
    std::string folder;
    SplitTarget(mTarget, folder, mName);
    mFolderFd = OpenFolder(folder);
    if (mFolderFd < 0)
        return false;
    const TargetState state = InspectTarget(mFolderFd, mTarget, mName, false);
    if (state.mRefusal != ReplaceRefusal::None) {
        Abandon();
        return false;
    }
    mHadFile = state.mExists;
    bool named = sForceNamed;
    const bool opened = (!named && OpenUnnamed(named)) || (named && OpenNamed());
    if (!opened) {
        Abandon();
        return false;
    }
    if (state.mIsRegular) {
        // Owner first: a change of owner clears the set-id bits.
        if (state.mStat.st_uid != ::geteuid() || state.mStat.st_gid != ::getegid())
            (void)::fchown(mFd, state.mStat.st_uid, state.mStat.st_gid);
        if (::fchmod(mFd, state.mStat.st_mode & 07777) != 0) {
            Abandon();
            return false;
        }
    }
    return true;
}

bool TFileReplacement::OpenUnnamed(bool& oTryNamed)
{
    mFd = ::openat(mFolderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (mFd >= 0)
        return true;
    // Only a file system without unnamed files falls back to a named one;
    // any other failure (no room, no permission) would fail there too.
    oTryNamed = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return false;
}

bool TFileReplacement::OpenNamed()
{
    const size_t nameMax = NameMax(mFolderFd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = TemporaryName(mName, nameMax);
        mPendingSlot = TakeSlot(mFolderFd, temporary);
        CreateInSlot(mPendingSlot, [&] {
            mFd = ::openat(mFolderFd, temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            return mFd >= 0;
        });
        if (mFd >= 0) {
            mNamed = true;
            mTemporary = temporary;
            return true;
        }
        ReleaseSlot(mPendingSlot);
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool TFileReplacement::Write(const void* iData, size_t iCount)
{
    return mFd >= 0 && WriteAll(mFd, iData, iCount);
}

TFileWindow::~TFileWindow()
{
    Unmap();
}

void TFileWindow::Unmap()
{
    if (mMapping)
        ::munmap(mMapping, mMappingBytes);
    mMapping = nullptr;
    mData = nullptr;
}

bool TFileWindow::Map(int iFd, uint64_t iPos, size_t iCount)
{
    Unmap();
    static const uint64_t kPage = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t start = iPos - iPos % kPage;
    if (iCount == 0 || start > uint64_t(INT64_MAX))
        return false;
    const size_t bytes = size_t(iPos - start) + iCount;
    // Populated at once: cheaper than a fault per few pages as the kernel reads them.
    void* mapping = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, iFd, off_t(start));
    if (mapping == MAP_FAILED)
        return false;
    mMapping = mapping;
    mMappingBytes = bytes;
    mData = static_cast<const char*>(mapping) + (iPos - start);
    return true;
}

bool TFileReplacement::WriteAt(uint64_t iPos, const void* iData, size_t iCount)
{
    return mFd >= 0 && WriteAllAt(mFd, iPos, iData, iCount);
}

bool TFileReplacement::WriteAt(uint64_t iPos, struct iovec* iParts, size_t iCount)
{
    return mFd >= 0 && WriteAllAt(mFd, iPos, iParts, iCount);
}

bool TFileReplacement::LinkIn()
{
    if (mNamed) {
        const int fd = std::exchange(mFd, -1);
        if (::close(fd) != 0)
            return false;
        return ::renameat(mFolderFd, mTemporary.c_str(), mFolderFd, mName.c_str()) == 0;
    }
    if (!mHadFile && LinkUnnamed(mFd, mFolderFd, mName))
        return true;
    if (!mHadFile && errno != EEXIST)
        return false;
    // A name cannot be linked over another: link the file beside the target
    // for the moment of the rename, which replaces the target in one step.
    const size_t nameMax = NameMax(mFolderFd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = TemporaryName(mName, nameMax);
        mPendingSlot = TakeSlot(mFolderFd, temporary);
        if (!CreateInSlot(mPendingSlot, [&] { return LinkUnnamed(mFd, mFolderFd, temporary); })) {
            ReleaseSlot(mPendingSlot);
            if (errno == EEXIST)
                continue;
            return false;
        }
        mTemporary = temporary;
        mNamed = true; // Abandon removes it should the rename fail
        return ::renameat(mFolderFd, temporary.c_str(), mFolderFd, mName.c_str()) == 0;
    }
    return false;
}

bool TFileReplacement::Commit()
{
    if (mFd < 0)
        return false;
    // On disk before it replaces a file: a power loss then leaves the old
    // file or the new one. A new name has nothing to lose, and syncing every
    // export would make it wait for the disk (three times slower here).
    bool ok = (!mHadFile || ::fsync(mFd) == 0) && LinkIn();
    if (ok) {
        ReleaseSlot(mPendingSlot);
        mTemporary.clear();
        mNamed = false;
        if (mFd >= 0)
            ::close(std::exchange(mFd, -1));
    }
    Abandon();
    return ok;
}

void TFileReplacement::Abandon()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    if (!mTemporary.empty() && mFolderFd >= 0) {
        // Gone before its slot is emptied: a signal in between finds a name
        // already removed, never a file left behind.
        ::unlinkat(mFolderFd, mTemporary.c_str(), 0);
        ReleaseSlot(mPendingSlot);
    }
    ReleaseSlot(mPendingSlot);
    mTemporary.clear();
    mNamed = false;
    if (mFolderFd >= 0)
        ::close(mFolderFd);
    mFolderFd = -1;
    mHadFile = false;
}

void RemovePendingTemporaries() noexcept
{
    sStopping.store(true);
    for (int i = 0; i < kPendingSlots; ++i) {
        PendingSlot& slot = sPending[i];
        // A file another thread is creating is waited for (a call's while,
        // at most a second); one this thread was creating when the signal
        // came exists whole or not at all.
        const timespec pause = {0, 100000};
        for (int wait = 0; wait < 10000 && tCreatingSlot != i && slot.mCreating.load(); ++wait)
            ::nanosleep(&pause, nullptr);
        const int folderFd = slot.mFolderFd.load(std::memory_order_acquire);
        if (folderFd >= 0)
            ::unlinkat(folderFd, slot.mName, 0);
    }
}

void ForceNamedTemporaries(bool iForce)
{
    sForceNamed = iForce;
}

TFileLock::TFileLock(const std::string& iPath, int iWaitMs)
{
    const std::string path = iPath + ".lock";
    // O_NOFOLLOW: a link planted at the lock's name must not make us create
    // a file elsewhere; O_NONBLOCK: a FIFO there must not block the open.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    mFd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0666);
    if (mFd < 0)
        mFd = ::open(path.c_str(), O_RDONLY | flags);
    if (mFd < 0)
        return;
    struct stat info {};
    if (::fstat(mFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(std::exchange(mFd, -1));
        return;
    }
    constexpr int kPollMs = 5;
    for (int waited = 0; ::flock(mFd, LOCK_EX | LOCK_NB) != 0;) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= iWaitMs) {
            ::close(std::exchange(mFd, -1));
            return;
        }
        ::usleep(kPollMs * 1000);
        waited += kPollMs;
    }
}

TFileLock::~TFileLock()
{
    if (mFd >= 0)
        ::close(mFd);
}

void TFileSet::Add(const std::string& iPath)
{
    struct stat info {};
    if (::stat(iPath.c_str(), &info) == 0)
        mFiles.emplace(info.st_dev, info.st_ino);
}

bool TFileSet::Holds(const std::string& iPath) const
{
    struct stat info {};
    return ::stat(iPath.c_str(), &info) == 0 && mFiles.count({info.st_dev, info.st_ino}) != 0;
}

namespace {

int OpenScratchFileIn(std::string iFolder)
{
    int fd = ::open(iFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    iFolder += "/.brelvo-scratch.XXXXXX";
    fd = ::mkostemp(iFolder.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(iFolder.c_str());
    return fd;
}

} // namespace

int OpenScratchFile()
{
    // A TMPDIR that cannot take the file (gone, read-only) does not fail the song.
    const char* folder = std::getenv("TMPDIR");
    if (folder && *folder && std::string_view(folder) != "/tmp") {
        const int fd = OpenScratchFileIn(folder);
        if (fd >= 0)
            return fd;
    }
    return OpenScratchFileIn("/tmp");
}

bool ReadWholeFile(const std::string& iFileName, std::string& oText)
{
    oText.clear();
    const int file = ::open(iFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return errno == ENOENT;
    struct stat info {};
    bool ok = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        oText.resize(size_t(info.st_size));
        oText.resize(ReadFullAt(file, 0, oText.data(), oText.size()));
    }
    ::close(file);
    return ok;
}
