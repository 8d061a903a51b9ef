// The workers' synchronous calls into the main thread's Qt event loop, and
// the wait for the workers at program exit.
//
// A worker queues its call under a std::mutex, posts an event that makes the
// main thread run the queue, and waits on a condition variable. Posted events
// are served by whatever event loop the main thread is in (a dialog's modal
// loop, a message box, the main loop), and the hand-over stays visible to
// ThreadSanitizer, which cannot see the locks inside Qt.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/Exception.h"
#include "common/TThread.h"
#include "jobs/WorkerDispatch.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer, so the locks inside Qt are invisible
// to it: memory that Qt's own code touches under them (its posted-event
// queue) would look raced. Every program with the jobs gets this default.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace {

const QEvent::Type kRunCallsEvent = QEvent::Type(QEvent::registerEventType());

struct PendingCall {
    const std::function<void()>* mCall = nullptr;
    bool mFinished = false;
    bool mAbandoned = false;
};

class CallReceiver;

// Longest time the main thread serves calls without returning to its event
// loop, and how long it waits there for a worker's next call.
constexpr std::chrono::milliseconds kBatchTime{20};
constexpr std::chrono::microseconds kNextCallWait{500};

std::mutex sMutex;
std::condition_variable sFinished; // a call has run
std::condition_variable sQueued;   // a call was queued
std::deque<PendingCall*> sQueue;
CallReceiver* sReceiver = nullptr;
// The main thread waits in RunQueuedCalls for the next call and will see it.
bool sServing = false;
// A served call asked the main thread to get back to its event loop.
bool sEndBatch = false;

void WakeMainThread();

// Lives on the main thread as long as the application object.
class CallReceiver : public QObject {
public:
    explicit CallReceiver(QObject* iParent) : QObject(iParent) {}

    ~CallReceiver() override
    {
        // No loop will serve what is still queued: release its workers.
        std::lock_guard lock(sMutex);
        for (PendingCall* call : sQueue) {
            call->mAbandoned = true;
            call->mFinished = true;
        }
        sQueue.clear();
        sReceiver = nullptr;
        sFinished.notify_all();
    }

    bool event(QEvent* iEvent) override
    {
        if (iEvent->type() != kRunCallsEvent)
            return QObject::event(iEvent);
        RunQueuedCalls();
        return true;
    }

private:
    // Serves calls as long as a worker keeps making them, within a short
    // time, so that the windows repaint once per batch instead of once per
    // status line. Each call still runs on its own, in order, while its
    // worker waits.
    static void RunQueuedCalls()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + kBatchTime;
        std::unique_lock lock(sMutex);
        sServing = true;
        sEndBatch = false;
        for (;;) {
            if (sQueue.empty() &&
                !sQueued.wait_for(lock, kNextCallWait, [] { return !sQueue.empty(); }))
                break;
            PendingCall* call = sQueue.front();
            sQueue.pop_front();
            // The call may open a message box or a dialog, whose loop must
            // then be woken for calls queued meanwhile.
            sServing = false;
            lock.unlock();
            // The call catches its own exceptions (TThread::Synchronize).
            (*call->mCall)();
            lock.lock();
            sServing = true;
            call->mFinished = true;
            sFinished.notify_all();
            if (sEndBatch || Clock::now() >= deadline)
                break;
        }
        sServing = false;
        // A call queued after the last look needs an event of its own.
        if (!sQueue.empty())
            WakeMainThread();
    }
};

// Call with sMutex held.
void WakeMainThread()
{
    if (sReceiver)
        QCoreApplication::postEvent(sReceiver, new QEvent(kRunCallsEvent));
}

void RunOnMainThread(const std::function<void()>& iCall)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        iCall();
        return;
    }
    PendingCall call;
    call.mCall = &iCall;
    std::unique_lock lock(sMutex);
    if (!sReceiver)
        throw Exception(ErrorKind::WorkerUnserved);
    sQueue.push_back(&call);
    if (sServing)
        sQueued.notify_one();
    else
        WakeMainThread();
    sFinished.wait(lock, [&] { return call.mFinished; });
    if (call.mAbandoned)
        throw Exception(ErrorKind::WorkerUnserved);
}

} // namespace

void InstallWorkerDispatcher()
{
    {
        std::lock_guard lock(sMutex);
        if (sReceiver)
            return;
        sReceiver = new CallReceiver(QCoreApplication::instance());
    }
    TThread::SetDispatcher(RunOnMainThread);
    // Wakes WaitForWorkers, which sleeps in the event loop.
    TThread::SetFinishedHook([] {
        std::lock_guard lock(sMutex);
        WakeMainThread();
    });
}

void EndCallBatch()
{
    std::lock_guard lock(sMutex);
    sEndBatch = true;
}

void ServeUntilWorkersEnd()
{
    while (TThread::RunningCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
