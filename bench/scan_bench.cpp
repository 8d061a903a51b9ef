// Scan of an archive of 20,000 small WAVE entries: the archive reader alone
// (Open, then ReadEntry over every entry) and the exporter's full --list of it
// (scan lines, names decoded, and every song loaded).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <vector>

#include "archive/ovk.h"
#include "cli/ExportCli.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEntries = 20000;
constexpr int kRounds = 7;

double Seconds(Clock::time_point iStart)
{
    return std::chrono::duration<double>(Clock::now() - iStart).count();
}

// Takes every character and keeps none.
class NullBuffer : public std::streambuf {
protected:
    // Returning not_eof matters: an end-of-file result would set the stream's badbit, and the
    // output after it would be dropped before reaching the buffer, so later rounds would time less
    // work.
    int overflow(int iChar) override { return traits_type::not_eof(iChar); }
    std::streamsize xsputn(const char*, std::streamsize iCount) override { return iCount; }
};

// Sorts its own copy and takes the middle value, so the number of rounds is kept odd: index 3 of
// 7, index 1 of 3. The list must hold at least one value.
double Median(std::vector<double> iValues)
{
    std::sort(iValues.begin(), iValues.end());
    return iValues[iValues.size() / 2];
}

} // namespace

int main()
{
    TempDir dir;
    std::vector<OvkEntry> entries;
    entries.reserve(kEntries);
    for (size_t i = 0; i < kEntries; ++i) {
        // Every tenth entry is no WAVE; a few names carry Shift-JIS kanji.
        std::string name = "bgm" + std::to_string(i) + (i % 10 == 9 ? ".txt" : ".wav");
        if (i % 7 == 0)
            name = "\x95\x5C\x8B\xC8" + name; // 表曲
        // The pattern length runs from 64 to 127, so neighbouring entries differ in size as well
        // as in content.
        entries.push_back({name, Song(1, 8000, 8, Pattern(64 + i % 64, uint32_t(i)))});
    }
    const std::string archive = dir.File("bench.ovk");
    WriteFile(archive, OvkArchive(entries));

    std::vector<double> readerTimes;
    size_t read = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        TOvk ovk;
        ovk.Open(archive);
        std::string name;
        uint32_t size = 0, dataOffset = 0;
        // Reset in each round, so the total printed and tested at the end is that of the last
        // round alone.
        read = 0;
        // Entry numbers start at 1 and stop below GetCount(), so reading all 20,000 names takes a
        // count of 20,001.
        for (int32_t i = 1; i < ovk.GetCount(); ++i) {
            ovk.ReadEntry(name, size, dataOffset, i);
            read += name.empty() ? 0u : 1u;
        }
        ovk.Close();
        readerTimes.push_back(Seconds(start));
    }

    NullBuffer nullBuffer;
    std::ostream nullStream(&nullBuffer);
    std::vector<double> listTimes;
    int status = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        status = RunExportCli({"--list", archive}, nullStream, nullStream);
        listTimes.push_back(Seconds(start));
    }

    const double reader = Median(readerTimes);
    const double list = Median(listTimes);
    std::printf("archive: %zu entries, %zu names read\n", kEntries, read);
    std::printf("reader (Open + ReadEntry): %.2f ms, %.0f entries/s"
                " (median of %d; goal >= 200000)\n",
                reader * 1e3, double(kEntries) / reader, kRounds);
    std::printf("--list (scan, decode, load every song): %.2f ms, %.0f entries/s"
                " (median of 3, exit %d)\n",
                list * 1e3, double(kEntries) / list, status);
    // The exit code reports completeness, not speed: a missed goal shows in the printed figures
    // alone.
    return read == kEntries && status == 0 ? 0 : 1;
}
