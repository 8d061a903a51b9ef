/*
 * Exercises TThread through small subclasses: starting on Resume, parking in Suspend, handing
 * calls to another thread with Synchronize, and the ways a thread object may be destroyed. The
 * fixture routes Synchronize into a queue that the test's own thread serves, so those tests can
 * start a worker, pump the queue and join through a helper; the tests without the fixture set no
 * dispatcher. Worker and test share plain local variables, and promises, WaitFor and the waiting
 * inside Synchronize order the access to them. The delete tests compare the order of lines in a
 * shared log.
 */
#include "common/TThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/Exception.h"

namespace {

// Stands in for the window layer's event loop: workers queue their calls,
// the test's own thread runs them.
class CallQueue {
public:
    // Blocks the calling worker until the serving thread has run iCall. The queued lambda refers
    // to iCall and done on this stack frame, which still exists then because Post waits for done.
    // The flag is set after iCall returns, so iCall must not let an exception out.
    void Post(const std::function<void()>& iCall)
    {
        std::unique_lock lock(mMutex);
        bool done = false;
        mCalls.push_back([&] {
            iCall();
            // With the mutex held for the write, the waiter in Post either sees done as true or is
            // already waiting when ServeUntil notifies.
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
                // The condition may turn true without a notify, as the finished flag in
                // RunServingCalls does, so the wait is cut into 5 ms slices and iUntil is asked
                // again.
                mChanged.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            auto call = std::move(mCalls.front());
            mCalls.pop_front();
            // The call locks mMutex itself to set done, and the mutex is not recursive: running it
            // under this lock would deadlock.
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
    // The base is built before mBody, so the lambda captures this and reads mBody when it runs,
    // which is after Resume and thus after the constructor.
    explicit TestThread(std::function<void(TestThread&)> iBody)
        : TThread([this] { mBody(*this); }), mBody(std::move(iBody))
    {
    }
    ~TestThread() override { mDeletedOn.set_value(std::this_thread::get_id()); }

    using TThread::Suspend;
    using TThread::Synchronize;

    std::promise<std::thread::id> mDeletedOn;

private:
    std::function<void(TestThread&)> mBody;
};

class TThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TThread::SetDispatcher([this](const std::function<void()>& iCall) { mQueue.Post(iCall); });
    }
    // The dispatcher captures this fixture, so it must not outlive it.
    void TearDown() override { TThread::SetDispatcher(nullptr); }

    // Starts iThread and serves its calls on this thread until it has ended.
    void RunServingCalls(TestThread& iThread)
    {
        iThread.Resume();
        std::atomic<bool> finished{false};
        // WaitFor needs a thread of its own: if this one waited, nobody would serve the queue and
        // a worker inside Synchronize would hang.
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
    // Taken while the object surely exists. After Resume the thread may delete itself at once, so
    // the pointer is not used again.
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
        // The loop parks the thread again after a wake-up that did not come from Terminate.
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
        // Read right after Synchronize: this sees 42 if the call has finished by then, and 0 if it
        // had merely been queued.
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
        {"Exception", [] { throw Exception(ErrorKind::IllegalBits, {"24"}); },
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

// With no dispatcher the call needs no serving thread, so the test can block in WaitFor directly
// while the worker runs it.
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
    // Notifies while still holding the mutex, so the waiting test cannot move on before the hook
    // is done with the condition variable.
    TThread::SetFinishedHook([&] {
        std::lock_guard lock(mutex);
        ++hookCalls;
        changed.notify_all();
    });
    // The body throws on purpose: an exception that leaves Execute must neither end the process
    // nor keep the finished hook from being called.
    auto* thread = new TestThread([](TestThread&) { throw std::runtime_error("escapes Execute"); });
    thread->FreeOnTerminate = true;
    thread->Resume();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return hookCalls == 1; });
    }
    EXPECT_EQ(TThread::RunningCount(), 0u);
    // The hook refers to locals of this test, so it is removed before they go.
    TThread::SetFinishedHook(nullptr);
}

// Lines written by a thread and by its destructor, in the order they came.
class EventLog {
public:
    void Add(const std::string& iEvent)
    {
        std::lock_guard lock(mMutex);
        mEvents.push_back(iEvent);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

// Works on a heap member of its own: parks until told to stop, then reads
// the member once more. Its destructor frees the member.
class MemberUser : public TThread {
public:
    MemberUser(EventLog& iLog, bool iStopAtOnce)
        : TThread([this] { Work(); }), mLog(iLog), mStopAtOnce(iStopAtOnce)
    {
    }
    ~MemberUser() override { mLog.Add("destroyed"); }

    std::promise<void> mStarted;

private:
    void Work()
    {
        mStarted.set_value();
        while (!mStopAtOnce && !Terminated())
            Suspend();
        // The last of 1000 sevens gives "execute ended with 7". If the members had been destroyed
        // first, this would read a freed vector.
        mLog.Add("execute ended with " + std::to_string(mSamples.back()));
    }

    EventLog& mLog;
    const bool mStopAtOnce;
    std::vector<int> mSamples = std::vector<int>(1000, 7);
};

TEST(TThreadDeleteTest, DeleteWaitsForExecuteBeforeAnyDestructorRuns)
{
    struct Case {
        std::string mName;
        bool mResume;
        bool mStopAtOnce; // Execute returns by itself before the delete
        std::vector<std::string> mExpected;
    };
    const std::vector<Case> cases = {
        {"running, parked in Suspend", true, false, {"execute ended with 7", "destroyed"}},
        {"Execute already returned", true, true, {"execute ended with 7", "destroyed"}},
        {"never resumed", false, false, {"destroyed"}},
    };
    for (const Case& c : cases) {
        EventLog log;
        TThread* thread = new MemberUser(log, c.mStopAtOnce);
        if (c.mResume) {
            std::future<void> started = static_cast<MemberUser*>(thread)->mStarted.get_future();
            thread->Resume();
            started.get();
        }
        if (c.mStopAtOnce) {
            // Waits until the line is there, without WaitFor: the delete joins.
            while (log.Events().empty())
                std::this_thread::yield();
        }
        // In the parked case this delete alone has to set Terminated, wake the thread and wait for
        // it before ~MemberUser logs its line.
        delete thread;
        EXPECT_EQ(log.Events(), c.mExpected) << c.mName;
    }
}

TEST(TThreadDeleteTest, ASubclassConstructorThatThrowsFreesTheObject)
{
    struct Throws : public TThread {
        // The TThread base is complete when this throws, so its destructor runs and the memory is
        // released, without a destructor call for Throws.
        Throws() : TThread([] {}) { throw std::runtime_error("no resources"); }
    };
    EXPECT_THROW(new Throws, std::runtime_error); // LeakSanitizer sees the memory otherwise
}

TEST(TThreadDeathTest, DestroyingARunningThreadOtherwiseAbortsWithAMessage)
{
    // This style runs the statement in a freshly started copy of the test program, which suits
    // code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EventLog log;
    auto runningOnTheStack = [&] {
        // Here the destructor runs through scope exit, not through delete, while the worker has
        // not been told to stop.
        MemberUser thread(log, false);
        std::future<void> started = thread.mStarted.get_future();
        thread.Resume();
        started.get();
    }; // no Terminate and WaitFor before the scope ends
    EXPECT_DEATH(runningOnTheStack(), "TThread: destroyed while Execute runs");
    auto freesItselfDeletedByAnother = [&] {
        auto* thread = new MemberUser(log, false);
        // This hands the object to its own thread, so a delete from outside would give it two
        // owners.
        thread->FreeOnTerminate = true;
        std::future<void> started = thread->mStarted.get_future();
        thread->Resume();
        started.get();
        delete thread;
    };
    EXPECT_DEATH(freesItselfDeletedByAnother(),
                 "TThread: deleted while it runs, but it frees itself");
}

// Execute of a subclass two levels down, reading what the last constructor built.
class BaseJob : public TThread {
protected:
    explicit BaseJob(std::function<void()> iExecute) : TThread(std::move(iExecute)) {}
    std::string mBaseText = "base";
};

// The constructor waits 100 ms and then builds mText, which Work reads. A thread started too early
// would show both in the flag and in the text sent to mSeen.
class DerivedJob : public BaseJob {
public:
    explicit DerivedJob(std::promise<std::string>& iSeen) : BaseJob([this] { Work(); }), mSeen(iSeen)
    {
        // A thread started by a base constructor would run Execute during this body.
        mRanDuringConstruction =
            mRan.get_future().wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
        mText = std::make_unique<std::string>(mBaseText + "+derived");
    }

    bool mRanDuringConstruction = true;

private:
    void Work()
    {
        mRan.set_value();
        mSeen.set_value(mText ? *mText : "constructor not finished");
    }

    std::promise<std::string>& mSeen;
    std::promise<void> mRan;
    std::unique_ptr<std::string> mText;
};

// A thread cannot be created running: there is no constructor that starts it.
struct InheritsTheConstructors : TThread {
    using TThread::TThread;
};
static_assert(!std::is_constructible_v<InheritsTheConstructors, bool>);

TEST(TThreadCreateTest, ExecuteStartsOnlyOnResumeOnceTheObjectIsWhole)
{
    std::promise<std::string> seen;
    DerivedJob job(seen);
    EXPECT_FALSE(job.mRanDuringConstruction);
    job.Resume();
    EXPECT_EQ(seen.get_future().get(), "base+derived");
    // Work has delivered its text but may still be running, and job must not leave the scope
    // before it ends.
    job.WaitFor();
}

} // namespace
