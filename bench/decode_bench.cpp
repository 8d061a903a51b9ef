// Coded songs exported, against their floors: for a looping 44.1 kHz
// stereo song of each kind (FLAC, Ogg Vorbis, Opus, MP3), made by Debian's
// encoder with LOOPSTART/LOOPLENGTH tags (the loop from 0:20 to 20 s before
// the end), whole processes of build/brelvo-export -l 2 -f 3.2 to WAV in
// turn with the floor: Debian's decoder decoding the song once to /dev/null,
// then dd writing the output's size into the same folder. Medians of the
// pairs, the export's peak memory (wait4). Then the same export to each of
// the other formats (FLAC, Ogg Vorbis, Opus, MP3), one run each, for its peak
// memory: those writers read the loop body again from its start. Then --list
// of 1,000 tagged songs (250 of each kind, 30 s each) against reading their
// first 64 KiB.
//   decode_bench [--pairs N] [--list-only] [MINUTES ...]
// (default: 7 pairs, 5 minutes; --list-only: the listing alone)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ProcessTiming.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace {

constexpr uint32_t kRate = 44100;

// A WAV song of music-like sound (chords with a little noise), written
// piece by piece.
void WriteSource(const std::string& iPath, double iSeconds)
{
    const uint32_t frames = uint32_t(iSeconds * kRate);
    FILE* file = std::fopen(iPath.c_str(), "wb");
    Bytes head;
    PutText(head, "RIFF");
    PutLe32(head, 36 + frames * 4);
    PutText(head, "WAVE");
    Append(head, Chunk("fmt ", FmtData(2, kRate, 16)));
    PutText(head, "data");
    PutLe32(head, frames * 4);
    std::fwrite(head.data(), 1, head.size(), file);
    std::vector<int16_t> piece;
    uint32_t seed = 1;
    for (uint32_t f = 0; f < frames; ++f) {
        const double t = double(f) / kRate;
        const double note = 220.0 * std::pow(2.0, double((f / (kRate / 2)) % 12) / 12);
        for (int c = 0; c < 2; ++c) {
            seed = seed * 1103515245u + 12345u;
            const double v = 6000 * std::sin(2 * M_PI * note * t + c) +
                             4000 * std::sin(2 * M_PI * note * 1.5 * t) + double(seed >> 20) - 2048;
            piece.push_back(int16_t(v));
        }
        if (piece.size() >= 1 << 16 || f + 1 == frames) {
            std::fwrite(piece.data(), 2, piece.size(), file);
            piece.clear();
        }
    }
    std::fclose(file);
}

