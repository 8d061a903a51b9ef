#pragma once

// Debug traces, printf-style. They all go to standard error so that the
// command-line exporter keeps standard output for its status lines.
void Trace(const char* iFormat, ...) __attribute__((format(printf, 1, 2)));
