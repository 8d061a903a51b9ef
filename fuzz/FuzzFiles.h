#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// A file in memory (memfd) that a fuzz input is written into, reached by a
// path like any file on disk: no disk is touched and nothing is left behind.
class MemFile {
public:
    explicit MemFile(const char* iName)
    {
        mFd = ::memfd_create(iName, MFD_CLOEXEC);
        if (mFd < 0)
            std::abort();
        mPath = "/proc/self/fd/" + std::to_string(mFd);
    }
    ~MemFile() { ::close(mFd); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    const std::string& Path() const { return mPath; }

    void Put(const uint8_t* iData, size_t iSize)
    {
        if (::ftruncate(mFd, 0) != 0)
            std::abort();
        size_t done = 0;
        while (done < iSize) {
            ssize_t written = ::pwrite(mFd, iData + done, iSize - done, off_t(done));
            if (written <= 0)
                std::abort();
            done += size_t(written);
        }
    }

private:
    int mFd = -1;
    std::string mPath;
};

// Stops the run with a message, as a finding. The message goes where the
// sanitizers report, which stays visible when the target's stderr is closed.
[[noreturn]] inline void FuzzFail(const char* iWhat)
{
    __sanitizer_report_error_summary(iWhat);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzFail(__FILE__ ": check failed: " #condition);                                      \
    } while (0)