uint64_t FileSize(const std::string& iPath)
{
    struct stat status {};
    return ::stat(iPath.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

struct Kind {
    const char* mName;
    const char* mExtension;
    // Encodes SRC into OUT with the tags START and LENGTH.
    std::vector<std::string> mEncode;
    // Decodes IN once to /dev/null.
    std::vector<std::string> mDecode;
    uint32_t mLoopRate;
};

const std::vector<Kind> kKinds = {
    {"FLAC", ".flac", {"flac", "-s", "-f", "-T", "LOOPSTART=START", "-T", "LOOPLENGTH=LENGTH", "SRC", "-o", "OUT"},
     {"flac", "-s", "-d", "-c", "IN"}, kRate},
    {"Ogg Vorbis", ".ogg", {"oggenc", "-Q", "-c", "LOOPSTART=START", "-c", "LOOPLENGTH=LENGTH", "SRC", "-o", "OUT"},
     {"oggdec", "-Q", "-o", "/dev/null", "IN"}, kRate},
    {"Opus", ".opus", {"opusenc", "--quiet", "--comment", "LOOPSTART=START", "--comment", "LOOPLENGTH=LENGTH", "SRC", "OUT"},
     {"opusdec", "--quiet", "IN", "/dev/null"}, 48000},
    {"MP3", ".mp3", {"lame", "--quiet", "--tv", "TXXX=LOOPSTART=START", "--tv", "TXXX=LOOPLENGTH=LENGTH", "SRC", "OUT"},
     {"mpg123", "-q", "-s", "IN"}, kRate},
};

// Where the loop of a song of iSeconds starts: 20 s in for a song longer
// than a minute, else a quarter in.
double LoopStartSeconds(double iSeconds)
{
    return iSeconds > 60 ? 20 : iSeconds / 4;
}

// The song of kind iKind from iSource, iSeconds long, looping from 20 s to
// 20 s before its end (or over its middle half when shorter).
void Encode(const Kind& iKind, const std::string& iSource, double iSeconds, const std::string& iOut)
{
    const double start = LoopStartSeconds(iSeconds);
    const double length = iSeconds - 2 * start;
    for (std::vector<std::string> args = iKind.mEncode;; ) {
        for (std::string& arg : args) {
            auto put = [&](const char* iWord, const std::string& iValue) {
                if (const size_t at = arg.rfind(iWord); at != std::string::npos)
                    arg.replace(at, std::strlen(iWord), iValue);
            };
            put("START", std::to_string(uint64_t(start * iKind.mLoopRate)));
            put("LENGTH", std::to_string(uint64_t(length * iKind.mLoopRate)));
            if (arg == "SRC")
                arg = iSource;
            if (arg == "OUT")
                arg = iOut;
        }
        if (RunProgram(args) != 0)
            std::fprintf(stderr, "%s failed\n", args[0].c_str());
        break;
    }
}

// The formats besides WAV, with their outputs' extensions.
const std::vector<std::pair<const char*, const char*>> kFormats = {
    {"flac", ".flac"}, {"vorbis", ".ogg"}, {"opus", ".opus"}, {"mp3", ".mp3"}};

struct OtherRun {
    const char* mKind;
    uint32_t mMinutes;
    const char* mFormat;
    ProcessRun mRun;
};

std::string Quoted(const std::vector<std::string>& iArgs)
{
    std::string text;
    for (const std::string& arg : iArgs)
        text += (text.empty() ? "'" : " '") + arg + "'";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = 7;
    bool listOnly = false;
    std::vector<uint32_t> minutes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--list-only") == 0)
            listOnly = true;
        else
            minutes.push_back(uint32_t(std::max(1, std::atoi(argv[i]))));
    }
    if (minutes.empty())
        minutes = {5};
    const std::string bench = ProgramFolder();
    const std::string exporter = bench + "/../brelvo-export";
    TempDir dir;
    const std::string outDir = dir.File("out");
    ::mkdir(outDir.c_str(), 0777);

    if (listOnly)
        minutes.clear();
    if (!minutes.empty()) {
        std::printf("export of one coded song, -l 2 -f 3.2 to WAV, whole processes in turn with the\n"
                    "floor (the Debian decoder to /dev/null, then dd of the output's size), %d pairs\n",
                    pairs);
        std::printf("(a peak figure is at least this program's own, %.1f MB)\n", OwnPeakMb());
        std::printf("%-11s %8s %10s %10s %10s %12s %14s\n", "kind", "minutes", "export s",
                    "floor s", "ratio", "pair ratio", "peak RSS MB");
    }
    std::vector<OtherRun> others;
    for (uint32_t length : minutes) {
        const std::string source = dir.File("source.wav");
        WriteSource(source, length * 60.0);
        for (const Kind& kind : kKinds) {
            const std::string song = dir.File(std::string("song") + kind.mExtension);
            Encode(kind, source, length * 60.0, song);
            const std::string exported = outDir + "/song.wav";
            const std::vector<std::string> exportArgs = {exporter, "-l", "2", "-f", "3.2",
                                                         "-o", outDir, song};
            RunProcess(exportArgs);
            const uint64_t outBytes = FileSize(exported);
            // The intro and two bodies (the loop as Encode tags it): more than
            // the intro and one and a half.
            const double seconds = length * 60.0;
            const double start = LoopStartSeconds(seconds), body = seconds - 2 * start;
            const bool looped = double(outBytes) > (start + 1.5 * body) * kind.mLoopRate * 4;
            std::vector<std::string> decode = kind.mDecode;
            for (std::string& arg : decode)
                if (arg == "IN")
                    arg = song;
            const std::string floorOut = outDir + "/floor.bin";
            const std::vector<std::string> floor = {
                "/bin/sh", "-c",
                Quoted(decode) + " >/dev/null && dd if=/dev/zero of='" + floorOut +
                    "' bs=1M count=" + std::to_string(outBytes) + " iflag=count_bytes status=none"};
            ::sync();
            const PairedRuns runs = RunPairs(exportArgs, floor, pairs, [&] {
                ::unlink(exported.c_str());
                ::unlink(floorOut.c_str());
            });
            const bool succeeded = AllSucceeded(runs.mA) && AllSucceeded(runs.mB);
            const double ours = MedianSeconds(runs.mA), theirs = MedianSeconds(runs.mB);
            std::printf("%-11s %8u %10.3f %10.3f %10.2f %12.2f %14.1f%s%s\n", kind.mName, length, ours,
                        theirs, ours / theirs, Median(runs.mRatios),
                        double(MaxPeakRssKb(runs.mA)) / 1024, succeeded ? "" : "  (a run FAILED)",
                        looped ? "" : "  (the song did not loop)");
            ::unlink(exported.c_str());
            for (const auto& [format, extension] : kFormats) {
                std::vector<std::string> args = exportArgs;
                args.insert(args.begin() + 1, {"--format", format});
                SettleBetweenRuns();
                const ProcessRun run = RunProcess(args);
                others.push_back({kind.mName, length, format, run});
                ::unlink((outDir + "/song" + extension).c_str());
            }
            ::unlink(song.c_str());
        }
        ::unlink(source.c_str());
    }
    if (!others.empty()) {
        std::printf("\nthe same export to the other formats, one run each\n");
        std::printf("%-11s %8s %8s %10s %14s\n", "kind", "minutes", "format", "export s",
                    "peak RSS MB");
    }
    for (const OtherRun& other : others)
        std::printf("%-11s %8u %8s %10.3f %14.1f%s\n", other.mKind, other.mMinutes, other.mFormat,
                    other.mRun.mSeconds, double(other.mRun.mPeakRssKb) / 1024,
                    other.mRun.mStatus == 0 ? "" : "  (the run FAILED)");

    // The listing of 1,000 tagged songs of 30 s.
    const std::string source = dir.File("short.wav");
    WriteSource(source, 30);
    std::vector<std::string> listArgs = {exporter, "--list"};
    const std::string listFile = dir.File("songs.txt");
    FILE* list = std::fopen(listFile.c_str(), "w");
    for (const Kind& kind : kKinds) {
        const std::string first = dir.File(std::string("short") + kind.mExtension);
        Encode(kind, source, 30, first);
        const Bytes bytes = ReadFile(first);
        for (int i = 0; i < 250; ++i) {
            const std::string copy = dir.File("s" + std::to_string(i) + kind.mExtension);
            WriteFile(copy, bytes);
            listArgs.push_back(copy);
            std::fprintf(list, "%s\n", copy.c_str());
        }
    }
    std::fclose(list);
    ::sync();
    const PairedRuns runs = RunPairs(listArgs, {bench + "/head_floor", listFile}, pairs, [] {});
    std::printf("\n--list of 1,000 tagged songs of 30 s against reading their first 64 KiB, %d pairs\n",
                pairs);
    std::printf("%10s %10s %10s %12s%s\n", "list s", "floor s", "ratio", "pair ratio",
                AllSucceeded(runs.mA) && AllSucceeded(runs.mB) ? "" : "  (a run FAILED)");
    std::printf("%10.4f %10.4f %10.2f %12.2f\n", MedianSeconds(runs.mA), MedianSeconds(runs.mB),
                MedianSeconds(runs.mA) / MedianSeconds(runs.mB), Median(runs.mRatios));
    return 0;
}
