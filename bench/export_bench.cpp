// What a user waits for when exporting one long song: whole processes of
// build/brelvo-export -l 2 -f 3.2 against the floor process (one read of the
// song through a 128 KiB buffer, one write of the output's exact size through
// a 1 MiB buffer into the same folder), in turn, warm page cache; medians of
// the pairs, and the export's peak memory as the kernel accounted it. The
// same floor writing through 64 KiB and 256 KiB buffers is timed too: the
// last column is the median pair ratio against the strongest of the three.
// Songs: 44.1 kHz 16-bit stereo, looping from 0:20 to 20 s before the end.
//   export_bench [--pairs N] [MINUTES ...]     (default: 7 pairs, 5 and 60 minutes)
// With SoX on the PATH, also against SoX rendering the same intro, loops and
// fade (trim, concatenation, a linear fade, no dither) into the same folder.
// Last, the fade alone in the process: nanoseconds per sample.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ProcessTiming.h"
#include "export/ExportSong.h"
#include "support/TestFiles.h"
#include "render/ExportRender.h"
#include "song/TWav.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 4;

// The song file written piece by piece, so that an hour of PCM never sits in memory.
void WriteSong(const std::string& iPath, uint32_t iMinutes)
{
    const uint32_t frames = iMinutes * 60 * kRate;
    const uint32_t dataBytes = frames * kBlock;
    Bytes head;
    PutText(head, "RIFF");
    PutLe32(head, 4 + 8 + 16 + 8 + dataBytes + 8 + 60);
    PutText(head, "WAVE");
    Append(head, Chunk("fmt ", FmtData(2, kRate, 16)));
    PutText(head, "data");
    PutLe32(head, dataBytes);
    FILE* file = std::fopen(iPath.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), file);
    const Bytes piece = Pattern(size_t(1) << 20, iMinutes);
    for (uint64_t left = dataBytes; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, piece.size()));
        std::fwrite(piece.data(), 1, n, file);
        left -= n;
    }
    const Bytes smpl = Chunk("smpl", SmplData({{20 * kRate, frames - 20 * kRate}}));
    std::fwrite(smpl.data(), 1, smpl.size(), file);
    std::fclose(file);
}

