#pragma once
// Looks for loops in the song being played on a thread of its own, so that
// playback starts at once; the result comes back on the main thread.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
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
    // place until Stop. iDone runs on the main thread with the result, from
    // a timer owned by iContext, unless Stop comes first.
    void Start(const TWav& iWav, QObject* iContext, Done iDone);
    // Ends a search, waiting for its thread (which gives up within
    // milliseconds); its result is dropped.
    void Stop();
    bool Running() const { return mThread.joinable(); }

private:
    // The main thread looks for the result now and then: the worker never
    // calls into the window framework.
    void Collect();

    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFinished{false};
    std::mutex mMutex;
    std::vector<LoopCandidate> mResult; // under mMutex
    QPointer<QTimer> mTimer;
    Done mDone;
};
