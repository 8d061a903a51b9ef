#include "song/ScratchFile.h"

#include <unistd.h>

#include "common/FileIo.h"
#include "riff/WavException.h"

TScratchFile::TScratchFile(const std::string& iCannotCreate, std::string iCannotWrite)
    : mFd(OpenScratchFile()), mCannotWrite(std::move(iCannotWrite))
{
    if (mFd < 0)
        throw WavException(iCannotCreate);
}

TScratchFile::~TScratchFile()
{
    ::close(mFd);
}

void TScratchFile::Append(const uint8_t* iData, size_t iCount)
{
    if (!WriteAllAt(mFd, mSize, iData, iCount))
        throw WavException(mCannotWrite);
    mSize += iCount;
}

bool TScratchFile::ReadAt(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const
{
    return ReadFullAt(mFd, iPos, oBuffer, iCount) == iCount;
}
