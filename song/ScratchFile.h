#pragma once
// PCM the program makes (a rendered module, a coded song read out of order),
// written once into an unnamed scratch file (in TMPDIR, else /tmp) and read
// back where it lies, so that memory need not hold it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Exception.h"

class TScratchFile {
public:
    // Raises WavException iCannotCreate when no scratch file can be made;
    // Append raises iCannotWrite; both with iArguments.
    TScratchFile(ErrorKind iCannotCreate, ErrorKind iCannotWrite,
                 std::vector<std::string> iArguments = {});
    ~TScratchFile();
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    // Writes iCount bytes after those written before.
    void Append(const uint8_t* iData, size_t iCount);
    uint64_t Size() const { return mSize; }
    // False when not all iCount bytes at iPos could be read.
    bool ReadAt(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const;
    int Descriptor() const { return mFd; }

private:
    int mFd;
    uint64_t mSize = 0;
    ErrorKind mCannotWrite;
    std::vector<std::string> mArguments;
};
