#pragma once
// Whole-process timing for the benchmarks: a program run to its end with its
// wall time and the peak memory the kernel accounted to it (wait4), two
// programs run in turn A B A B ... with a settle before each run, medians of
// the runs and of the pair ratios.
#include <string>
#include <vector>

struct ProcessRun {
    double mSeconds = 0;
    long mPeakRssKb = 0;
    int mStatus = -1;
};

// Runs iArgs[0] with the arguments, standard output and error to /dev/null.
ProcessRun RunProcess(const std::vector<std::string>& iArgs);

struct PairedRuns {
    std::vector<ProcessRun> mA, mB;
    std::vector<double> mRatios; // A / B of each pair
};

double Median(std::vector<double> iValues);

// Before each run: what a run left in the kernel (the outputs it freed, its
// write-back) settles first. On a virtual machine that hands freed memory
// back to its host (two seconds after it is freed), runs straight after one
// another were fast and slow by turns, so that in A B A B ... one side got
// the slow turns for a whole benchmark (ratios of 0.8 and 1.6 for the same
// two programs). A pause of 0.2 s still let that happen at times; with 3 s,
// long enough for the hand-back of what the last run freed, both programs'
// runs were steady in every trial.
void SettleBetweenRuns();

// iPairs pairs after one warm-up pair; iBetween runs before each run (and
// is not timed), e.g. to remove the outputs of the run before.
template <typename Between>
PairedRuns RunPairs(const std::vector<std::string>& iA, const std::vector<std::string>& iB,
                    int iPairs, Between iBetween)
{
    PairedRuns runs;
    for (int pair = -1; pair < iPairs; ++pair) {
        iBetween();
        SettleBetweenRuns();
        ProcessRun a = RunProcess(iA);
        iBetween();
        SettleBetweenRuns();
        ProcessRun b = RunProcess(iB);
        if (pair < 0)
            continue;
        runs.mA.push_back(a);
        runs.mB.push_back(b);
        runs.mRatios.push_back(a.mSeconds / b.mSeconds);
    }
    return runs;
}

// A against each of several floors, iPairs pairs each. Which way of doing
// the floor's work is cheapest depends on the kernel (the size of its
// writes, for one), so A is held to the strongest: StrongestFloor is the
// one A's median pair ratio is highest against.
template <typename Between>
std::vector<PairedRuns> RunPairsAgainstEach(const std::vector<std::string>& iA,
                                            const std::vector<std::vector<std::string>>& iFloors,
                                            int iPairs, Between iBetween)
{
    std::vector<PairedRuns> runs;
    for (const std::vector<std::string>& floor : iFloors)
        runs.push_back(RunPairs(iA, floor, iPairs, iBetween));
    return runs;
}
size_t StrongestFloor(const std::vector<PairedRuns>& iRuns);

double MedianSeconds(const std::vector<ProcessRun>& iRuns);
long MaxPeakRssKb(const std::vector<ProcessRun>& iRuns);
bool AllSucceeded(const std::vector<ProcessRun>& iRuns);
// This process's peak resident memory. A spawned child's peak as the kernel
// tells it is never below this: the child starts in this process's memory.
double OwnPeakMb();
// The folder of the running program, e.g. build/bench.
std::string ProgramFolder();