uint64_t FileSize(const std::string& iPath)
{
    struct stat status {};
    return ::stat(iPath.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

void ReadThrough(const std::string& iPath)
{
    std::vector<char> buffer(1 << 20);
    int fd = ::open(iPath.c_str(), O_RDONLY);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// Takes the rendered PCM and keeps none of it.
class TNullSink : public TPcmSink {
public:
    void Write(const uint8_t*, size_t iCount) override { mBytes += iCount; }
    uint64_t mBytes = 0;
};

// The program's path on the PATH, or empty.
std::string OnPath(const char* iProgram)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + iProgram;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// SoX's rendering of the export: the intro, the body twice and the fade's
// stretch of the body faded, concatenated into 16-bit PCM.
std::vector<std::string> SoxArgs(const std::string& iSox, const std::string& iSong,
                                 uint32_t iMinutes, const std::string& iOut)
{
    const std::string start = std::to_string(20);
    const std::string end = std::to_string(iMinutes * 60 - 20);
    const std::string sox = "|" + iSox + " " + iSong + " -p trim ";
    return {iSox,
            "-D",
            sox + "0 =" + start,
            sox + "=" + start + " =" + end,
            sox + "=" + start + " =" + end,
            sox + "=" + start + " =" + std::to_string(20 + 3.2) + " fade t 0 -0 3.2",
            "-D",
            "-b",
            "16",
            iOut};
}

double FadeNanosPerSample(const std::string& iSong)
{
    TWav wav;
    wav.Load(iSong, 0);
    TExportFades fades;
    const ExportPlan fade = PlanExport(wav, 0, 9.9, &fades);
    const ExportPlan plain = PlanExport(wav, 0, 0.0, &fades);
    auto best = [&](const ExportPlan& iPlan) {
        double seconds = 1e9;
        for (int i = 0; i < 15; ++i) {
            TNullSink sink;
            const auto start = std::chrono::steady_clock::now();
            RenderSong(wav, iPlan, sink);
            seconds = std::min(
                seconds,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return seconds;
    };
    return (best(fade) - best(plain)) * 1e9 / (double(fade.mFadeFrames) * 2);
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = 7;
    std::vector<uint32_t> minutes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else
            minutes.push_back(uint32_t(std::max(1, std::atoi(argv[i]))));
    }
    if (minutes.empty())
        minutes = {5, 60};
    const std::string bench = ProgramFolder();
    const std::string exporter = bench + "/../brelvo-export";
    const std::string floorProgram = bench + "/export_floor";

    // Beside the build, on the disk the user's files are on (not a RAM file system).
    TempDir dir;
    std::printf(
        "export of one song, -l 2 -f 3.2, whole processes in turn with the floor, %d pairs\n",
        pairs);
    std::printf("(a peak figure is at least this program's own, %.1f MB)\n", OwnPeakMb());
    const std::string soxPath = OnPath("sox");
    const bool sox = !soxPath.empty();
    std::printf("%8s %10s %10s %10s %10s %12s %14s %16s%s\n", "minutes", "out MB", "export s",
                "floor s", "ratio", "pair ratio", "peak RSS MB", "strongest floor",
                sox ? "      sox s  / sox" : "");
    std::string fadeSong;
    for (uint32_t length : minutes) {
        const std::string song = dir.File("song" + std::to_string(length) + ".wav");
        WriteSong(song, length);
        // On disk before the timing, so that its write-back does not run
        // under the timed processes; read through, so that it is cached.
        ::sync();
        ReadThrough(song);
        const std::string out = dir.File("song" + std::to_string(length) + ".wav.out");
        const std::string outDir = dir.File("out");
        ::mkdir(outDir.c_str(), 0777);
        const std::string exported = outDir + "/song" + std::to_string(length) + ".wav";
        const std::vector<std::string> exportArgs = {exporter, "-l", "2",    "-f",
                                                     "3.2",    "-o", outDir, song};
        // The size the export writes, from one export.
        RunProcess(exportArgs);
        const uint64_t outBytes = FileSize(exported);
        const std::string floorOut = outDir + "/floor.bin";
        const std::string size = std::to_string(outBytes);
        const std::vector<std::vector<std::string>> floors = {
            {floorProgram, song, floorOut, size},
            {floorProgram, "-w", "64", song, floorOut, size},
            {floorProgram, "-w", "256", song, floorOut, size}};
        const char* floorWrites[] = {"1 MiB", "64 KiB", "256 KiB"};
        const std::vector<PairedRuns> againstFloors =
            RunPairsAgainstEach(exportArgs, floors, pairs, [&] {
                ::unlink(exported.c_str());
                ::unlink(floorOut.c_str());
            });
        const PairedRuns& runs = againstFloors.front();
        const size_t strongest = StrongestFloor(againstFloors);
        ::unlink(exported.c_str());
        ::unlink(floorOut.c_str());
        bool succeeded = true;
        for (const PairedRuns& floorRuns : againstFloors)
            succeeded = succeeded && AllSucceeded(floorRuns.mA) && AllSucceeded(floorRuns.mB);
        if (!succeeded)
            std::printf("a run failed\n");
        const double exportSeconds = MedianSeconds(runs.mA);
        const double floorSeconds = MedianSeconds(runs.mB);
        char strongestRatio[32];
        std::snprintf(strongestRatio, sizeof strongestRatio, "%.2f (%s)",
                      Median(againstFloors[strongest].mRatios), floorWrites[strongest]);
        std::printf("%8u %10.1f %10.3f %10.3f %10.2f %12.2f %14.1f %16s", length,
                    double(outBytes) / 1e6, exportSeconds, floorSeconds,
                    exportSeconds / floorSeconds, Median(runs.mRatios),
                    double(MaxPeakRssKb(runs.mA)) / 1024.0, strongestRatio);
        if (sox) {
            // Fewer pairs: SoX takes many times as long.
            const std::string soxOut = outDir + "/sox.wav";
            const PairedRuns peer = RunPairs(exportArgs, SoxArgs(soxPath, song, length, soxOut),
                                             std::max(1, pairs / 2), [&] {
                                                 ::unlink(exported.c_str());
                                                 ::unlink(soxOut.c_str());
                                             });
            ::unlink(exported.c_str());
            ::unlink(soxOut.c_str());
            if (!AllSucceeded(peer.mB))
                std::printf(" (a sox run failed)");
            std::printf(" %10.3f %6.3f", MedianSeconds(peer.mB), Median(peer.mRatios));
        }
        std::printf("\n");
        if (fadeSong.empty())
            fadeSong = song;
        else
            ::unlink(song.c_str());
    }
    std::printf("goals: median pair ratio <= 1.1, peak RSS <= 16 MB%s\n",
                sox ? ", export / sox <= 0.2" : "");
    std::printf("fade: %.2f ns per sample (goal <= 10)\n", FadeNanosPerSample(fadeSong));
    return 0;
}
