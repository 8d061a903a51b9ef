#pragma once

#include <string>

// Debug traces, printf-style. They all go to standard error so that the
// command-line exporter keeps standard output for its status lines.
void Trace(const char* iFormat, ...) __attribute__((format(printf, 1, 2)));

// While one lives, the traces of the thread that made it are kept in its
// text instead: a song written beside others reports them in its turn.
class TTraceKeeper {
public:
    explicit TTraceKeeper(std::string& oText);
    ~TTraceKeeper();
    TTraceKeeper(const TTraceKeeper&) = delete;
    TTraceKeeper& operator=(const TTraceKeeper&) = delete;

private:
    std::string* mOuter;
};

// Writes traces that a TTraceKeeper kept, as Trace would have.
void WriteKeptTraces(const std::string& iText);
