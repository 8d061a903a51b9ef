#pragma once
#include <cstddef>
#include <string>

// The longest prefix of iText of at most iMaxBytes bytes that ends on a whole
// UTF-8 character.
std::string CutUtf8(const std::string& iText, size_t iMaxBytes);
