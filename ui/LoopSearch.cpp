/*
 * Runs FindLoops on a worker thread and hands the loops found to a callback. Start launches the
 * worker and a timer whose ticks call Collect, which joins the finished thread and delivers its
 * result. Stop flags the run and parks it with its thread in mStopped, for Reap to join.
 */
#include "ui/LoopSearch.h"

#include "song/TWav.h"

namespace {

constexpr int kCollectMilliseconds = 30;

} // namespace

TLoopSearch::~TLoopSearch()
{
    Stop();
    // Joins what Stop has just parked too: destroying a joinable std::thread would terminate the
    // program.
    Reap(true);
}

void TLoopSearch::Start(const TWav& iWav, QObject* iContext, Done iDone)
{
    Stop();
    // Tested after Stop, so a song without PCM in memory still ends the earlier search; iDone is
    // then dropped uncalled.
    if (!iWav.PcmInMemory())
        return;
    mRun = std::make_shared<Run>();
    mDone = std::move(iDone);
    std::shared_ptr<const TPcmSource> pcm = iWav.SharedPcm();
    const WAVEFORMATEX format = iWav.SampleFormat();
    const int32_t blockSize = iWav.BlockSize();
    mThread = std::thread([run = mRun, pcm, format, blockSize] {
        std::vector<LoopCandidate> loops;
        try {
            loops = FindLoops(*pcm, format, blockSize, &run->mStop);
        } catch (const std::exception&) {
            // Out of memory: the song simply shows no candidates.
            loops.clear();
        }
        {
            std::lock_guard<std::mutex> lock(run->mMutex);
            run->mResult = std::move(loops);
        }
        run->mFinished = true;
    });
    mTimer = new QTimer(iContext);
    mTimer->setInterval(kCollectMilliseconds);
    QObject::connect(mTimer, &QTimer::timeout, [this] { Collect(); });
    mTimer->start();
}

void TLoopSearch::Collect()
{
    Reap(false);
    if (!mRun || !mRun->mFinished)
        return;
    mThread.join();
    // Inside the timer's own signal: let it go once the signal is done.
    mTimer->stop();
    mTimer->deleteLater();
    mTimer = nullptr;
    std::vector<LoopCandidate> loops;
    {
        std::lock_guard<std::mutex> lock(mRun->mMutex);
        loops.swap(mRun->mResult);
    }
    mRun.reset();
    // Moved to a local once mRun and mTimer are cleared, so the callback may call Start again.
    const Done done = std::move(mDone);
    mDone = nullptr;
    if (done)
        done(loops);
}

void TLoopSearch::Stop()
{
    if (mRun) {
        mRun->mStop = true;
        // Moving the thread out leaves mThread empty, ready for Start to assign the next one.
        mStopped.emplace_back(std::move(mRun), std::move(mThread));
        mRun.reset();
    }
    if (mTimer) {
        mTimer->stop();
        mTimer->deleteLater();
        mTimer = nullptr;
    }
    mDone = nullptr;
    Reap(false);
}

void TLoopSearch::Reap(bool iWait)
{
    for (auto it = mStopped.begin(); it != mStopped.end();) {
        if (iWait || it->first->mFinished) {
            it->second.join();
            it = mStopped.erase(it);
        } else {
            ++it;
        }
    }
}
