#include "common/TThread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/Trace.h"

namespace {

std::mutex sHooksMutex;
TThread::Dispatcher sDispatcher;
std::function<void()> sFinishedHook;

std::mutex sRunningMutex;
size_t sRunning = 0;

[[noreturn]] void RefuseDestruction(const char* iWhy)
{
    std::fprintf(stderr, "TThread: %s\n", iWhy);
    std::abort();
}

} // namespace

void TThread::SetDispatcher(Dispatcher iDispatcher)
{
    std::lock_guard lock(sHooksMutex);
    sDispatcher = std::move(iDispatcher);
}

void TThread::SetFinishedHook(std::function<void()> iHook)
{
    std::lock_guard lock(sHooksMutex);
    sFinishedHook = std::move(iHook);
}

size_t TThread::RunningCount()
{
    std::lock_guard lock(sRunningMutex);
    return sRunning;
}

void TThread::operator delete(TThread* iThread, std::destroying_delete_t)
{
    iThread->StopBeforeDelete();
    // The whole object's address, taken while its dynamic type is still known.
    void* memory = dynamic_cast<void*>(iThread);
    iThread->~TThread();
    ::operator delete(memory);
}

void* TThread::operator new(std::size_t iSize)
{
    return ::operator new(iSize);
}

void TThread::operator delete(void* iMemory)
{
    ::operator delete(iMemory);
}

void TThread::StopBeforeDelete()
{
    bool running = false;
    {
        std::lock_guard lock(mMutex);
        running = mStarted && !mExecuteEnded;
    }
    // On its own thread: after Execute (free on terminate) or from inside it.
    if (!running || mThread.get_id() == std::this_thread::get_id())
        return;
    if (!mThread.joinable())
        RefuseDestruction("deleted while it runs, but it frees itself when Execute returns");
    Terminate();
    WaitFor();
}

TThread::TThread(std::function<void()> iExecute) : mExecute(std::move(iExecute)) {}

TThread::~TThread()
{
    if (!mThread.joinable())
        return;
    if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();
        return;
    }
    {
        std::lock_guard lock(mMutex);
        if (!mExecuteEnded)
            RefuseDestruction("destroyed while Execute runs; Terminate and WaitFor it first");
    }
    mThread.join();
}

void TThread::Resume()
{
    std::lock_guard lock(mMutex);
    if (!mStarted) {
        mStarted = true;
        {
            std::lock_guard running(sRunningMutex);
            ++sRunning;
        }
        mThread = std::thread(&TThread::Run, this);
        // A thread that deletes itself cannot be joined by anyone.
        if (FreeOnTerminate)
            mThread.detach();
        return;
    }
    mResumeRequested = true;
    mWake.notify_all();
}

void TThread::Terminate()
{
    mTerminated.store(true);
    std::lock_guard lock(mMutex);
    mWake.notify_all();
}

void TThread::WaitFor()
{
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

void TThread::Suspend()
{
    std::unique_lock lock(mMutex);
    // A Resume that came first is not lost: it ends this Suspend at once.
    mWake.wait(lock, [this] { return mResumeRequested || mTerminated.load(); });
    mResumeRequested = false;
}

void TThread::Synchronize(const std::function<void()>& iCall)
{
    Dispatcher dispatcher;
    {
        std::lock_guard lock(sHooksMutex);
        dispatcher = sDispatcher;
    }
    std::exception_ptr failure;
    auto guarded = [&] {
        try {
            iCall();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (dispatcher)
        dispatcher(guarded);
    else
        guarded();
    if (failure)
        std::rethrow_exception(failure);
}

void TThread::Run()
{
    bool freeOnTerminate = false;
    {
        // Waits until Resume has finished with the object (it detaches the thread).
        std::lock_guard lock(mMutex);
        // Read before Execute: a thread that frees itself is gone afterwards.
        freeOnTerminate = FreeOnTerminate;
    }
    try {
        mExecute();
    } catch (const std::exception& e) {
        // Nothing may leave a thread function; the owner reports its own failures.
        Trace("thread ended by an exception: %s\n", e.what());
    } catch (...) {
        Trace("thread ended by an exception\n");
    }
    {
        std::lock_guard lock(mMutex);
        mExecuteEnded = true;
    }
    if (freeOnTerminate)
        delete this;
    std::function<void()> hook;
    {
        std::lock_guard lock(sHooksMutex);
        hook = sFinishedHook;
    }
    // The hook runs under the lock, so once RunningCount() has said 0 no
    // finished thread is still inside its hook.
    std::lock_guard running(sRunningMutex);
    --sRunning;
    if (hook)
        hook();
}
