// The chunk walk over files that are nearly all headers, as whole processes
// of build/brelvo-export --list: a sparse file of zeros (a walk of 8-byte
// empty chunks that ends in "Can't find wave chunk."), and a RIFF WAVE whose
// data chunk follows a long run of empty "junk" chunks (8 bytes each: the
// most headers a gigabyte can hold).
// Seconds per GB, medians of 5 runs; the goal is well under a second per GB.
//   chunk_walk_bench [MEGABYTES]      (default 1024)
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ProcessTiming.h"
#include "support/TestFiles.h"

namespace {

double MedianOf5(const std::vector<std::string>& iArgs)
{
    std::vector<ProcessRun> runs;
    RunProcess(iArgs);
    for (int i = 0; i < 5; ++i)
        runs.push_back(RunProcess(iArgs));
    return MedianSeconds(runs);
}

// RIFF WAVE, fmt, then empty chunks up to about iBytes, then a small data chunk.
void WriteTinyChunks(const std::string& iPath, uint64_t iBytes)
{
    const Bytes fmt = Chunk("fmt ", FmtData(1, 8000, 8));
    const Bytes data = Chunk("data", Pattern(1000));
    const uint64_t chunks = iBytes / 8;
    Bytes head;
    PutText(head, "RIFF");
    PutLe32(head, uint32_t(4 + fmt.size() + chunks * 8 + data.size()));
    PutText(head, "WAVE");
    Append(head, fmt);
    FILE* file = std::fopen(iPath.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), file);
    Bytes block;
    for (int i = 0; i < 100000; ++i)
        Append(block, Chunk("junk", {}));
    for (uint64_t written = 0; written < chunks; written += 100000) {
        const uint64_t n = std::min<uint64_t>(100000, chunks - written);
        std::fwrite(block.data(), 1, size_t(n * 8), file);
    }
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const uint64_t bytes = megabytes << 20;
    const double gigabytes = double(bytes) / double(1ull << 30);
    const std::string exporter = ProgramFolder() + "/../brelvo-export";
    TempDir dir;

    const std::string zeros = dir.File("zeros.wav");
    int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0)
        std::perror("ftruncate");
    ::close(fd);
    const double zeroSeconds = MedianOf5({exporter, "--list", zeros});

    const std::string tiny = dir.File("tiny.wav");
    WriteTinyChunks(tiny, bytes);
    const double tinySeconds = MedianOf5({exporter, "--list", tiny});

    std::printf("chunk walk of %llu MB, whole processes of brelvo-export --list, medians of 5\n",
                (unsigned long long)megabytes);
    std::printf("  sparse file of zeros:        %.3f s = %.3f s per GB\n", zeroSeconds,
                zeroSeconds / gigabytes);
    std::printf("  empty chunks before data:    %.3f s = %.3f s per GB\n", tinySeconds,
                tinySeconds / gigabytes);
    std::printf("goal: well under 1 s per GB\n");
    return 0;
}
