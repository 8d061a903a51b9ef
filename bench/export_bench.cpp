// Export of a 6-minute 44.1 kHz 16-bit stereo song (loop 0:20 to 5:40) with
// 2 loops and a 3.2 s fade, against the floor of the job: one read of the
// song's file and one write of as many bytes as the export writes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/TestFiles.h"
#include "wave/TWav.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point iStart)
{
    return std::chrono::duration<double>(Clock::now() - iStart).count();
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

uint64_t FileSize(const std::string& iPath)
{
    struct stat status {};
    return ::stat(iPath.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

double TimeExport(const std::string& iSong, const std::string& iOut, int iLoops, double iFade)
{
    auto start = Clock::now();
    TWav wav;
    wav.Load(iSong, 0);
    wav.Save(iOut, iLoops, iFade);
    return Seconds(start);
}

double TimeBaseline(const std::string& iSong, const std::string& iOut, uint64_t iOutBytes)
{
    auto start = Clock::now();
    uint64_t size = FileSize(iSong);
    std::unique_ptr<char[]> buffer(new char[std::max(size, iOutBytes)]);
    int fd = ::open(iSong.c_str(), O_RDONLY);
    if (fd < 0 || ::read(fd, buffer.get(), size) != ssize_t(size))
        std::perror("read");
    ::close(fd);
    fd = ::open(iOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, buffer.get(), iOutBytes) != ssize_t(iOutBytes))
        std::perror("write");
    ::close(fd);
    return Seconds(start);
}

} // namespace

int main()
{
    const uint32_t rate = 44100, frames = 360 * rate;
    TempDir dir;
    std::string song = dir.File("song.wav");
    // Built in a child process, so that the peak memory below is the export's.
    if (pid_t child = ::fork(); child == 0) {
        WriteFile(song, Song(2, rate, 16, Pattern(size_t(frames) * 4), {{20 * rate, 340 * rate}}));
        ::_exit(0);
    } else {
        ::waitpid(child, nullptr, 0);
    }
    const std::string out = dir.File("out.wav");
    const std::string floorOut = dir.File("floor.bin");

    TimeExport(song, out, 2, 3.2); // warm the page cache
    long peakKb = PeakRssKb();
    const uint64_t outBytes = FileSize(out);

    const int rounds = 5;
    std::vector<double> exportTimes, floorTimes, fadeTimes, plainTimes;
    for (int i = 0; i < rounds; ++i) {
        ::unlink(out.c_str());
        exportTimes.push_back(TimeExport(song, out, 2, 3.2));
        ::unlink(floorOut.c_str());
        floorTimes.push_back(TimeBaseline(song, floorOut, outBytes));
    }
    // The fade alone: the loaded song saved to a RAM file system (no disk;
    // outputs are only ever regular files) with a 9.9 s fade and no loops,
    // minus the same without fade.
    {
        const std::string ram = "/dev/shm/brelvo-export-bench-" + std::to_string(::getpid());
        TWav wav;
        wav.Load(song, 0);
        for (int i = 0; i < 4 * rounds; ++i) {
            auto start = Clock::now();
            wav.Save(ram, 0, 9.9);
            fadeTimes.push_back(Seconds(start));
            start = Clock::now();
            wav.Save(ram, 0, 0.0);
            plainTimes.push_back(Seconds(start));
        }
        ::unlink(ram.c_str());
    }
    auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    const double exportTime = best(exportTimes), floorTime = best(floorTimes);
    const double fadeSamples = 9.9 * rate * 2;
    const double fadeNs = (best(fadeTimes) - best(plainTimes)) * 1e9 / fadeSamples;
    const double pcmMb = frames * 4 / 1e6;

    std::printf("song PCM: %.1f MB, output: %.1f MB\n", pcmMb, double(outBytes) / 1e6);
    std::printf("export (best of %d): %.1f ms\n", rounds, exportTime * 1e3);
    std::printf("floor: one read + one write (best of %d): %.1f ms\n", rounds, floorTime * 1e3);
    std::printf("ratio export / floor: %.2f (goal <= 1.2)\n", exportTime / floorTime);
    std::printf("fade: %.2f ns per sample (goal <= 10)\n", fadeNs);
    std::printf("peak memory of the export: %.1f MB = PCM + %.1f MB (goal <= PCM + 16 MB)\n",
                double(peakKb) / 1024.0 * 1.048576, double(peakKb) / 1024.0 * 1.048576 - pcmMb);
    return 0;
}
