#pragma once
// An Ogg file read by libvorbisfile or opusfile through callbacks over the
// file's descriptor, once its pages passed the checks of OggPages.h.
#include <cstdint>
#include <string>
#include <vector>

struct TOggSource {
    int mFd = -1;
    uint64_t mSize = 0;
    uint64_t mPos = 0;
    bool mWalked = false; // the whole file's pages walked
    // The libraries ask for a few KiB at a time: the file is read in blocks.
    std::vector<uint8_t> mBlock;
    uint64_t mBlockPos = 0;

    size_t Read(void* oData, size_t iCount);
    // As fseek: 0 on success.
    int Seek(int64_t iOffset, int iWhence);
    // Why the file cannot be handed to a library before its first iPackets
    // packets (the headers and the first audio packet, whose page sets where
    // the stream starts) are read, or empty.
    std::string OpenProblem(uint32_t iPackets) const;
    // Why the rest of the file cannot be decoded, or empty; walks it once.
    std::string DecodeProblem();
};
