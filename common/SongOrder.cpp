/*
 * Runs songs on worker threads while the calling thread hands over their results in index order,
 * and lets a song claim the right to run alone. In RunInSongOrder one mutex guards next, stopped
 * and done, and one condition variable wakes both the workers waiting for an earlier song and the
 * calling thread waiting for the next result. TSongGate keeps its own state, and each Enter call
 * needs a Leave of the same kind.
 */
#include "common/SongOrder.h"

#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

void RunInSongOrder(size_t iCount, unsigned iJobs,
                    const std::function<size_t(size_t iIndex)>& iAfter,
                    const std::function<void(size_t iIndex, unsigned iWorker)>& iWork,
                    const std::function<bool(size_t iIndex)>& iDeliver)
{
    if (iJobs <= 1 || iCount <= 1) {
        for (size_t index = 0; index < iCount; ++index) {
            iWork(index, 0);
            if (!iDeliver(index))
                return;
        }
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> done(iCount, false);
    size_t next = 0;
    bool stopped = false;
    auto worker = [&](unsigned iWorker) {
        for (;;) {
            size_t index;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (stopped || next >= iCount)
                    return;
                index = next++;
                const size_t after = iAfter(index);
                // Indices are handed out in order, so some worker already has the earlier song and
                // this wait ends when it is done.
                changed.wait(lock, [&] { return after >= iCount || done[after]; });
            }
            iWork(index, iWorker);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The flags are packed bits that share memory with their neighbours, so even
                // writes to different indices need the mutex.
                done[index] = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const unsigned count = unsigned(std::min<size_t>(iJobs, iCount));
    for (unsigned w = 0; w < count; ++w)
        threads.emplace_back(worker, w);
    auto stop = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        // The workers use this function's locals by reference, so they must end before it returns.
        for (std::thread& thread : threads)
            thread.join();
    };
    try {
        for (size_t index = 0; index < iCount; ++index) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return bool(done[index]); });
            }
            if (!iDeliver(index))
                break;
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

void TSongGate::EnterShared()
{
    std::unique_lock<std::mutex> lock(mMutex);
    // New shared songs hold back as soon as one waits to run alone; otherwise a steady stream of
    // them could keep mShared above 0.
    mChanged.wait(lock, [&] { return !mAlone && mAloneWaiting == 0; });
    ++mShared;
}

void TSongGate::LeaveShared()
{
    std::lock_guard<std::mutex> lock(mMutex);
    --mShared;
    mChanged.notify_all();
}

void TSongGate::EnterAlone()
{
    std::unique_lock<std::mutex> lock(mMutex);
    ++mAloneWaiting;
    mChanged.wait(lock, [&] { return !mAlone && mShared == 0; });
    --mAloneWaiting;
    mAlone = true;
}

void TSongGate::LeaveAlone()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAlone = false;
    mChanged.notify_all();
}

unsigned AvailableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the number is unknown.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}
