// Each output format's export of a 5-minute 44.1 kHz 16-bit stereo song
// (loop 4:00 to 4:50, 2 loops, 3.2 s fade: 5:43 of output) as a whole
// brelvo-export process, against Debian's command-line encoder of the same
// format and settings run on the WAV export of the same song: flac -5,
// opusenc --bitrate 160, oggenc -q 6, lame -V 0. The two run in turn, A B A
// B ..., and the medians of the times and of the pair-by-pair ratios are
// printed, with each side's peak RSS from wait4.
//
//     build/bench/encode_bench [PAIRS]      (default 7)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/TestFiles.h"

namespace {

struct RunResult {
    double mSeconds = 0;
    long mPeakKb = 0;
};

// One whole process, its output thrown away; exits the benchmark if it fails.
RunResult RunProcess(const std::vector<std::string>& iArgs)
{
    std::vector<char*> argv;
    for (const std::string& arg : iArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    RunResult result;
    result.mSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.mPeakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", iArgs[0].c_str());
        std::exit(1);
    }
    return result;
}

double Median(std::vector<double> iValues)
{
    std::sort(iValues.begin(), iValues.end());
    size_t n = iValues.size();
    return n % 2 ? iValues[n / 2] : (iValues[n / 2 - 1] + iValues[n / 2]) / 2;
}

std::string ExporterPath()
{
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : "build/bench/encode_bench";
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/brelvo-export";
}

// Music-like content: a few partials with a slow swell and a little noise,
// so that no encoder meets silence or white noise.
Bytes MusicPcm(uint32_t iFrames, uint32_t iRate)
{
    uint32_t noise = 12345;
    return Pcm16(iFrames, 2, [&](uint32_t f, int c) {
        double t = double(f) / iRate;
        double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.1 * t);
        double v = 0;
        const double partials[] = {110, 220.5, 331, 440, 659.3, 880.7, 1318.5};
        for (int k = 0; k < 7; ++k)
            v += std::sin(2 * M_PI * partials[k] * (1 + 0.001 * c) * t + k) / (k + 1);
        noise = noise * 1103515245u + 12345u;
        double hiss = (int32_t(noise >> 8) % 2001 - 1000) / 1000.0;
        return int(swell * 7000 * v + 300 * hiss);
    });
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string exporter = ExporterPath();
    TempDir dir;
    const uint32_t rate = 44100;
    const std::string song = dir.File("song.wav");
    std::printf("building a 5-minute 44.1 kHz 16-bit stereo song...\n");
    WriteFile(song, Song(2, rate, 16, MusicPcm(rate * 300, rate), {{rate * 240, rate * 290}}));
    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0777);
    // The WAV export that the command-line encoders start from.
    RunProcess({exporter, "-o", out, "-l", "2", "-f", "3.2", song});
    const std::string wav = out + "/song.wav";

    struct Format {
        const char* mName;
        std::vector<std::string> mFloor;
    };
    const Format formats[] = {
        {"flac", {"flac", "-5", "-s", "-f", "-o", out + "/floor.flac", wav}},
        {"opus", {"opusenc", "--quiet", "--bitrate", "160", wav, out + "/floor.opus"}},
        {"vorbis", {"oggenc", "-Q", "-q", "6", "-o", out + "/floor.ogg", wav}},
        {"mp3", {"lame", "--quiet", "-V", "0", wav, out + "/floor.mp3"}},
    };
    std::printf("%d pairs each, export and encoder alternating; medians\n", pairs);
    std::printf("%-7s %12s %12s %8s %14s %14s\n", "format", "export s", "encoder s", "ratio",
                "export RSS MB", "encoder RSS MB");
    for (const Format& format : formats) {
        const std::vector<std::string> exportArgs = {
            exporter, "--format", format.mName, "-l", "2", "-f", "3.2", "-o", out, song};
        RunProcess(exportArgs); // warm-up of both
        RunProcess(format.mFloor);
        std::vector<double> exportTimes, floorTimes, ratios;
        long exportPeak = 0, floorPeak = 0;
        for (int i = 0; i < pairs; ++i) {
            RunResult a = RunProcess(exportArgs);
            RunResult b = RunProcess(format.mFloor);
            exportTimes.push_back(a.mSeconds);
            floorTimes.push_back(b.mSeconds);
            ratios.push_back(a.mSeconds / b.mSeconds);
            exportPeak = std::max(exportPeak, a.mPeakKb);
            floorPeak = std::max(floorPeak, b.mPeakKb);
        }
        std::printf("%-7s %12.3f %12.3f %8.3f %14.1f %14.1f\n", format.mName, Median(exportTimes),
                    Median(floorTimes), Median(ratios), double(exportPeak) / 1024,
                    double(floorPeak) / 1024);
        std::fflush(stdout);
    }
    return 0;
}
