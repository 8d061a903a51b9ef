#pragma once
// Looks for loops in the song being played on a thread of its own, so that
// playback starts at once; the result comes back on the main thread.
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "wave/LoopFinder.h"

class TWav;

class TLoopSearch {
public:
    using Done = std::function<void(const std::vector<LoopCandidate>& iLoops)>;

    TLoopSearch() = default;
    ~TLoopSearch();
    TLoopSearch(const TLoopSearch&) = delete;
    TLoopSearch& operator=(const TLoopSearch&) = delete;

    // Ends the search before, then searches iWav's PCM, which must stay in
    // place until Stop. iDone runs on iContext's thread with the result,
    // unless Stop comes first.
    void Start(const TWav& iWav, QObject* iContext, Done iDone);
    // Ends a search, waiting for its thread (which gives up within
    // milliseconds); its result is dropped.
    void Stop();
    bool Running() const { return mStop && !mFinished->load(); }

private:
    std::thread mThread;
    std::shared_ptr<std::atomic<bool>> mStop;
    std::shared_ptr<std::atomic<bool>> mFinished;
};
