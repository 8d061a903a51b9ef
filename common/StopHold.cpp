#include "common/StopHold.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<int> sHolds{0};
std::atomic<int> sStopSignal{0}; // the first stop that a handler saw; 0 for none

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    return signals;
}

// Ends a hold; the last one raises a stop that came meanwhile.
void Release(const sigset_t& iPrevious)
{
    const bool last = sHolds.fetch_sub(1) == 1;
    ::pthread_sigmask(SIG_SETMASK, &iPrevious, nullptr);
    const int signal = sStopSignal.load();
    if (last && signal != 0) {
        if (sigismember(&iPrevious, signal))
            ::kill(::getpid(), signal);
        else
            ::raise(signal);
    }
}

} // namespace

TStopHold::TStopHold()
{
    const sigset_t signals = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, &mPrevious);
    sHolds.fetch_add(1);
    if (sStopSignal.load() != 0) {
        // A handler may be ending the program without waiting for this hold,
        // or is waiting for another one: either way nothing more is begun.
        Release(mPrevious);
        for (;;)
            ::pause();
    }
}

TStopHold::~TStopHold()
{
    Release(mPrevious);
}

bool StopHeld(int iSignal) noexcept
{
    int none = 0;
    sStopSignal.compare_exchange_strong(none, iSignal);
    return sHolds.load() > 0;
}
