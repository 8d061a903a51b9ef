#include "common/TThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/Exception.h"

namespace {

// Stands in for the window layer's event loop: workers queue their calls,
// the test's own thread runs them.
class CallQueue {
public:
    void Post(const std::function<void()>& iCall)
    {
        std::unique_lock lock(mMutex);
        bool done = false;
        mCalls.push_back([&] {
            iCall();
            std::lock_guard doneLock(mMutex);
            done = true;
        });
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return done; });
    }

    // Runs queued calls until iUntil holds.
    void ServeUntil(const std::function<bool()>& iUntil)
    {
        std::unique_lock lock(mMutex);
        while (!iUntil()) {
            if (mCalls.empty()) {
                mChanged.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            auto call = std::move(mCalls.front());
            mCalls.pop_front();
            lock.unlock();
            call();
            lock.lock();
            mChanged.notify_all();
        }
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::function<void()>> mCalls;
};

class TestThread : public TThread {
public:
    explicit TestThread(std::function<void(TestThread&)> iBody) : mBody(std::move(iBody)) {}
    ~TestThread() override { mDeletedOn.set_value(std::this_thread::get_id()); }

    using TThread::Suspend;
    using TThread::Synchronize;

    std::promise<std::thread::id> mDeletedOn;
    std::thread::id mRanOn;

protected:
    void Execute() override
    {
        mRanOn = std::this_thread::get_id();
        mBody(*this);
    }

private:
    std::function<void(TestThread&)> mBody;
};

class TThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TThread::SetDispatcher([this](const std::function<void()>& iCall) { mQueue.Post(iCall); });
    }
    void TearDown() override { TThread::SetDispatcher(nullptr); }

    // Starts iThread and serves its calls on this thread until it has ended.
    void RunServingCalls(TestThread& iThread)
    {
        iThread.Resume();
        std::atomic<bool> finished{false};
        std::thread waiter([&] {
            iThread.WaitFor();
            finished = true;
        });
        mQueue.ServeUntil([&] { return finished.load(); });
        waiter.join();
    }

    CallQueue mQueue;
};

TEST_F(TThreadTest, RunsOnlyAfterResumeAndFreesItselfOnItsOwnThread)
{
    std::promise<std::thread::id> ran;
    auto* thread = new TestThread([&](TestThread&) { ran.set_value(std::this_thread::get_id()); });
    thread->FreeOnTerminate = true;
    std::future<std::thread::id> deleted = thread->mDeletedOn.get_future();
    std::future<std::thread::id> ranOn = ran.get_future();
    EXPECT_EQ(ranOn.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a thread created suspended ran before Resume";
    thread->Resume();
    const std::thread::id worker = ranOn.get();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(deleted.get(), worker);
}

TEST_F(TThreadTest, SuspendParksUntilTerminateOrResume)
{
    std::promise<void> parked;
    std::promise<void> resumed;
    int wakeUps = 0;
    TestThread thread([&](TestThread& iSelf) {
        parked.set_value();
        iSelf.Suspend(); // woken by Resume
        ++wakeUps;
        resumed.set_value();
        while (!iSelf.Terminated())
            iSelf.Suspend(); // woken by Terminate
    });
    thread.Resume();
    parked.get_future().get();
    std::future<void> resumedFuture = resumed.get_future();
    // Resume may come before the thread reaches Suspend; it is not lost then.
    thread.Resume();
    resumedFuture.get();
    EXPECT_FALSE(thread.Terminated());
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.Terminated());
    EXPECT_EQ(wakeUps, 1);
}

TEST_F(TThreadTest, SynchronizeRunsOnTheServingThreadAndWaits)
{
    const std::thread::id serving = std::this_thread::get_id();
    std::thread::id ranOn;
    int value = 0;
    bool sawValue = false;
    TestThread thread([&](TestThread& iSelf) {
        iSelf.Synchronize([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        sawValue = value == 42;
    });
    RunServingCalls(thread);
    EXPECT_EQ(ranOn, serving);
    EXPECT_TRUE(sawValue) << "Synchronize returned before the call had run";
}

TEST_F(TThreadTest, SynchronizeThrowsTheCallsExceptionInTheWorker)
{
    struct Case {
        std::string mName;
        std::function<void()> mThrow;
        std::string mExpected;
    };
    const std::vector<Case> cases = {
        {"Exception", [] { throw Exception("Illegal iBitsPerSample(24)"); },
         "Exception:Illegal iBitsPerSample(24)"},
        {"std::runtime_error", [] { throw std::runtime_error("broken"); }, "runtime_error:broken"},
        {"no exception", [] {}, "none"},
    };
    for (const Case& c : cases) {
        std::string caught;
        std::thread::id throwerThread;
        TestThread thread([&](TestThread& iSelf) {
            try {
                iSelf.Synchronize([&] {
                    throwerThread = std::this_thread::get_id();
                    c.mThrow();
                });
                caught = "none";
            } catch (const Exception& e) {
                caught = "Exception:" + e.Message;
            } catch (const std::runtime_error& e) {
                caught = std::string("runtime_error:") + e.what();
            }
        });
        RunServingCalls(thread);
        EXPECT_EQ(caught, c.mExpected) << c.mName;
        EXPECT_EQ(throwerThread, std::this_thread::get_id()) << c.mName;
    }
}

TEST(TThreadNoDispatcherTest, SynchronizeRunsTheCallInPlace)
{
    std::thread::id ranOn;
    std::thread::id worker;
    TestThread thread([&](TestThread& iSelf) {
        worker = std::this_thread::get_id();
        iSelf.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    });
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(ranOn, worker);
}

TEST(TThreadNoDispatcherTest, RunningCountFallsToZeroAfterTheFinishedHook)
{
    std::mutex mutex;
    std::condition_variable changed;
    int hookCalls = 0;
    TThread::SetFinishedHook([&] {
        std::lock_guard lock(mutex);
        ++hookCalls;
        changed.notify_all();
    });
    auto* thread = new TestThread([](TestThread&) { throw std::runtime_error("escapes Execute"); });
    thread->FreeOnTerminate = true;
    thread->Resume();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return hookCalls == 1; });
    }
    EXPECT_EQ(TThread::RunningCount(), 0u);
    TThread::SetFinishedHook(nullptr);
}

} // namespace
