#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The leading integer of a text: white space skipped, an optional sign, then
// decimal digits up to the first other character; 0 when there are none.
// Values beyond the 32-bit range saturate.
int32_t ReadLeadingInt(std::string_view iText);

// The leading decimal number of a text: white space, optional sign, digits
// with an optional "." and fraction, an optional exponent; 0 when there is
// none. Unlike strtod it takes no "inf", "nan" or hexadecimal forms and does
// not depend on the locale.
double ReadLeadingReal(std::string_view iText);
// How many bytes of iText that leading number takes, the white space before
// it included; 0 when there is none.
size_t LeadingRealLength(std::string_view iText);

// The general decimal form: at most 15 significant digits, "." as decimal
// point, no trailing zeros, no point for whole numbers, and scientific
// notation with an unpadded exponent (1E-7, 1E20) below 0.00001 or from 1E15.
std::string FormatGeneral(double iValue);

// The loop count and fade length as the edits and the exporter clamp them.
int32_t ClampLoopNum(int64_t iValue);
double ClampFadeTime(double iValue);
