#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/Exception.h"

// Every failure of the archive reader.
class OvkException : public Exception {
public:
    using Exception::Exception;
};

// Reader of the game's archives: a table of 3-byte pointers, and a page
// header in front of each entry's data. Entry data is never read here.
class TOvk {
public:
    TOvk() = default;
    ~TOvk() { Clear(); }
    TOvk(const TOvk&) = delete;
    TOvk& operator=(const TOvk&) = delete;

    void Open(const std::string& iFileName);
    int32_t GetCount() const { return mCount; }
    uint32_t GetOffset(int32_t iIndex) const;
    // oName holds the stored bytes (Shift-JIS), not decoded.
    void ReadEntry(std::string& oName, uint32_t& oSize, uint32_t& oDataOffset, int32_t iIndex);
    void Close();
    void Clear();

    std::string mFileName;
    std::unique_ptr<uint8_t[]> mTable;
    int32_t mCount = 0;
    int mHandle = -1; // file descriptor, -1 when no file is open
};
