/*
 * Runs FindLoops on a worker thread and hands the result over on the thread that started the
 * search. Start launches the worker and a polling timer; the worker stores its result and then
 * sets mFinished, and the timer's next tick joins the thread and calls the callback. Stop ends
 * either stage early and drops both callback and result.
 */
#include "ui/LoopSearch.h"

#include "wave/TWav.h"

namespace {

constexpr int kCollectMilliseconds = 30;

} // namespace

TLoopSearch::~TLoopSearch()
{
    Stop();
}

void TLoopSearch::Start(const TWav& iWav, QObject* iContext, Done iDone)
{
    Stop();
    if (!iWav.mWave)
        return;
    // Stop has left this true; without the reset the new search would be told to give up at once.
    mStop = false;
    mFinished = false;
    mDone = std::move(iDone);
    const uint8_t* data = iWav.mWave.get();
    const uint64_t bytes = iWav.mWaveSize;
    const WAVEFORMATEX format = iWav.mFormat;
    const int32_t blockSize = iWav.mBlockSize;
    mThread = std::thread([this, data, bytes, format, blockSize] {
        std::vector<LoopCandidate> loops;
        try {
            loops = FindLoops(data, bytes, format, blockSize, &mStop);
        } catch (const std::exception&) {
            // Out of memory: the song simply shows no candidates.
            loops.clear();
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mResult = std::move(loops);
        }
        mFinished = true;
    });
    mTimer = new QTimer(iContext);
    mTimer->setInterval(kCollectMilliseconds);
    QObject::connect(mTimer, &QTimer::timeout, [this] { Collect(); });
    mTimer->start();
}

void TLoopSearch::Collect()
{
    if (!mFinished)
        return;
    mThread.join();
    // Inside the timer's own signal: let it go once the signal is done.
    mTimer->stop();
    mTimer->deleteLater();
    mTimer = nullptr;
    std::vector<LoopCandidate> loops;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        loops.swap(mResult);
    }
    // Moved out before the call, so that the callback may itself call Start, which sets mDone
    // anew.
    const Done done = std::move(mDone);
    mDone = nullptr;
    if (done)
        done(loops);
}

void TLoopSearch::Stop()
{
    mStop = true;
    if (mThread.joinable())
        mThread.join();
    if (mTimer) {
        mTimer->stop();
        mTimer->deleteLater();
        mTimer = nullptr;
    }
    mDone = nullptr;
    std::lock_guard<std::mutex> lock(mMutex);
    mResult.clear();
}
