// The leading-number readings of the loop and fade edits and the general
// decimal form, on any bytes: each reading agrees with the C library on the
// part of the text it takes, and a formatted value reads back as the value
// rounded to 15 significant digits.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "FuzzFiles.h"
#include "common/Numbers.h"

namespace {

bool IsDigit(char iChar)
{
    return iChar >= '0' && iChar <= '9';
}

bool Same(double iLeft, double iRight)
{
    return std::memcmp(&iLeft, &iRight, sizeof iLeft) == 0;
}

// The value rounded to 15 significant digits, as the C library reads it.
double Rounded15(double iValue)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.14e", iValue);
    return std::strtod(text, nullptr);
}

void CheckFormat(double iValue)
{
    const std::string text = FormatGeneral(iValue);
    if (std::isnan(iValue)) {
        FUZZ_CHECK(text == "NAN");
        return;
    }
    if (std::isinf(iValue)) {
        FUZZ_CHECK(text == (iValue < 0 ? "-INF" : "INF"));
        return;
    }
    // The whole text is one number of the edits' grammar, and reads back.
    FUZZ_CHECK(!text.empty() && LeadingRealLength(text) == text.size());
    const double back = ReadLeadingReal(text);
    if (iValue == 0.0) {
        FUZZ_CHECK(text == "0");
        return;
    }
    FUZZ_CHECK(back == Rounded15(iValue));
    // At most 15 digits, no trailing zeros after a point, an unpadded exponent.
    size_t digits = 0;
    for (char c : text.substr(0, text.find('E')))
        digits += IsDigit(c);
    const size_t exponent = text.find('E');
    const std::string mantissa = text.substr(0, exponent);
    if (mantissa.find('.') != std::string::npos)
        FUZZ_CHECK(mantissa.back() != '0' && mantissa.back() != '.');
    // The form follows the value as rounded to 15 digits: 0.0000099999999999999999
    // rounds to 0.00001 and is written in the decimal form.
    const double rounded = std::fabs(Rounded15(iValue));
    const bool scientific = rounded < 0.00001 || rounded >= 1e15;
    FUZZ_CHECK(scientific == (exponent != std::string::npos));
    if (exponent != std::string::npos) {
        std::string power = text.substr(exponent + 1);
        if (!power.empty() && power[0] == '-')
            power.erase(0, 1);
        FUZZ_CHECK(!power.empty() && power[0] != '0' && power[0] != '+');
        FUZZ_CHECK(digits <= 15);
    } else {
        FUZZ_CHECK(digits <= 15 + 5); // leading zeros of "0.0000d..."
    }
}

void CheckLeadingInt(const std::string& iText)
{
    const int32_t value = ReadLeadingInt(iText);
    // The reference: strtoll on the white space, sign and digits at the start.
    size_t pos = 0;
    while (pos < iText.size() && std::strchr(" \t\n\r\v\f", iText[pos]) && iText[pos] != '\0')
        ++pos;
    std::string number;
    if (pos < iText.size() && (iText[pos] == '+' || iText[pos] == '-'))
        number += iText[pos++];
    size_t digitStart = pos;
    while (pos < iText.size() && IsDigit(iText[pos]))
        ++pos;
    if (pos == digitStart) {
        FUZZ_CHECK(value == 0);
        return;
    }
    // Leading zeros do not change the value; 12 digits are enough to saturate.
    size_t significant = digitStart;
    while (significant + 1 < pos && iText[significant] == '0')
        ++significant;
    std::string digits = iText.substr(significant, pos - significant);
    if (digits.size() > 12)
        digits = "999999999999";
    const long long reference = std::strtoll((number + digits).c_str(), nullptr, 10);
    const long long clamped =
        reference > std::numeric_limits<int32_t>::max()   ? std::numeric_limits<int32_t>::max()
        : reference < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                          : reference;
    FUZZ_CHECK(value == clamped);
    FUZZ_CHECK(ClampLoopNum(value) >= 0 && ClampLoopNum(value) <= 9);
}

void CheckLeadingReal(const std::string& iText)
{
    const double value = ReadLeadingReal(iText);
    const size_t length = LeadingRealLength(iText);
    FUZZ_CHECK(!std::isnan(value));
    FUZZ_CHECK(length <= iText.size());
    if (length == 0) {
        FUZZ_CHECK(Same(value, 0.0));
    } else {
        // The part taken is white space and a plain decimal number, which the
        // C library (C locale) reads to the same value, to its very end.
        const std::string part = iText.substr(0, length);
        for (char c : part)
            FUZZ_CHECK(IsDigit(c) || std::strchr(" \t\n\r\v\f+-.eE", c) != nullptr);
        char* end = nullptr;
        errno = 0;
        const double reference = std::strtod(part.c_str(), &end);
        FUZZ_CHECK(size_t(end - part.c_str()) == length);
        FUZZ_CHECK(Same(value, reference));
    }
    const double fade = ClampFadeTime(value);
    FUZZ_CHECK(fade >= 0.0 && fade <= 9.9);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    CheckLeadingInt(text);
    CheckLeadingReal(text);
    CheckFormat(ReadLeadingReal(text));
    if (iSize >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, iData, sizeof raw);
        CheckFormat(raw);
    }
    return 0;
}
