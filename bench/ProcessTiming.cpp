/*
 * Spawns a program, waits for it and reduces the measurements of repeated runs to the figures a
 * benchmark prints. RunProcess fills one ProcessRun; the helpers over lists of runs take their
 * median time, highest peak or overall success. Failures are carried in mStatus rather than
 * thrown, so check AllSucceeded before relying on the times.
 */
#include "ProcessTiming.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ProcessRun RunProcess(const std::vector<std::string>& iArgs)
{
    std::vector<char*> argv;
    for (const std::string& arg : iArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A failed spawn or wait leaves the defaults, and the status of -1 then counts as a failure.
    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            run.mSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.mPeakRssKb = usage.ru_maxrss;
            // Exit code 3 stays 3; death by signal 9 becomes 128 + 9 = 137.
            run.mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

void SettleBetweenRuns()
{
    ::sync();
    ::sleep(3);
}

double Median(std::vector<double> iValues)
{
    if (iValues.empty())
        return 0;
    std::sort(iValues.begin(), iValues.end());
    const size_t n = iValues.size();
    // The sorted values 1, 2, 4, 9 give (2 + 4) / 2 = 3.
    return n % 2 ? iValues[n / 2] : (iValues[n / 2 - 1] + iValues[n / 2]) / 2;
}

double MedianSeconds(const std::vector<ProcessRun>& iRuns)
{
    std::vector<double> seconds;
    for (const ProcessRun& run : iRuns)
        seconds.push_back(run.mSeconds);
    return Median(seconds);
}

long MaxPeakRssKb(const std::vector<ProcessRun>& iRuns)
{
    long peak = 0;
    for (const ProcessRun& run : iRuns)
        peak = std::max(peak, run.mPeakRssKb);
    return peak;
}

bool AllSucceeded(const std::vector<ProcessRun>& iRuns)
{
    // True for an empty list.
    return std::all_of(iRuns.begin(), iRuns.end(),
                       [](const ProcessRun& iRun) { return iRun.mStatus == 0; });
}

double OwnPeakMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in KiB, so 2048 gives 2.0.
    return double(usage.ru_maxrss) / 1024.0;
}

std::string ProgramFolder()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string self(path, size_t(length));
    return self.substr(0, self.rfind('/'));
}

size_t StrongestFloor(const std::vector<PairedRuns>& iRuns)
{
    size_t strongest = 0;
    // The strict comparison keeps the earliest on a tie; an empty list also gives 0.
    for (size_t i = 1; i < iRuns.size(); ++i)
        if (Median(iRuns[i].mRatios) > Median(iRuns[strongest].mRatios))
            strongest = i;
    return strongest;
}
