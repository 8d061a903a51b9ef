#pragma once
#include <csignal>

// Holds back a stop of the program by SIGINT, SIGTERM or SIGHUP over a step
// that must not be cut, such as putting the two files of a split in place:
// the three are blocked in this thread, and a handler that ends the program
// asks StopHeld first. A stop that came during a hold ends the program when
// the last hold ends.
class TStopHold {
public:
    // When a stop is already ending the program, never returns.
    TStopHold();
    ~TStopHold();
    TStopHold(const TStopHold&) = delete;
    TStopHold& operator=(const TStopHold&) = delete;

private:
    sigset_t mPrevious;
};

// For a handler of SIGINT, SIGTERM or SIGHUP that ends the program, before
// anything else: true while a hold is on, and the handler then returns; the
// signal is raised again when the last hold ends. Async-signal-safe.
bool StopHeld(int iSignal) noexcept;
