#pragma once
#include <string>

// ASCII letters lowered; other bytes, and so every multi-byte character, kept.
std::string AsciiLower(std::string iText);
