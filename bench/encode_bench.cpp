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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchSongs.h"
#include "ProcessTiming.h"
#include "support/TestFiles.h"

namespace {

std::string ExporterPath()
{
    const std::string bench = ProgramFolder();
    return bench.substr(0, bench.rfind('/')) + "/brelvo-export";
}

// Exits the benchmark when a run failed.
void CheckRuns(const std::vector<ProcessRun>& iRuns, const std::string& iWhat)
{
    if (!AllSucceeded(iRuns)) {
        std::fprintf(stderr, "failed: %s\n", iWhat.c_str());
        std::exit(1);
    }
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
    // Built in a child, so that this process stays small: a spawned child's
    // peak memory never shows below its parent's.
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
    // The WAV export that the command-line encoders start from.
    CheckRuns({RunProcess({exporter, "-o", out, "-l", "2", "-f", "3.2", song})}, exporter);
    const std::string wav = out + "/song.wav";

    struct Format {
        const char* mName;
        std::vector<std::string> mFloor;
    };
    const Format formats[] = {
        {"flac", {"/usr/bin/flac", "-5", "-s", "-f", "-o", out + "/floor.flac", wav}},
        {"opus", {"/usr/bin/opusenc", "--quiet", "--bitrate", "160", wav, out + "/floor.opus"}},
        {"vorbis", {"/usr/bin/oggenc", "-Q", "-q", "6", "-o", out + "/floor.ogg", wav}},
        {"mp3", {"/usr/bin/lame", "--quiet", "-V", "0", wav, out + "/floor.mp3"}},
    };
    std::printf("%d pairs each, export and encoder alternating; medians\n", pairs);
    std::printf("%-7s %12s %12s %8s %14s %14s\n", "format", "export s", "encoder s", "ratio",
                "export RSS MB", "encoder RSS MB");
    std::printf("(this benchmark's own peak: %.1f MB, below which no child's can be told)\n",
                OwnPeakMb());
    for (const Format& format : formats) {
        const std::vector<std::string> exportArgs = {
            exporter, "--format", format.mName, "-l", "2", "-f", "3.2", "-o", out, song};
        const PairedRuns runs = RunPairs(exportArgs, format.mFloor, pairs, [] {});
        CheckRuns(runs.mA, exportArgs[0]);
        CheckRuns(runs.mB, format.mFloor[0]);
        std::printf("%-7s %12.3f %12.3f %8.3f %14.1f %14.1f\n", format.mName,
                    MedianSeconds(runs.mA), MedianSeconds(runs.mB), Median(runs.mRatios),
                    double(MaxPeakRssKb(runs.mA)) / 1024, double(MaxPeakRssKb(runs.mB)) / 1024);
        std::fflush(stdout);
    }
    return 0;
}
