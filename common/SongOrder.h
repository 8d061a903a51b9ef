#pragma once
// Work on many songs side by side whose results are taken in song order,
// each as soon as it and every song before it are done.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// Runs iWork(index, worker) for each index below iCount on up to iJobs
// threads (worker numbers 0 to iJobs - 1; a worker runs one song at a time)
// and calls iDeliver(index) on the calling thread in index order once that
// song is done. A song starts only after the song iAfter(index) (an earlier
// index, or iCount for none) is done. When iDeliver returns false no further
// song starts, the running ones finish and no further one is delivered.
// iWork must not throw; what iDeliver throws passes out once the running
// songs have finished.
void RunInSongOrder(size_t iCount, unsigned iJobs,
                    const std::function<size_t(size_t iIndex)>& iAfter,
                    const std::function<void(size_t iIndex, unsigned iWorker)>& iWork,
                    const std::function<bool(size_t iIndex)>& iDeliver);

// Lets songs run side by side, or one song alone once those running have
// finished (songs that want to start meanwhile wait for it).
class TSongGate {
public:
    void EnterShared();
    void LeaveShared();
    void EnterAlone();
    void LeaveAlone();

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    unsigned mShared = 0;
    unsigned mAloneWaiting = 0;
    bool mAlone = false;
};

// The number of processors this process may run on.
unsigned AvailableCores();
