// The export of a 5-minute module: whole processes of build/brelvo-export
// -l 2 -f 3.2 to WAV against libopenmpt's own player rendering the same
// length into a WAV file (openmpt123 --repeat -1 --end-time, 44.1 kHz,
// 16 bits), in turn, warm page cache; medians of the pairs, and the
// export's peak memory as the kernel accounted it.
// The module: 4 channels of notes, 40 patterns of 64 rows at speed 6 and
// 125 BPM (7.68 s each), the first one the intro, the last jumping back to
// the second.
//   module_bench [--pairs N]     (default: 7 pairs)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ProcessTiming.h"
#include "support/GameMusicFiles.h"
#include "support/TestFiles.h"

namespace {

Bytes BenchModule()
{
    std::vector<ModulePattern> patterns(4);
    for (size_t p = 0; p < patterns.size(); ++p) {
        patterns[p].mPeriod = uint16_t(428 - 30 * p);
        patterns[p].mVoices = 4;
        patterns[p].mNoteEvery = 2;
    }
    patterns[0].mSpeed = 6;
    patterns[3].mLastRowEffect = {{0xB, 1}};
    std::vector<uint8_t> orders = {0};
    while (orders.size() < 39)
        orders.push_back(uint8_t(1 + orders.size() % 2));
    orders.push_back(3);
    return MakeMod(orders, patterns);
}

// The program's path on the PATH, or its name.
std::string OnPath(const std::string& iProgram)
{
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + iProgram;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return iProgram;
}

uint64_t FileSize(const std::string& iPath)
{
    struct stat status {};
    return ::stat(iPath.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = 7;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
    const std::string exporter = ProgramFolder() + "/../brelvo-export";
    TempDir dir;
    const std::string song = dir.File("bench.mod");
    const Bytes module = BenchModule();
    WriteFile(song, module);
    const std::string outDir = dir.File("out");
    ::mkdir(outDir.c_str(), 0777);
    const std::string exported = outDir + "/bench.wav";
    const std::vector<std::string> exportArgs = {exporter, "-l", "2",    "-f",
                                                 "3.2",    "-o", outDir, song};
    // The export's length in seconds, from one export: 44.1 kHz stereo 16-bit.
    RunProcess(exportArgs);
    const uint64_t outBytes = FileSize(exported);
    const double seconds = double(outBytes - 44) / (44100.0 * 4);
    char endTime[32];
    std::snprintf(endTime, sizeof endTime, "%.3f", seconds);
    const std::string floorOut = outDir + "/openmpt123.wav";
    const std::vector<std::string> floorArgs = {
        OnPath("openmpt123"), "--batch", "--quiet", "--samplerate", "44100", "--no-float", "--repeat",
        "-1",         "--end-time", endTime, "--force",      "-o",    floorOut,      song};
    ::sync();
    std::printf("export of a module, -l 2 -f 3.2, whole processes in turn with openmpt123, %d pairs\n",
                pairs);
    std::printf("(a peak figure is at least this program's own, %.1f MB)\n", OwnPeakMb());
    const PairedRuns runs = RunPairs(exportArgs, floorArgs, pairs, [&] {
        ::unlink(exported.c_str());
        ::unlink(floorOut.c_str());
    });
    const bool succeeded = AllSucceeded(runs.mA) && AllSucceeded(runs.mB);
    if (!succeeded)
        std::printf("a run failed\n");
    std::printf("%10s %10s %10s %14s %10s %12s %16s\n", "module KB", "out s", "export s",
                "openmpt123 s", "ratio", "pair ratio", "export peak MB");
    std::printf("%10.1f %10.1f %10.3f %14.3f %10.2f %12.2f %16.1f\n", double(module.size()) / 1024,
                seconds, MedianSeconds(runs.mA), MedianSeconds(runs.mB),
                MedianSeconds(runs.mA) / MedianSeconds(runs.mB), Median(runs.mRatios),
                double(MaxPeakRssKb(runs.mA)) / 1024.0);
    std::printf("openmpt123 peak %.1f MB\n", double(MaxPeakRssKb(runs.mB)) / 1024.0);
    std::printf("goals: median pair ratio <= 1.1, peak RSS <= 32 MB beyond the module\n");
    return succeeded ? 0 : 1;
}
