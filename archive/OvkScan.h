#pragma once
#include <cstdint>
#include <functional>
#include <string>

// What a scan of an archive reports to, and asks of, whoever runs it.
struct OvkScanCalls {
    std::function<void(const std::string& iText)> SetStatus;
    std::function<void(const std::string& iText)> AddStatus;
    std::function<void(const std::string& iFileName, const std::string& iName, int32_t iOffset)>
        AddSong;
    // Asked before every entry; empty for a scan that is never stopped.
    std::function<bool()> Terminated;
    // Entries read so far out of entries to read, told right before each
    // entry's " add " or " skip " line; may be empty.
    std::function<void(int32_t iRead, int32_t iToRead)> Progress;
    // How a name appears in the " add " and " skip " lines, and the path in
    // the first line and the error line (all may hold control characters);
    // empty shows it as it is.
    std::function<std::string(const std::string& iName)> ShownName;
};

enum class OvkScanEnd {
    Completed, // every entry visited
    Failed,    // an OvkException ended the walk; its error line was reported
    Stopped,   // Terminated() said so; no summary line was reported
};

// Walks the entries of the archive at iPath: every entry whose name (decoded
// from Shift-JIS) has the extension ".wav" in any case becomes a song of the
// archive at the entry's data offset, every other one is skipped; each is
// reported as " add " or " skip " + its name, between the start line and the
// summary. Failures other than OvkException pass out.
OvkScanEnd ScanOvk(const std::string& iPath, const OvkScanCalls& iCalls);
