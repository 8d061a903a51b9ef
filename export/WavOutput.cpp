#include "export/WavOutput.h"

#include <algorithm>
#include <cerrno>

#include "riff/WavException.h"
#include "song/TWav.h"

namespace {

// Runs of a song's file shorter than this are read, not mapped: mapping pays
// for long runs only.
constexpr uint64_t kMappedRunBytes = uint64_t(256) << 10;
// Bytes of memory go out as parts a write can take.
constexpr uint64_t kPartBytes = uint64_t(1) << 30;

void Written(bool iDone)
{
    if (!iDone)
        throw WavException(ErrorKind::WriteFailed);
}

} // namespace

void TWavOutput::TSink::Write(const uint8_t* iData, size_t iCount)
{
    Written(mOut.Write(iData, iCount));
}

void TWavOutput::TSink::Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount,
                             uint32_t iTimes)
{
    if (const uint8_t* memory = iSource.Memory()) {
        // A song's own bytes stay put until the file is done: they go out
        // uncopied. Others (a body read for the fade) go out as one run.
        if (!iSource.Lasting()) {
            Written(mOut.WriteRepeated(memory + iPos, iCount, iTimes));
            return;
        }
        for (uint32_t time = 0; time < iTimes; ++time)
            for (uint64_t done = 0; done < iCount;) {
                const size_t part = size_t(std::min(iCount - done, kPartBytes));
                Written(mOut.WriteHeld(memory + iPos + done, part));
                done += part;
            }
        return;
    }
    // Read once however often the bytes are written: from a mapping of the
    // song's file straight to each of their places, or read piece by piece.
    auto read = [&](uint64_t iOffset, uint8_t* oBuffer, size_t iPiece) {
        iSource.Read(iPos + iOffset, oBuffer, iPiece);
    };
    int fd = -1;
    uint64_t filePos = 0;
    // Bytes past the data read as zeros, which no file holds.
    const bool mapped = iCount >= kMappedRunBytes && mAtWork == SongsAtWork::One &&
                        iSource.InFile(fd, filePos) && iPos + iCount <= iSource.Size();
    if (!mOut.WriteRepeated(iCount, iTimes, read, mapped ? fd : -1, filePos + iPos))
        throw WavException(errno == EFAULT ? ErrorKind::ReadFailed : ErrorKind::WriteFailed);
}

uint8_t* TWavOutput::TSink::Place(size_t iWanted, size_t iUnit, size_t& oCount)
{
    // A block that ends just past the file's next write boundary leaves the
    // writer next to nothing to move.
    const size_t toBoundary = mOut.BytesToBoundary();
    oCount = std::min(iWanted, (toBoundary + iUnit - 1) / iUnit * iUnit);
    return mOut.Room(oCount);
}

TWavOutput::TWavOutput(const TWav& iSong, const std::string& iPath, uint64_t iDataBytes,
                       const std::optional<LoopRegion>& iLoop, SongsAtWork iAtWork)
    : mChunks(mFmt, iSong.FmtBytes(mFmt), iLoop), mSink(mOut, iAtWork)
{
    if (mChunks.RiffBytes(iDataBytes) > UINT32_MAX)
        throw WavException(ErrorKind::OutputTooLarge);
    if (iSong.IsSource(iPath) || !mOut.Create(iPath))
        throw WavException(ErrorKind::CantCreateFile, {"wav", iPath});
    mChunks.Begin(mOut, iDataBytes);
}

void TWavOutput::Finish()
{
    if (!mFinished)
        mChunks.End(mOut);
    mFinished = true;
}

void TWavOutput::Commit()
{
    Finish();
    Written(mOut.Commit());
}
