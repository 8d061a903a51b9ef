/*
 * Builds WAV files as byte vectors for tests, takes them apart again and moves them to and from
 * disk. The Put functions and Append grow a vector at its end, Chunk wraps such data with an
 * identifier and size, and Riff wraps the finished chunks in the same way. Song runs this whole
 * path for a common file, and ChunksOf walks the result back into its parts. Pattern and Sine80Pcm
 * supply sample data that is the same for the same arguments.
 */
#include "support/TestFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X in place, so the pattern must
    // be writable and holds the real path only after the call.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brelvo-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

void WriteFile(const std::string& iPath, const Bytes& iBytes)
{
    std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(iBytes.data()), std::streamsize(iBytes.size()));
    // One check covers a failed open too, since writing to an unopened stream sets its failure
    // state.
    if (!out)
        throw std::runtime_error("cannot write " + iPath);
}

Bytes ReadFile(const std::string& iPath)
{
    std::ifstream in(iPath, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + iPath);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& iPath)
{
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link counts as existing, as does a
    // folder.
    return ::lstat(iPath.c_str(), &status) == 0;
}

std::vector<std::string> ListFolder(const std::string& iPath)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(iPath))
        names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

void PutLe16(Bytes& ioBytes, uint16_t iValue)
{
    ioBytes.push_back(uint8_t(iValue));
    ioBytes.push_back(uint8_t(iValue >> 8));
}

void PutLe32(Bytes& ioBytes, uint32_t iValue)
{
    for (int shift = 0; shift < 32; shift += 8)
        ioBytes.push_back(uint8_t(iValue >> shift));
}

void PutText(Bytes& ioBytes, const std::string& iText)
{
    ioBytes.insert(ioBytes.end(), iText.begin(), iText.end());
}

void Append(Bytes& ioBytes, const Bytes& iMore)
{
    ioBytes.insert(ioBytes.end(), iMore.begin(), iMore.end());
}

// iSize is written as given, even when it disagrees with the data, and no pad byte is added.
Bytes ChunkWithSize(const std::string& iId, uint32_t iSize, const Bytes& iData)
{
    Bytes out;
    PutText(out, iId);
    PutLe32(out, iSize);
    Append(out, iData);
    return out;
}

Bytes Chunk(const std::string& iId, const Bytes& iData)
{
    Bytes out = ChunkWithSize(iId, uint32_t(iData.size()), iData);
    // The pad byte is not counted in the size field: 3 bytes of data give size 3 and 12 bytes in
    // all.
    if (iData.size() & 1)
        out.push_back(0);
    return out;
}

Bytes FmtData(uint16_t iChannels, uint32_t iRate, uint16_t iBits, uint16_t iFormatTag)
{
    Bytes out;
    // Bits round up to whole bytes, so 2 channels of 12 bits take 4 bytes a frame.
    uint16_t blockAlign = uint16_t(iChannels * ((iBits + 7) / 8));
    PutLe16(out, iFormatTag);
    PutLe16(out, iChannels);
    PutLe32(out, iRate);
    PutLe32(out, iRate * blockAlign);
    PutLe16(out, blockAlign);
    PutLe16(out, iBits);
    return out;
}

Bytes SmplData(const std::vector<std::pair<uint32_t, uint32_t>>& iLoops)
{
    Bytes out;
    // The fixed part is 36 bytes and each loop adds 24, so the first loop's bounds lie at offsets
    // 44 and 48.
    for (int i = 0; i < 7; ++i)
        PutLe32(out, 0);
    PutLe32(out, uint32_t(iLoops.size()));
    PutLe32(out, 0);
    for (size_t i = 0; i < iLoops.size(); ++i) {
        PutLe32(out, uint32_t(i));
        PutLe32(out, 0);
        PutLe32(out, iLoops[i].first);
        PutLe32(out, iLoops[i].second);
        PutLe32(out, 0);
        PutLe32(out, 0);
    }
    return out;
}

Bytes Riff(const std::vector<Bytes>& iChunks)
{
    Bytes body;
    PutText(body, "WAVE");
    for (const Bytes& chunk : iChunks)
        Append(body, chunk);
    return Chunk("RIFF", body);
}

std::vector<std::pair<std::string, Bytes>> ChunksOf(const Bytes& iRiff)
{
    std::vector<std::pair<std::string, Bytes>> chunks;
    if (iRiff.size() < 12 || std::string(iRiff.begin(), iRiff.begin() + 4) != "RIFF" ||
        std::string(iRiff.begin() + 8, iRiff.begin() + 12) != "WAVE")
        return chunks;
    size_t pos = 12;
    while (pos + 8 <= iRiff.size()) {
        const uint32_t size = uint32_t(iRiff[pos + 4]) | uint32_t(iRiff[pos + 5]) << 8 |
                              uint32_t(iRiff[pos + 6]) << 16 | uint32_t(iRiff[pos + 7]) << 24;
        // A size field that runs past the end yields only the bytes present, and the step below
        // then ends the walk.
        const size_t end = std::min(iRiff.size(), pos + 8 + size_t(size));
        chunks.emplace_back(std::string(iRiff.begin() + long(pos), iRiff.begin() + long(pos + 4)),
                            Bytes(iRiff.begin() + long(pos + 8), iRiff.begin() + long(end)));
        pos += 8 + size_t(size) + (size & 1);
    }
    return chunks;
}

Bytes ChunkOf(const Bytes& iRiff, const std::string& iId)
{
    for (auto& [id, data] : ChunksOf(iRiff))
        if (id == iId)
            return data;
    // A missing chunk and one without data look the same to the caller.
    return {};
}

Bytes Song(uint16_t iChannels, uint32_t iRate, uint16_t iBits, const Bytes& iPcm,
           const std::vector<std::pair<uint32_t, uint32_t>>& iLoops)
{
    std::vector<Bytes> chunks{Chunk("fmt ", FmtData(iChannels, iRate, iBits)), Chunk("data", iPcm)};
    if (!iLoops.empty())
        chunks.push_back(Chunk("smpl", SmplData(iLoops)));
    return Riff(chunks);
}

Bytes Pattern(size_t iCount, uint32_t iSeed)
{
    Bytes out(iCount);
    uint32_t state = iSeed * 2654435761u + 1;
    for (auto& byte : out) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte comes from bits
        // 16 to 23.
        byte = uint8_t(state >> 16);
    }
    return out;
}

Bytes ExtensibleFmtData(uint16_t iChannels, uint32_t iRate, uint16_t iBits, uint16_t iSubTag,
                        uint16_t iValidBits, uint32_t iChannelMask)
{
    Bytes out = FmtData(iChannels, iRate, iBits, 0xFFFE);
    // The 22 counts the bytes after this field: 2 + 4 + 2 + 14. With the 16 before it and its own
    // 2 that makes 40.
    PutLe16(out, 22);
    PutLe16(out, iValidBits);
    PutLe32(out, iChannelMask);
    PutLe16(out, iSubTag);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), tail, tail + 14);
    return out;
}

Bytes Sine80Pcm(uint32_t iFrames)
{
    return Pcm16(iFrames, 1, [](uint32_t f, int) {
        // Frame 20 gives 10000, frame 60 gives -10000, and rounding makes frame 40 exactly 0.
        return int(std::lround(10000 * std::sin(2 * M_PI * f / 80)));
    });
}
