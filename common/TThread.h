#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

// A worker thread in the style of the window framework's thread class:
// created suspended, started by Resume, stopped cooperatively through
// Terminate, optionally deleting itself on its own thread once Execute has
// returned. Execute is the body the thread is given when it is created; the
// layers above hand it down, so this layer calls nothing of theirs.
// Synchronize runs a call on the main thread through the dispatcher that the
// window layer installs at start-up.
//
// Execute usually runs on a subclass's members, so the thread must not run
// while they are being built or destroyed. Hence a thread is always created
// suspended (a start from this constructor would run Execute before the
// subclass's constructor has finished), and `delete` stops a running thread
// and waits for it before any destructor runs (see operator delete).
class TThread {
public:
    // Runs iCall on the main thread and returns once it has run there. Must
    // also work while the main thread sits in a nested event loop.
    using Dispatcher = std::function<void(const std::function<void()>& iCall)>;

    // Installed once at start-up, before the first thread is resumed. Without
    // a dispatcher, Synchronize runs the call on the calling thread.
    static void SetDispatcher(Dispatcher iDispatcher);
    // Called on a worker thread as it stops counting as running (see
    // RunningCount), so that a waiting main thread can wake up. It runs under
    // the lock of RunningCount and must neither throw nor call it.
    static void SetFinishedHook(std::function<void()> iHook);
    // Threads resumed whose thread function has not yet finished.
    static size_t RunningCount();

    // Created suspended: iExecute runs on the thread from the first Resume,
    // which the creator calls once the object is whole. A subclass may hand
    // down a call of its own members.
    explicit TThread(std::function<void()> iExecute);
    // Destroying a thread whose Execute still runs other than through
    // `delete` (a thread on the stack or a member left without WaitFor)
    // aborts with a message: its subclass's members are already gone.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // `delete` on a resumed thread that does not free itself calls Terminate
    // and waits for Execute to return, then destroys the object. Deleting a
    // running thread that frees itself, from another thread, aborts with a
    // message (it will delete itself).
    static void operator delete(TThread* iThread, std::destroying_delete_t);
    // The plain pair that goes with it; the second one frees the memory when
    // a subclass's constructor throws.
    static void* operator new(std::size_t iSize);
    static void operator delete(void* iMemory);

    // Starts the thread the first time; afterwards wakes it from Suspend.
    void Resume();
    // Sets the stop flag and wakes the thread if it is parked in Suspend.
    void Terminate();
    bool Terminated() const { return mTerminated.load(); }
    // Waits for a thread that does not free itself to finish.
    void WaitFor();

    // Set before Resume: the object is deleted on its own thread after Execute.
    bool FreeOnTerminate = false;

protected:
    // Parks the calling (own) thread until Resume or Terminate; a Resume
    // made while the thread was running ends the next Suspend at once.
    void Suspend();
    // Runs iCall on the main thread and waits for it; an exception it throws
    // there is thrown again here.
    void Synchronize(const std::function<void()>& iCall);

private:
    void Run();
    // Before destruction: stops and waits for a running thread, or refuses.
    void StopBeforeDelete();

    const std::function<void()> mExecute;
    std::atomic<bool> mTerminated{false};
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mResumeRequested = false;
    bool mStarted = false;
    bool mExecuteEnded = false;
    std::thread mThread;
};
