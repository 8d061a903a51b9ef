/*
 * Converts between text and numbers without following the user's locale, and clamps two song
 * settings. Text is scanned by index against its length, since a string_view need not end in a
 * NUL. For reals, LeadingRealLength alone decides where the number ends and ReadLeadingReal
 * converts just that span, so a caller comparing the length with the text's size can tell whether
 * anything follows the number. FormatGeneral goes the other way, rebuilding the text from rounded
 * digits and an exponent.
 */
#include "common/Numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

bool IsSpace(char iChar)
{
    return iChar == ' ' || iChar == '\t' || iChar == '\n' || iChar == '\r' || iChar == '\v' ||
           iChar == '\f';
}

bool IsDigit(char iChar)
{
    return iChar >= '0' && iChar <= '9';
}

size_t SkipSpace(std::string_view iText)
{
    size_t pos = 0;
    while (pos < iText.size() && IsSpace(iText[pos]))
        ++pos;
    return pos;
}

} // namespace

int32_t ReadLeadingInt(std::string_view iText)
{
    size_t pos = SkipSpace(iText);
    bool negative = false;
    if (pos < iText.size() && (iText[pos] == '+' || iText[pos] == '-')) {
        negative = iText[pos] == '-';
        ++pos;
    }
    int64_t value = 0;
    // One more than the largest int32_t, so that -2147483648 can be held before the sign is
    // applied. Capping after each digit keeps the product far from int64_t overflow however many
    // digits follow.
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; pos < iText.size() && IsDigit(iText[pos]); ++pos) {
        value = value * 10 + (iText[pos] - '0');
        if (value > limit)
            value = limit;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

size_t LeadingRealLength(std::string_view iText)
{
    size_t pos = SkipSpace(iText);
    if (pos < iText.size() && (iText[pos] == '+' || iText[pos] == '-'))
        ++pos;
    size_t digits = 0;
    while (pos < iText.size() && IsDigit(iText[pos])) {
        ++pos;
        ++digits;
    }
    if (pos < iText.size() && iText[pos] == '.') {
        size_t fractionEnd = pos + 1;
        while (fractionEnd < iText.size() && IsDigit(iText[fractionEnd])) {
            ++fractionEnd;
            ++digits;
        }
        // A point counts only with a digit before or after it: "5." and ".5" take 2 bytes each,
        // but "." takes none.
        if (digits > 0)
            pos = fractionEnd;
    }
    if (digits == 0)
        return 0;
    if (pos < iText.size() && (iText[pos] == 'e' || iText[pos] == 'E')) {
        size_t exponentEnd = pos + 1;
        if (exponentEnd < iText.size() && (iText[exponentEnd] == '+' || iText[exponentEnd] == '-'))
            ++exponentEnd;
        size_t exponentDigits = exponentEnd;
        while (exponentEnd < iText.size() && IsDigit(iText[exponentEnd]))
            ++exponentEnd;
        // An exponent without digits is left out, so "2e+" reads as 2 with length 1.
        if (exponentEnd > exponentDigits)
            pos = exponentEnd;
    }
    return pos;
}

double ReadLeadingReal(std::string_view iText)
{
    size_t start = SkipSpace(iText);
    size_t pos = LeadingRealLength(iText);
    if (pos == 0)
        return 0.0;
    // from_chars takes no leading '+'.
    const char* first = iText.data() + start;
    const char* last = iText.data() + pos;
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    double value = 0.0;
    auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large is infinite, too small is zero, as strtod would give. The
        // window's application object sets the user's locale, whose decimal
        // point may be ",": read in the C locale.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        std::string copy(first, last);
        value = strtod_l(copy.c_str(), nullptr, cLocale);
    }
    return negative ? -value : value;
}

std::string FormatGeneral(double iValue)
{
    if (std::isnan(iValue))
        return "NAN";
    if (std::isinf(iValue))
        return iValue < 0 ? "-INF" : "INF";
    // Negative zero compares equal too, so it loses its sign.
    if (iValue == 0.0)
        return "0";
    // 15 significant digits: d.dddddddddddddde[+-]x
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", iValue);
    std::string text(buffer);
    bool negative = text[0] == '-';
    if (negative)
        text.erase(0, 1);
    size_t ePos = text.find('e');
    // Taken from the rounded text: 999999999999999.9 prints as 1.00000000000000e+15, so its
    // exponent is 15, not 14.
    int exponent = std::atoi(text.c_str() + ePos + 1);
    std::string digits = text.substr(0, 1) + text.substr(2, ePos - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (exponent < -5 || exponent >= 15) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        // 0.00123 has digits 123 and exponent -3, so two zeros go between the point and the
        // digits.
        out = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        // 1200 has digits 12 and exponent 3, so the two stripped zeros are put back.
        out = digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        // 1234.5 has digits 12345 and exponent 3, so four digits go before the point.
        out = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    return negative ? "-" + out : out;
}

int32_t ClampLoopNum(int64_t iValue)
{
    if (iValue < 0)
        return 0;
    if (iValue > 9)
        return 9;
    return int32_t(iValue);
}

double ClampFadeTime(double iValue)
{
    // Written as a negation so that NaN also becomes 0.
    if (!(iValue >= 0.0))
        return 0.0;
    if (iValue > 9.9)
        return 9.9;
    return iValue;
}
