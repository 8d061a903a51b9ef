#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>
#include <utility>

// Whole writes, full reads and replacing a file: every file the program
// writes goes through here, and these are the rules, made in this one place.
//
// - Counts: a write asks for its whole count and anything less is a failure;
//   a read asks for its whole count and returns less only at the end of the
//   file (or on an error). Interrupted calls are repeated.
// - Replacing: a file is never written in place. The new content goes into a
//   new file in the target's folder, which is complete before it is put under
//   the target's name in one step (a link, or a rename over an existing
//   file), so the old file stays byte for byte as it was until then.
// - Sync: before it replaces an existing file the new one is synced to disk,
//   so that a crash or power loss leaves the old file or the new one, never
//   neither. A file under a new name is not synced: nothing old is at stake,
//   and an export would otherwise wait for the disk.
// - Temporary files: the new file is unnamed (O_TMPFILE) until it is linked
//   in, so a program stopped at any moment (signal, SIGKILL, crash) leaves
//   nothing behind. Only where the folder's file system has no unnamed files
//   is it a named temporary ".NAME.XXXXXX" beside the target; that one is
//   removed on every failure, and RemovePendingTemporaries removes it from a
//   signal handler. Replacing an existing name also links the finished file
//   under such a name for the moment of the rename.
// - Symlinks: a symlink at the target is never followed; it is replaced by
//   the new file (TargetLink::Replace, every output). The settings file is the
//   one exception (TargetLink::Follow): a link there is the user's choice, its
//   final target is replaced and the link stays.
// - What may be replaced: nothing, or a regular file that the user may write.
//   A folder, device, FIFO or socket is refused, and so is a read-only file,
//   as creating it would be. So is a name longer than the folder's file
//   system takes, before anything is written.
// - Mode: a replaced file keeps its permission bits (and its owner and group
//   where the user may set them); a new file gets 0666 less the umask.
//
// Concurrent writers of one target do not corrupt it: the last rename wins.
// Callers that need read-modify-write under a lock take it with TFileLock.

// Writes all iCount bytes at the file's position.
bool WriteAll(int iFd, const void* iData, size_t iCount);
// Writes all iCount bytes at iPos.
bool WriteAllAt(int iFd, uint64_t iPos, const void* iData, size_t iCount);
// The same for the iCount parts of iParts in a row (which it may change).
bool WriteAllAt(int iFd, uint64_t iPos, struct iovec* iParts, size_t iCount);
// Reads up to iCount bytes at iPos; fewer only at the end of the file or on an error.
size_t ReadFullAt(int iFd, uint64_t iPos, void* oBuffer, size_t iCount);
// The whole file into oText (empty when there is none); false when it exists
// but cannot be read or is not a regular file (a FIFO must not block the
// program, a device not be read).
bool ReadWholeFile(const std::string& iFileName, std::string& oText);

enum class TargetLink {
    Replace, // a symlink at the target is replaced itself
    Follow,  // a symlink at the target is followed; its final target is replaced
};

// Why a target cannot be replaced; None when it can.
enum class ReplaceRefusal {
    None,
    NoFolder,     // the folder is missing, not a folder or cannot be searched
    NotWritable,  // the folder or the existing file may not be written
    NotRegular,   // a folder, device, FIFO or socket stands at the target
    NameTooLong,  // longer than the file system's names, or the path than PATH_MAX
    TooManyLinks, // a settings link that does not end
};

// Checks the rules above without writing anything.
ReplaceRefusal CheckReplace(const std::string& iPath, TargetLink iLink);

// A new file that replaces iPath when committed; see the rules above.
class TFileReplacement {
public:
    TFileReplacement() = default;
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Checks the target and opens the new file; false when either fails.
    bool Create(const std::string& iPath, TargetLink iLink);
    bool Write(const void* iData, size_t iCount);
    bool WriteAt(uint64_t iPos, const void* iData, size_t iCount);
    bool WriteAt(uint64_t iPos, struct iovec* iParts, size_t iCount);
    // Syncs, closes and links the file in under the target's name.
    bool Commit();
    // Closes and removes what was written; the target stays as it was.
    void Abandon();

    // The target as resolved (the link's final target when following one).
    const std::string& Target() const { return mTarget; }
    // Set when the file system lacked unnamed files (tests, diagnostics).
    bool UsedNamedTemporary() const { return mNamed; }

private:
    bool OpenUnnamed(bool& oTryNamed);
    bool OpenNamed();
    bool LinkIn();

    int mFd = -1;
    int mFolderFd = -1;
    std::string mTarget;
    std::string mName;      // the target's name within its folder
    std::string mTemporary; // the named temporary while there is one
    bool mNamed = false;
    int mPendingSlot = -1; // of the named temporary in the signal-safe table
    bool mHadFile = false; // a file stood at the target when the new one was opened
};

// A range of an open file mapped for reading, to be handed to the kernel
// (a write from it) so that its bytes are copied once, page cache to page
// cache. Never read it directly: a file cut meanwhile would raise SIGBUS
// there, where a write reports EFAULT instead.
class TFileWindow {
public:
    TFileWindow() = default;
    ~TFileWindow();
    TFileWindow(const TFileWindow&) = delete;
    TFileWindow& operator=(const TFileWindow&) = delete;

    // Maps iCount bytes of iFd from iPos; false when the file cannot be mapped.
    bool Map(int iFd, uint64_t iPos, size_t iCount);
    const void* Data() const { return mData; }

private:
    void Unmap();
    void* mMapping = nullptr;
    size_t mMappingBytes = 0;
    const void* mData = nullptr;
};

// A new unnamed file for scratch data, open for reading and writing, in the
// folder TMPDIR names, or in /tmp when TMPDIR is unset or cannot take it; it
// goes when its descriptor is closed. -1 when none can be made.
int OpenScratchFile();

// Removes the named temporaries still in progress, and has the process make
// no more. Async-signal-safe: for a handler of SIGINT, SIGTERM or SIGHUP that
// then ends the program.
void RemovePendingTemporaries() noexcept;
// Forces the named fallback in this process, as on a file system without
// unnamed files (tests).
void ForceNamedTemporaries(bool iForce);

// An exclusive flock on a lock file "<path>.lock" beside a file (created when
// missing and left in place), held for the object's life. Writers that read,
// change and write a shared file take it around the whole step. A lock that
// another process keeps for longer than iWaitMs is not taken (Locked() is
// false): a writer holds it for milliseconds, and a stuck one must not hang
// the program.
class TFileLock {
public:
    explicit TFileLock(const std::string& iPath, int iWaitMs = 5000);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Locked() const { return mFd >= 0; }

private:
    int mFd = -1;
};

// The final target of a chain of symlinks (iPath itself when it is none, or
// the first missing one); false for a chain that does not end.
bool FollowLinks(const std::string& iPath, std::string& oTarget);

// A set of existing files by identity (device and inode), so that a hard
// link or another spelling of a path is the same file: the sources of an
// export, none of which its outputs may replace.
class TFileSet {
public:
    // Adds the file at iPath, following links; a missing file adds nothing.
    void Add(const std::string& iPath);
    // Whether iPath (following links) is one of the files.
    bool Holds(const std::string& iPath) const;

private:
    std::set<std::pair<dev_t, ino_t>> mFiles;
};
