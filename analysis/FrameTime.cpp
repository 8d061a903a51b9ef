#include "analysis/FrameTime.h"

#include <cstdio>

std::string FrameTime(uint64_t iFrame, uint32_t iRate)
{
    if (iRate == 0)
        return "--:--.---";
    // Whole seconds and the rest apart, so that no product overflows.
    const uint64_t seconds = iFrame / iRate;
    const uint64_t millis = (iFrame % iRate) * 1000 / iRate;
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu.%03llu", (unsigned long long)(seconds / 60),
                  (unsigned long long)(seconds % 60), (unsigned long long)millis);
    return text;
}

namespace {

bool IsDigit(char iChar)
{
    return iChar >= '0' && iChar <= '9';
}

// The digits of [iBegin, iEnd) as a number; false when empty, not all
// digits, or above iLimit.
bool ReadDigits(const std::string& iText, size_t iBegin, size_t iEnd, uint64_t iLimit,
                uint64_t& oValue)
{
    if (iBegin >= iEnd)
        return false;
    oValue = 0;
    for (size_t i = iBegin; i < iEnd; ++i) {
        if (!IsDigit(iText[i]))
            return false;
        oValue = oValue * 10 + uint64_t(iText[i] - '0');
        if (oValue > iLimit)
            return false;
    }
    return true;
}

} // namespace

std::optional<uint32_t> ParseFrameTime(const std::string& iText, uint32_t iRate)
{
    size_t begin = iText.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    const size_t end = iText.find_last_not_of(" \t") + 1;
    const size_t colon = iText.find(':', begin);
    if (colon == std::string::npos || colon >= end) {
        uint64_t frames = 0;
        if (!ReadDigits(iText, begin, end, UINT32_MAX, frames))
            return std::nullopt;
        return uint32_t(frames);
    }
    if (iRate == 0)
        return std::nullopt;
    // Minutes of any song that 32-bit frames can hold at 1 Hz and more.
    constexpr uint64_t kMaxMinutes = uint64_t(UINT32_MAX) / 60 + 1;
    uint64_t minutes = 0, seconds = 0, fraction = 0;
    const size_t dot = iText.find('.', colon);
    const size_t secondsEnd = dot == std::string::npos || dot >= end ? end : dot;
    if (!ReadDigits(iText, begin, colon, kMaxMinutes, minutes) ||
        !ReadDigits(iText, colon + 1, secondsEnd, 59, seconds) || secondsEnd - colon - 1 > 2)
        return std::nullopt;
    uint64_t millis = 0;
    if (secondsEnd < end) {
        const size_t digits = end - secondsEnd - 1;
        if (digits == 0 || digits > 3 || !ReadDigits(iText, secondsEnd + 1, end, 999, fraction))
            return std::nullopt;
        millis = fraction * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
    }
    const uint64_t totalSeconds = minutes * 60 + seconds;
    if (totalSeconds > UINT32_MAX / iRate)
        return std::nullopt;
    const uint64_t totalMillis = totalSeconds * 1000 + millis;
    // The first frame f with f * 1000 / rate >= the time: the time in
    // frames, rounded up. In whole seconds and the rest, so nothing overflows.
    const uint64_t frames = totalMillis / 1000 * iRate + ((totalMillis % 1000) * iRate + 999) / 1000;
    if (frames > UINT32_MAX)
        return std::nullopt;
    return uint32_t(frames);
}
