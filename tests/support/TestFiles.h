#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& iName) const { return mPath + "/" + iName; }

private:
    std::string mPath;
};

void WriteFile(const std::string& iPath, const Bytes& iBytes);
Bytes ReadFile(const std::string& iPath);
bool FileExists(const std::string& iPath);
// Names of the entries of a folder, sorted.
std::vector<std::string> ListFolder(const std::string& iPath);

void PutLe16(Bytes& ioBytes, uint16_t iValue);
void PutLe32(Bytes& ioBytes, uint32_t iValue);
void PutText(Bytes& ioBytes, const std::string& iText);
void Append(Bytes& ioBytes, const Bytes& iMore);

// One chunk: identifier, size field (the data's length unless given), data,
// and a pad byte when the size is odd (unless told not to).
Bytes Chunk(const std::string& iId, const Bytes& iData);
Bytes ChunkWithSize(const std::string& iId, uint32_t iSize, const Bytes& iData);

Bytes FmtData(uint16_t iChannels, uint32_t iRate, uint16_t iBits, uint16_t iFormatTag = 1);
// The data of a 40-byte extensible fmt chunk (cbSize 22) whose sub-format
// GUID carries iSubTag.
Bytes ExtensibleFmtData(uint16_t iChannels, uint32_t iRate, uint16_t iBits, uint16_t iSubTag,
                        uint16_t iValidBits, uint32_t iChannelMask);
// A smpl chunk's data with one loop record per (start, end) pair.
Bytes SmplData(const std::vector<std::pair<uint32_t, uint32_t>>& iLoops);
// A RIFF WAVE stream holding the given chunks.
Bytes Riff(const std::vector<Bytes>& iChunks);
// The chunks of a RIFF WAVE file as written: identifier and data, in order.
// Empty when the file is no RIFF WAVE.
std::vector<std::pair<std::string, Bytes>> ChunksOf(const Bytes& iRiff);
// The data of the first chunk iId of a RIFF WAVE file; empty when it has none.
Bytes ChunkOf(const Bytes& iRiff, const std::string& iId);
// A common song: fmt, data, and a smpl chunk when iLoops is not empty.
Bytes Song(uint16_t iChannels, uint32_t iRate, uint16_t iBits, const Bytes& iPcm,
           const std::vector<std::pair<uint32_t, uint32_t>>& iLoops = {});
// Deterministic PCM bytes.
Bytes Pattern(size_t iCount, uint32_t iSeed = 1);

// 16-bit PCM with channel c of frame f at iLevel(f, c).
template <typename Level> Bytes Pcm16(uint32_t iFrames, int iChannels, Level iLevel)
{
    Bytes pcm;
    for (uint32_t f = 0; f < iFrames; ++f)
        for (int c = 0; c < iChannels; ++c)
            PutLe16(pcm, uint16_t(int16_t(iLevel(f, c))));
    return pcm;
}

// Mono 16-bit PCM of a sine of 80 frames at level 10000: a loop of it is
// smooth exactly when its body is a whole number of periods, and its zero
// crossings fall on every 40th frame.
Bytes Sine80Pcm(uint32_t iFrames);
