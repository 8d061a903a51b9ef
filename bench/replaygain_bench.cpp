// What --replaygain costs an encoded export: a 5-minute 44.1 kHz 16-bit
// stereo song (loop 4:00 to 4:50, 2 loops, 3.2 s fade: 5:43 of output)
// exported by whole brelvo-export processes with --replaygain and without,
// in turn, A B A B ..., for each encoded format; the medians of the times
// and of the pair-by-pair ratios (the goal: at most 1.1), with each side's
// peak RSS from wait4.
//
//     build/bench/replaygain_bench [PAIRS]      (default 7)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchSongs.h"
#include "ProcessTiming.h"

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string bench = ProgramFolder();
    const std::string exporter = bench.substr(0, bench.rfind('/')) + "/brelvo-export";
    TempDir dir;
    const uint32_t rate = 44100;
    const std::string song = dir.File("song.wav");
    std::printf("building a 5-minute 44.1 kHz 16-bit stereo song...\n");
    // Built in a child, so that this process stays small.
    const pid_t builder = ::fork();
    if (builder == 0) {
        WriteFile(song, Song(2, rate, 16, MusicPcm(rate * 300, rate), {{rate * 240, rate * 290}}));
        ::_exit(0);
    }
    int built = -1;
    if (builder < 0 || ::waitpid(builder, &built, 0) != builder || built != 0) {
        std::fprintf(stderr, "can't build the song\n");
        return 1;
    }
    const std::string out = dir.File("out");
    ::mkdir(out.c_str(), 0777);
    std::printf("%d pairs each, with and without --replaygain alternating; medians\n", pairs);
    std::printf("%-7s %12s %12s %8s %10s %10s\n", "format", "tags s", "no tags s", "ratio",
                "tags MB", "no tags MB");
    for (const char* format : {"flac", "opus", "vorbis", "mp3"}) {
        const std::vector<std::string> plain = {exporter, "--format", format, "-l", "2",
                                                "-f",     "3.2",      "-o",   out,  song};
        std::vector<std::string> tagged = plain;
        tagged.insert(tagged.begin() + 1, "--replaygain");
        const PairedRuns runs = RunPairs(tagged, plain, pairs, [] {});
        if (!AllSucceeded(runs.mA) || !AllSucceeded(runs.mB)) {
            std::fprintf(stderr, "failed: %s export\n", format);
            return 1;
        }
        std::printf("%-7s %12.3f %12.3f %8.3f %10.1f %10.1f\n", format, MedianSeconds(runs.mA),
                    MedianSeconds(runs.mB), Median(runs.mRatios),
                    double(MaxPeakRssKb(runs.mA)) / 1024, double(MaxPeakRssKb(runs.mB)) / 1024);
        std::fflush(stdout);
    }
    return 0;
}
