// Exports of many songs as whole processes, in turn with the per-file floor
// (export_floor: one read of each input, one create, write of its exact size
// and rename of each output; with writes of 1 MiB and of 64 KiB, the
// cheaper of the two taken): 2,000 short songs (1 to 3 s, 44.1 kHz 16-bit
// stereo) and an archive of 20,000 short entries (1 to 3 s, 8 kHz 8-bit mono),
// each with -l 2 -f 3.2 and -j 1 against the floor, and the default (one job
// per core) against -j 1.
//   many_songs_bench [--pairs N]      (default 7)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ProcessTiming.h"
#include "archive/ovk.h"
#include "common/SongOrder.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"

namespace {

uint64_t FileSize(const std::string& iPath)
{
    struct stat status {};
    return ::stat(iPath.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

void EmptyFolder(const std::string& iPath)
{
    for (const std::string& name : ListFolder(iPath))
        ::unlink((iPath + "/" + name).c_str());
}

struct Input {
    std::string mFile;
    uint64_t mOffset = 0;
    uint64_t mLength = 0; // 0: the whole file
    std::string mName;    // the output's name
};

void Measure(const char* iWhat, const char* iFolder, const std::vector<std::string>& iFiles,
             const std::vector<Input>& iInputs, const std::string& iDir, int iPairs)
{
    const std::string bench = ProgramFolder();
    const std::string out = iDir + "/" + iFolder;
    ::mkdir(out.c_str(), 0777);
    std::vector<std::string> one = {
        bench + "/../brelvo-export", "-j", "1", "-l", "2", "-f", "3.2", "-o", out};
    one.insert(one.end(), iFiles.begin(), iFiles.end());
    std::vector<std::string> many = one;
    many.erase(many.begin() + 1, many.begin() + 3);
    RunProcess(one);
    // The floor writes what the export wrote, file by file.
    const std::string list = out + ".floor.txt";
    FILE* file = std::fopen(list.c_str(), "w");
    for (const Input& input : iInputs)
        std::fprintf(file, "%s %llu %llu %s/%s %llu\n", input.mFile.c_str(),
                     (unsigned long long)input.mOffset, (unsigned long long)input.mLength,
                     out.c_str(), input.mName.c_str(),
                     (unsigned long long)FileSize(out + "/" + input.mName));
    std::fclose(file);
    const std::vector<std::vector<std::string>> floors = {
        {bench + "/export_floor", "-f", list}, {bench + "/export_floor", "-w", "64", "-f", list}};
    const char* floorWrites[] = {"1 MiB", "64 KiB"};
    auto clean = [&] { EmptyFolder(out); };
    const std::vector<PairedRuns> againstFloors = RunPairsAgainstEach(one, floors, iPairs, clean);
    const size_t strongest = StrongestFloor(againstFloors);
    const PairedRuns& againstFloor = againstFloors[strongest];
    const PairedRuns againstOne = RunPairs(many, one, iPairs, clean);
    clean();
    bool succeeded = AllSucceeded(againstOne.mA);
    for (const PairedRuns& runs : againstFloors)
        succeeded = succeeded && AllSucceeded(runs.mA) && AllSucceeded(runs.mB);
    if (!succeeded)
        std::printf("a run failed\n");
    std::printf("%-28s %8zu %10.3f %10.3f %10.2f %13s %10.3f %10.2f %10.1f\n", iWhat,
                iInputs.size(), MedianSeconds(againstFloor.mA), MedianSeconds(againstFloor.mB),
                Median(againstFloor.mRatios), floorWrites[strongest], MedianSeconds(againstOne.mA),
                1 / Median(againstOne.mRatios), double(MaxPeakRssKb(againstOne.mA)) / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = 7;
    if (argc == 3 && std::strcmp(argv[1], "--pairs") == 0)
        pairs = std::max(1, std::atoi(argv[2]));
    TempDir dir;
    const std::string archive = dir.File("music.ovk");
    auto songName = [](uint32_t iIndex) { return "song" + std::to_string(iIndex) + ".wav"; };
    // The inputs are built in a child process: a spawned program's peak
    // memory as the kernel tells it is never below its parent's peak.
    if (pid_t child = ::fork(); child == 0) {
        for (uint32_t i = 0; i < 2000; ++i) {
            const uint32_t frames = 44100 + (i * 7919) % 88200;
            WriteFile(dir.File(songName(i)),
                      Song(2, 44100, 16, Pattern(size_t(frames) * 4, i), {{22050, frames}}));
        }
        std::vector<OvkEntry> entries;
        for (uint32_t i = 0; i < 20000; ++i) {
            const uint32_t frames = 8000 + (i * 7919) % 16000;
            entries.push_back({"bgm" + std::to_string(i) + ".wav",
                               Song(1, 8000, 8, Pattern(frames, i), {{4000, frames}})});
        }
        WriteFile(archive, OvkArchive(entries));
        ::_exit(0);
    } else {
        ::waitpid(child, nullptr, 0);
    }
    // The new inputs on disk before the timing: their write-back would
    // otherwise run under the timed processes, in some more than in others.
    // They stay in the page cache.
    ::sync();
    std::vector<std::string> files;
    std::vector<Input> songs;
    for (uint32_t i = 0; i < 2000; ++i) {
        files.push_back(dir.File(songName(i)));
        songs.push_back({files.back(), 0, 0, songName(i)});
    }
    std::vector<Input> archived;
    TOvk ovk;
    ovk.Open(archive);
    for (int32_t index = 1; index < ovk.GetCount(); ++index) {
        std::string name;
        uint32_t size = 0, offset = 0;
        ovk.ReadEntry(name, size, offset, index);
        archived.push_back({archive, offset, size, name});
    }
    ovk.Close();

    std::printf("many songs, -l 2 -f 3.2, whole processes in turn, %d pairs, %u cores\n", pairs,
                AvailableCores());
    std::printf("(a peak figure is at least this program's own, %.1f MB)\n", OwnPeakMb());
    std::printf("%-28s %8s %10s %10s %10s %13s %10s %10s %10s\n", "", "songs", "-j 1 s", "floor s",
                "ratio", "floor writes", "default s", "speed-up", "peak MB");
    Measure("2,000 songs of 1-3 s", "songs", files, songs, dir.Path(), pairs);
    Measure("archive of 20,000 entries", "archive", {archive}, archived, dir.Path(), pairs);
    std::printf("goals: ratio (-j 1 / floor) <= 1.2; speed-up (-j 1 / default) >= 2 on 4 or more "
                "cores\n");
    return 0;
}
