/*
 * Keeps an unnamed scratch file open for the object's lifetime, appending at mSize and reading at
 * any position, neither of which relies on the descriptor's file offset.
 */
#include "song/ScratchFile.h"

#include <unistd.h>

#include "common/FileIo.h"
#include "riff/WavException.h"

TScratchFile::TScratchFile(ErrorKind iCannotCreate, ErrorKind iCannotWrite,
                           std::vector<std::string> iArguments)
    : mFd(OpenScratchFile()), mCannotWrite(iCannotWrite), mArguments(std::move(iArguments))
{
    if (mFd < 0)
        throw WavException(iCannotCreate, mArguments);
}

TScratchFile::~TScratchFile()
{
    ::close(mFd);
}

void TScratchFile::Append(const uint8_t* iData, size_t iCount)
{
    if (!WriteAllAt(mFd, mSize, iData, iCount))
        throw WavException(mCannotWrite, mArguments);
    // Grows only after a complete write, so Size() never counts bytes of a failed Append.
    mSize += iCount;
}

bool TScratchFile::ReadAt(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const
{
    return ReadFullAt(mFd, iPos, oBuffer, iCount) == iCount;
}
