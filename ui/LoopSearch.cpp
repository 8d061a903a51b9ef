#include "ui/LoopSearch.h"

#include <QMetaObject>
#include <QPointer>

#include "wave/TWav.h"

TLoopSearch::~TLoopSearch()
{
    Stop();
}

void TLoopSearch::Start(const TWav& iWav, QObject* iContext, Done iDone)
{
    Stop();
    if (!iWav.mWave)
        return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    mStop = stop;
    mFinished = finished;
    const uint8_t* data = iWav.mWave.get();
    const uint64_t bytes = iWav.mWaveSize;
    const WAVEFORMATEX format = iWav.mFormat;
    const int32_t blockSize = iWav.mBlockSize;
    mThread = std::thread([=, context = QPointer<QObject>(iContext)] {
        std::vector<LoopCandidate> loops;
        try {
            loops = FindLoops(data, bytes, format, blockSize, stop.get());
        } catch (const std::exception&) {
            // Out of memory: the song simply shows no candidates.
            loops.clear();
        }
        finished->store(true);
        if (stop->load() || !context)
            return;
        QMetaObject::invokeMethod(
            context.data(),
            [stop, iDone, loops] {
                if (!stop->load())
                    iDone(loops);
            },
            Qt::QueuedConnection);
    });
}

void TLoopSearch::Stop()
{
    if (mStop)
        mStop->store(true);
    if (mThread.joinable())
        mThread.join();
    mStop.reset();
    mFinished.reset();
}
