/*
 * Checks text one sequence at a time: the lead byte sets the length and the lowest code point
 * allowed, then the decoded value is tested against the limits.
 */
#pragma once
#include <string>

// True when iText is well-formed UTF-8 (no overlong forms, no surrogates).
inline bool IsUtf8(const std::string& iText)
{
    size_t i = 0;
    while (i < iText.size()) {
        unsigned char lead = static_cast<unsigned char>(iText[i]);
        size_t length;
        unsigned min;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + length > iText.size())
            return false;
        // Drops the length bits of the lead: length 2 keeps 0x1F, 3 keeps 0x0F, 4 keeps 0x07.
        unsigned code = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(iText[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to 0x110000: both fail.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}
