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

#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/Exception.h"
#include "common/TThread.h"
#include "jobs/Unit2.h"
#include "jobs/Unit3.h"

namespace {

const QEvent::Type kRunCallsEvent = QEvent::Type(QEvent::registerEventType());

struct PendingCall {
    const std::function<void()>* mCall = nullptr;
    bool mFinished = false;
    bool mAbandoned = false;
};

class CallReceiver;

std::mutex sMutex;
std::condition_variable sFinished;
std::deque<PendingCall*> sQueue;
CallReceiver* sReceiver = nullptr;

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
    static void RunQueuedCalls()
    {
        std::unique_lock lock(sMutex);
        while (!sQueue.empty()) {
            PendingCall* call = sQueue.front();
            sQueue.pop_front();
            lock.unlock();
            // The call catches its own exceptions (TThread::Synchronize).
            (*call->mCall)();
            lock.lock();
            call->mFinished = true;
            sFinished.notify_all();
        }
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
        throw Exception("The main thread no longer serves the worker.");
    sQueue.push_back(&call);
    WakeMainThread();
    sFinished.wait(lock, [&] { return call.mFinished; });
    if (call.mAbandoned)
        throw Exception("The main thread no longer serves the worker.");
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

void WaitForWorkers()
{
    if (Form3 && Form3->mFileThread)
        Form3->StopButtonClick();
    while (TThread::RunningCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
