// Time and memory of `brelvo-export --find-loop` as whole processes on one
// processor, against the floor `brelvo-export --list` (the same load of the
// song, without the search), for made-up 44.1 kHz stereo songs of 1.25 to 10
// minutes that loop. Pairs alternate; figures are medians; peak memory is the
// kernel's (wait4). Then `--use-found-loop` against the plain export of the
// longest song (-j 1 and -j 2 of two copies), songs with absurd header rates,
// and how long the search takes to give up once told to stop.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/SynthSongs.h"
#include "support/TestFiles.h"
#include "analysis/LoopFinder.h"

namespace {

// Starts the exporter as a child process for each measurement; RunArgs turns the kernel's
// accounting into Figures, and main gathers these into vectors and prints their medians. The
// blocks of main share one temporary folder and depend on their order: the loop over the lengths
// leaves its last song in song.wav, and the --use-found-loop and stopping blocks read it from
// there. Only the stopping block calls the finder inside this process, on a second thread. A
// failed exporter run ends the program with status 1, while a missed goal shows only in the
// printed figures.
struct Figures {
    double mWall = 0;
    double mCpu = 0;
    double mPeakMb = 0;
};

// Looks one folder above the one this program lies in: /x/build/bench/prog leads to
// /x/build/bench/../brelvo-export.
std::string ExporterPath()
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // execv doesn't search the PATH, so this bare name is looked up in the current folder.
    if (length <= 0)
        return "brelvo-export";
    std::string path(self, size_t(length));
    path = path.substr(0, path.rfind('/'));
    return path + "/../brelvo-export";
}

// One run of the exporter with iArgs, pinned to processor iCpu, its output
// thrown away.
Figures RunArgs(const std::string& iExporter, const std::vector<std::string>& iArgs, int iCpu)
{
    // Taken before the fork, so the wall time includes creating the process and loading the
    // program. Both sides of a pair carry that cost, and it drops out of their difference.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // Set in the child, so this program itself stays free to use other processors. The setting
        // survives execv and passes on to the exporter's threads.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(size_t(iCpu), &set);
        ::sched_setaffinity(0, sizeof set, &set);
        // Done before execv, because the new program inherits the open descriptors. Failures in
        // the child leave through _exit, so it neither flushes the parent's buffers nor runs its
        // destructors; 127 reaches the status check below.
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(iExporter.c_str())};
        for (const std::string& arg : iArgs)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(iExporter.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Figures figures;
    figures.mWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.mCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in units of 1024 bytes; the result is in millions of bytes, like the
    // PCM size it is compared with. 50,000 becomes 51.2 MB.
    figures.mPeakMb = double(usage.ru_maxrss) * 1024 / 1e6;
    // A run that failed may have stopped early, and its short time would pull the medians down, so
    // the program ends here and shows the command.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s", iExporter.c_str());
        for (const std::string& arg : iArgs)
            std::fprintf(stderr, " %s", arg.c_str());
        std::fprintf(stderr, " failed\n");
        std::exit(1);
    }
    return figures;
}

Figures RunOnce(const std::string& iExporter, const char* iOption, const std::string& iSong,
                int iCpu)
{
    return RunArgs(iExporter, {iOption, iSong}, iCpu);
}

