#pragma once
// Looks for loops in the song being played on a thread of its own, so that
// playback starts at once; the result comes back on the main thread.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/LoopFinder.h"

class TWav;

class TLoopSearch {
public:
    using Done = std::function<void(const std::vector<LoopCandidate>& iLoops)>;

    TLoopSearch() = default;
    // Waits for the searches still giving up (milliseconds each).
    ~TLoopSearch();
    TLoopSearch(const TLoopSearch&) = delete;
    TLoopSearch& operator=(const TLoopSearch&) = delete;

    // Ends the search before, then searches iWav's PCM, which the search
    // keeps for as long as it runs. iDone runs on the main thread with the
    // result, from a timer owned by iContext, unless Stop comes first.
    void Start(const TWav& iWav, QObject* iContext, Done iDone);
    // Ends a search without waiting for it: its thread gives up on its own
    // within milliseconds, and its result is dropped.
    void Stop();
    bool Running() const { return mRun != nullptr; }

private:
    // What one search's thread shares with the window.
    struct Run {
        std::atomic<bool> mStop{false};
        std::atomic<bool> mFinished{false};
        std::mutex mMutex;
        std::vector<LoopCandidate> mResult; // under mMutex
    };

    // The main thread looks for the result now and then: the worker never
    // calls into the window framework.
    void Collect();
    // Joins the stopped searches that have ended.
    void Reap(bool iWait);

    std::shared_ptr<Run> mRun;
    std::thread mThread;
    // Stopped searches still giving up.
    std::vector<std::pair<std::shared_ptr<Run>, std::thread>> mStopped;
    QPointer<QTimer> mTimer;
    Done mDone;
};
