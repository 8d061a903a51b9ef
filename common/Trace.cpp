/*
 * Formatted traces go to standard error, or, while a keeper lives on the calling thread, to the
 * end of that keeper's string; keepers nest by restoring the previous target, so they must end in
 * reverse order.
 */
#include "common/Trace.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local std::string* tKept = nullptr;

} // namespace

void Trace(const char* iFormat, ...)
{
    va_list args;
    va_start(args, iFormat);
    if (tKept) {
        va_list again;
        // Measuring the length uses up args, so the formatting pass needs its own copy.
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, iFormat, args);
        if (length > 0) {
            const size_t start = tKept->size();
            tKept->resize(start + size_t(length) + 1);
            std::vsnprintf(tKept->data() + start, size_t(length) + 1, iFormat, again);
            tKept->resize(start + size_t(length));
        }
        va_end(again);
    } else {
        std::vfprintf(stderr, iFormat, args);
    }
    va_end(args);
}

TTraceKeeper::TTraceKeeper(std::string& oText) : mOuter(tKept)
{
    tKept = &oText;
}

TTraceKeeper::~TTraceKeeper()
{
    tKept = mOuter;
}

void WriteKeptTraces(const std::string& iText)
{
    if (!iText.empty())
        std::fwrite(iText.data(), 1, iText.size(), stderr);
}
