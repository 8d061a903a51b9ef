#pragma once
#include <string>

// Shift-JIS (code page 932) bytes as UTF-8. Every byte or byte pair that has
// no character becomes U+FFFD and decoding goes on after it. Thread-safe.
// Raises Exception when the system has no CP932 converter.
std::string DecodeShiftJis(const std::string& iBytes);
