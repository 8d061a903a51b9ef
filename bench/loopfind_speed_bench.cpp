// Time and memory of `brelvo-export --find-loop` as whole processes on one
// processor, against the floor `brelvo-export --list` (the same load of the
// song, without the search), for made-up 44.1 kHz stereo songs of 1.25 to 10
// minutes that loop. Pairs alternate; figures are medians; peak memory is the
// kernel's (wait4).
//
//   loopfind_speed_bench [PAIRS]
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/SynthSongs.h"
#include "support/TestFiles.h"

namespace {

// Times the exporter from outside: for each song length a child process writes the song, then
// RunOnce forks, pins and waits for one exporter run at a time, with the search and without it.
// The difference within each pair is taken as the cost of the search, and medians over the pairs
// are printed. At the end the search times are divided by n log n and compared with the 5-minute
// song's, to show how the cost grows.
struct Figures {
    double mWall = 0;
    double mCpu = 0;
    double mPeakMb = 0;
};

std::string ExporterPath()
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "brelvo-export";
    std::string path(self, size_t(length));
    path = path.substr(0, path.rfind('/'));
    // The exporter is expected one folder above this program's: /b/bench/x leads to
    // /b/bench/../brelvo-export.
    return path + "/../brelvo-export";
}

// One run of the exporter with iOption on iSong, pinned to processor iCpu,
// its output thrown away.
Figures RunOnce(const std::string& iExporter, const char* iOption, const std::string& iSong,
                int iCpu)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // Set in the child before execl, because the affinity survives the exec; the parent stays
        // free to run anywhere.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(size_t(iCpu), &set);
        ::sched_setaffinity(0, sizeof set, &set);
        // The child leaves through _exit on failure, so it runs no exit handlers and flushes no
        // buffers copied from the parent.
        if (!std::freopen("/dev/null", "w", stdout))
            ::_exit(127);
        ::execl(iExporter.c_str(), iExporter.c_str(), iOption, iSong.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    int status = 0;
    // wait4 reports the usage of this one child, where getrusage would add up all children waited
    // for so far.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Figures figures;
    figures.mWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.mCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB, the table uses MB of 10^6 bytes: 100000 KiB become 102.4 MB.
    figures.mPeakMb = double(usage.ru_maxrss) * 1024 / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s %s failed\n", iExporter.c_str(), iOption, iSong.c_str());
        std::exit(1);
    }
    return figures;
}

// Sorts its own copy, so the caller's pairs keep their order. An even count yields the upper
// middle value, 3 for {1, 2, 3, 4}; the list must not be empty.
double Median(std::vector<double> iValues)
{
    std::sort(iValues.begin(), iValues.end());
    return iValues[iValues.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Children are forked: nothing may wait in the buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string exporter = ExporterPath();
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    int cpu = 0;
    // Takes the first processor this process may use, since processor 0 can be outside its allowed
    // set.
    while (cpu < CPU_SETSIZE && !CPU_ISSET(size_t(cpu), &allowed))
        ++cpu;

    TempDir dir;
    const double minutes[] = {1.25, 2.5, 5, 10};
    std::printf("one processor (%d); medians of %d alternating pairs\n", cpu, pairs);
    std::printf("%8s %9s %10s %10s %10s %11s %12s %14s\n", "minutes", "PCM MB", "find s", "floor s",
                "search s", "search cpu", "peak MB", "peak - PCM MB");
    double perNLogN5 = 0;
    std::vector<std::pair<double, double>> growth;
    for (double m : minutes) {
        const std::string song = dir.File("song.wav");
        // Made in a child, so that this process stays small.
        if (pid_t child = ::fork(); child == 0) {
            SynthOptions o;
            o.mSeed = 5;
            o.mDither = true;
            o.mIntroSeconds = 0.1 * m * 60;
            o.mRepeats = 2.2;
            // Solved so that intro plus passes fill the wanted length: 5 minutes give a 30 s intro
            // and a body of 270 / 2.2 = 122.7 s.
            o.mBodySeconds = (m * 60 - o.mIntroSeconds) / o.mRepeats;
            WriteFile(song, SongFile(LoopingSong(o)));
            ::_exit(0);
        } else {
            ::waitpid(child, nullptr, 0);
        }
        const uint64_t frames = uint64_t(m * 60 * 44100);
        // Four bytes a frame, 16-bit stereo: 5 minutes are 13,230,000 frames or 52.9 MB.
        const double pcmMb = double(frames) * 4 / 1e6;
        RunOnce(exporter, "--find-loop", song, cpu); // warm the page cache
        std::vector<double> find, floor, search, cpuSearch, peak;
        for (int p = 0; p < pairs; ++p) {
            const Figures f = RunOnce(exporter, "--find-loop", song, cpu);
            const Figures l = RunOnce(exporter, "--list", song, cpu);
            find.push_back(f.mWall);
            floor.push_back(l.mWall);
            // Subtracted pair by pair, so that slow drift of the machine largely cancels. The
            // median of these differences need not equal the difference of the two medians.
            search.push_back(f.mWall - l.mWall);
            cpuSearch.push_back(f.mCpu - l.mCpu);
            peak.push_back(f.mPeakMb);
        }
        const double nlogn = double(frames) * std::log2(double(frames));
        // Kept until all lengths are done, because the 5-minute reference comes third.
        growth.push_back({m, Median(search) / nlogn});
        if (m == 5)
            perNLogN5 = Median(search) / nlogn;
        std::printf("%8.2f %9.1f %10.3f %10.3f %10.3f %11.3f %12.1f %14.1f\n", m, pcmMb,
                    Median(find), Median(floor), Median(search), Median(cpuSearch), Median(peak),
                    Median(peak) - pcmMb);
    }
    std::printf("search time / (n log n), against the 5-minute song's:");
    // The 5-minute song prints 1.00 by definition; figures rising with the length mean the search
    // grows faster than n log n.
    for (const auto& [m, value] : growth)
        std::printf("  %.2f min %.2f", m, value / perNLogN5);
    std::printf("\ngoals: whole --find-loop run of the 5-minute song <= 1 s; peak <= PCM + 32 MB;"
                " ratios not growing with the length\n");
    return 0;
}
