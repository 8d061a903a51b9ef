#pragma once
// The one home of a song's PCM, wherever its bytes lie: read whole into
// memory, held in the buffer the chunk walk read anyway, or left in the song's
// file. The render, the view, the finder and playback all read through it.
//
// A source holds the interleaved frames of the song's format record, in WAV
// channel order, Size() bytes in all: frame f starts at byte f × the frame's
// size. Any range can be read, in any order; bytes past the data read as 0.
//
// A new kind of song (a decoded file, a rendered module) plugs in as a
// source: decode into memory and hand the bytes to TMemoryPcm::Owning, or
// derive from TPcmSource and produce any range in ReadData. TWav::Assign
// then makes it a song, with its format record and loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/stat.h>

class TSongFile;

class TPcmSource {
public:
    virtual ~TPcmSource() = default;

    uint64_t Size() const { return mSize; }
    // The bytes [iPos, iPos + iCount); raises WavException "mmioRead failed."
    // when the source no longer holds them.
    void Read(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const;
    // The bytes in memory, or null when they are read from a file.
    virtual const uint8_t* Memory() const { return nullptr; }
    // Whether those bytes stay where they are as long as the source lives (a
    // song's own PCM), so that a sink may take them without a copy.
    virtual bool Lasting() const { return false; }
    // The open file and the position in it of the bytes, for a sink that
    // hands the file's pages to the kernel; false when not read from a file.
    virtual bool InFile(int& /*oFd*/, uint64_t& /*oPos*/) const { return false; }
    // False when the file the bytes come from changed since the song was
    // loaded: an export of it must not stand.
    virtual bool Unchanged() const { return true; }

protected:
    explicit TPcmSource(uint64_t iSize) : mSize(iSize) {}
    // Within the data; false when the bytes could not all be read.
    virtual bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const = 0;

private:
    uint64_t mSize;
};

// Bytes in memory, the caller's or (Owning) the source's own.
class TMemoryPcm : public TPcmSource {
public:
    TMemoryPcm(const uint8_t* iData, uint64_t iSize, bool iLasting = false)
        : TPcmSource(iSize), mData(iData), mLasting(iLasting)
    {
    }
    // iSize bytes at iData, which lie in iBuffer; the source keeps the buffer.
    static std::unique_ptr<TMemoryPcm> Owning(std::unique_ptr<uint8_t[]> iBuffer,
                                              const uint8_t* iData, uint64_t iSize);
    const uint8_t* Memory() const override { return mData; }
    bool Lasting() const override { return mLasting; }

private:
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const override;
    const uint8_t* mData;
    bool mLasting;
};

// The status of a song file as it was loaded, to tell whether it changed since.
class TFileState {
public:
    TFileState(std::shared_ptr<TSongFile> iFile, const struct stat& iStatus)
        : mFile(std::move(iFile)), mStatus(iStatus)
    {
    }
    const std::shared_ptr<TSongFile>& File() const { return mFile; }
    bool Unchanged() const;

private:
    std::shared_ptr<TSongFile> mFile;
    struct stat mStatus;
};

// The PCM of a short song that the chunk walk read anyway (an entry of an
// archive, say), in the walk's buffer: the export reads nothing more. The
// song's file stays open, and a change to it still fails the export.
class THeldPcm : public TMemoryPcm {
public:
    THeldPcm(std::unique_ptr<uint8_t[]> iBuffer, const uint8_t* iData, uint64_t iSize,
             TFileState iFile)
        : TMemoryPcm(iData, iSize, true), mBuffer(std::move(iBuffer)), mFile(std::move(iFile))
    {
    }
    bool Unchanged() const override { return mFile.Unchanged(); }

private:
    std::unique_ptr<uint8_t[]> mBuffer;
    TFileState mFile;
};

// The data chunk of a song's file, read where it lies.
class TFilePcm : public TPcmSource {
public:
    TFilePcm(TFileState iFile, uint64_t iDataStart, uint64_t iSize)
        : TPcmSource(iSize), mFile(std::move(iFile)), mDataStart(iDataStart)
    {
    }
    bool InFile(int& oFd, uint64_t& oPos) const override;
    bool Unchanged() const override { return mFile.Unchanged(); }

private:
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const override;
    TFileState mFile;
    uint64_t mDataStart;
};
