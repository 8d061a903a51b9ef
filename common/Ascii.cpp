/*
 * Lowers A to Z by byte arithmetic, whatever the locale.
 */
#include "common/Ascii.h"

std::string AsciiLower(std::string iText)
{
    for (char& c : iText)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return iText;
}