// Sorts its own copy, so the caller's order stays as it was. Seven values give the fourth; an even
// number gives the upper of the two middle ones. The vector must not be empty, which holds because
// main makes at least one pair.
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
    // Takes the first processor this process may run on, as pinning to one outside the set fails.
    // Started under taskset with 4 to 7, it picks 4.
    while (cpu < CPU_SETSIZE && !CPU_ISSET(size_t(cpu), &allowed))
        ++cpu;

    TempDir dir;
    // The last length must stay 10, since later blocks use the song it leaves behind, and 5 must
    // be in the list, since its value divides all the others at the end.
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
            // Intro plus 2.2 bodies make up the full length: for 5 minutes, 30 s of intro and 270
            // / 2.2 = 122.7 s of body.
            o.mBodySeconds = (m * 60 - o.mIntroSeconds) / o.mRepeats;
            WriteFile(song, SongFile(LoopingSong(o)));
            ::_exit(0);
        } else {
            ::waitpid(child, nullptr, 0);
        }
        // Five minutes are 13,230,000 frames, and at 4 bytes each 52.9 MB of PCM.
        const uint64_t frames = uint64_t(m * 60 * 44100);
        const double pcmMb = double(frames) * 4 / 1e6;
        RunOnce(exporter, "--find-loop", song, cpu); // warm the page cache
        std::vector<double> find, floor, search, cpuSearch, peak;
        for (int p = 0; p < pairs; ++p) {
            const Figures f = RunOnce(exporter, "--find-loop", song, cpu);
            const Figures l = RunOnce(exporter, "--list", song, cpu);
            find.push_back(f.mWall);
            floor.push_back(l.mWall);
            // The difference is taken within each pair and the median afterwards, so a slow spell
            // of the machine that covers both runs largely cancels. The column can therefore
            // differ from the find median minus the floor median.
            search.push_back(f.mWall - l.mWall);
            cpuSearch.push_back(f.mCpu - l.mCpu);
            peak.push_back(f.mPeakMb);
        }
        // Dividing by n log n makes songs of different lengths comparable: the quotient stays
        // level if the search grows that way and rises if it grows faster.
        const double nlogn = double(frames) * std::log2(double(frames));
        growth.push_back({m, Median(search) / nlogn});
        if (m == 5)
            perNLogN5 = Median(search) / nlogn;
        std::printf("%8.2f %9.1f %10.3f %10.3f %10.3f %11.3f %12.1f %14.1f\n", m, pcmMb,
                    Median(find), Median(floor), Median(search), Median(cpuSearch), Median(peak),
                    Median(peak) - pcmMb);
    }
    // --use-found-loop of the 10-minute song against its plain export.
    {
        const std::string song = dir.File("song.wav"), copy = dir.File("copy.wav");
        WriteFile(copy, ReadFile(song));
        const std::string out = dir.File("out");
        ::mkdir(out.c_str(), 0777);
        std::vector<double> plain, found, found2, plainPeak, foundPeak, found2Peak;
        for (int p = 0; p < pairs; ++p) {
            const Figures a = RunArgs(exporter, {"-j", "1", "-o", out, song}, cpu);
            const Figures b = RunArgs(exporter, {"-j", "1", "-o", out, "--use-found-loop", song}, cpu);
            // Both jobs share the one processor and export two songs, so this time compares with
            // twice that of the run before, and the peak shows what two searches at once need.
            const Figures c =
                RunArgs(exporter, {"-j", "2", "-o", out, "--use-found-loop", song, copy}, cpu);
            plain.push_back(a.mWall);
            found.push_back(b.mWall);
            found2.push_back(c.mWall);
            plainPeak.push_back(a.mPeakMb);
            foundPeak.push_back(b.mPeakMb);
            found2Peak.push_back(c.mPeakMb);
        }
        std::printf("10-minute song (PCM %.1f MB): plain export %.3f s peak %.1f MB;"
                    " --use-found-loop %.3f s peak %.1f MB; -j 2 of two copies %.3f s peak %.1f MB"
                    " (one processor)\n",
                    10 * 60 * 44100 * 4 / 1e6, Median(plain), Median(plainPeak), Median(found),
                    Median(foundPeak), Median(found2), Median(found2Peak));
    }
    // Absurd header rates: 8-bit mono whose content repeats.
    for (const auto& [rate, megabytes] : {std::pair<uint32_t, size_t>{5512500, 8},
                                          {13781250, 20}, {41000000, 60}}) {
        // A name of its own, because the stopping block below still needs song.wav.
        const std::string song = dir.File("fast.wav");
        // A quarter of the content, put in four times below: 8 MB is 2,000,000 bytes four times
        // over. At 5,512,500 Hz that is only about 1.45 s by the header, yet 8 million frames to
        // search.
        const Bytes pass = Pattern(megabytes * 1000000 / 4, 3);
        Bytes pcm;
        for (int k = 0; k < 4; ++k)
            pcm.insert(pcm.end(), pass.begin(), pass.end());
        WriteFile(song, Song(1, rate, 8, pcm));
        std::vector<double> wall, cpuTime;
        for (int p = 0; p < pairs; ++p) {
            const Figures f = RunOnce(exporter, "--find-loop", song, cpu);
            wall.push_back(f.mWall);
            cpuTime.push_back(f.mCpu);
        }
        std::printf("%u Hz, %zu MB 8-bit mono: --find-loop %.3f s, cpu %.3f s\n", rate, megabytes,
                    Median(wall), Median(cpuTime));
    }
    // Stopping: the search of the 10-minute song, told to stop after a while.
    {
        const Bytes file = ReadFile(dir.File("song.wav"));
        // Takes the samples to start at byte 44 and run to the end of the file, so the song's
        // header must be exactly that long.
        const uint8_t* pcm = file.data() + 44;
        const uint64_t bytes = file.size() - 44;
        WAVEFORMATEX format{};
        format.wFormatTag = 1;
        format.nChannels = 2;
        format.nSamplesPerSec = 44100;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 44100 * 4;
        double longest = 0;
        std::printf("stop after ms -> given up after ms:");
        for (int after = 1; after <= 256; after *= 2) {
            // A new flag for each round; one left set would stop the next search at once.
            std::atomic<bool> stop{false};
            std::chrono::steady_clock::time_point ended;
            std::thread search([&] {
                FindLoops(pcm, bytes, format, 4, &stop);
                ended = std::chrono::steady_clock::now();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            // Read before the flag is set, so the time measured is never shorter than the real
            // delay.
            const auto stopped = std::chrono::steady_clock::now();
            stop = true;
            // ended is written by the search thread and read only after this join, so it needs no
            // lock.
            search.join();
            const double ms = std::chrono::duration<double, std::milli>(ended - stopped).count();
            // The search finished by itself before it was told to stop. Such a round says nothing
            // about giving up and stays out of the longest time.
            if (ms < 0) {
                std::printf("  %d -> (done before)", after);
                continue;
            }
            longest = std::max(longest, ms);
            std::printf("  %d -> %.1f", after, ms);
        }
        std::printf("\nlongest time to give up: %.1f ms (goal < 50 ms)\n", longest);
    }
    std::printf("search time / (n log n), against the 5-minute song's:");
    // The 5-minute song shows 1.00 by definition. Figures that climb from the shortest song to the
    // longest mean growth faster than n log n.
    for (const auto& [m, value] : growth)
        std::printf("  %.2f min %.2f", m, value / perNLogN5);
    std::printf("\ngoals: whole --find-loop run of the 5-minute song <= 1 s; peak <= PCM + 32 MB;"
                " ratios not growing with the length\n");
    return 0;
}
