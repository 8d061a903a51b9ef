/*
 * Pins down helpers that read numbers from text, write them as text and force them into a range.
 * The tables are walked in a loop with EXPECT, so one wrong row does not hide the rest and each
 * failure names its input. Both readers take the longest numeric start of a text and give 0 when
 * there is none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/Numbers.h"

namespace {

TEST(Numbers, ReadLeadingInt)
{
    struct Case {
        const char* mText;
        int32_t mValue;
    };
    // Reading stops at the first character that cannot continue an integer: "1.9" gives 1 and
    // "0x10" gives 0. Blanks are skipped before a sign but not after it. Values beyond 32 bits
    // stay at the nearest limit instead of wrapping.
    const Case cases[] = {
        {"", 0},
        {"x", 0},
        {"7", 7},
        {"07", 7},
        {"3x", 3},
        {"-5", -5},
        {"+4", 4},
        {"  \t12", 12},
        {"- 5", 0},
        {"0x10", 0},
        {"1.9", 1},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"2147483647", 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadLeadingInt(c.mText), c.mValue) << "text '" << c.mText << "'";
}

TEST(Numbers, ReadLeadingRealAndItsLength)
{
    struct Case {
        const char* mText;
        double mValue;
        size_t mLength;
    };
    // The length includes skipped blanks, so " 3.2x" gives 4. An exponent without digits is left
    // out: "2e+" has length 1. "1e-400" underflows to 0, yet all 6 characters count as read.
    const Case cases[] = {
        {"", 0, 0},        {"abc", 0, 0},     {".", 0, 0},       {"-", 0, 0},      {"3.2", 3.2, 3},
        {" 3.2x", 3.2, 4}, {"-0.5", -0.5, 4}, {"+2", 2, 2},      {"1.", 1, 2},     {".5", 0.5, 2},
        {"1e3", 1000, 3},  {"1E-7", 1e-7, 4}, {"2e", 2, 1},      {"2e+", 2, 1},    {"0x10", 0, 1},
        {"inf", 0, 0},     {"nan", 0, 0},     {"12.5", 12.5, 4}, {"1e-400", 0, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadLeadingReal(c.mText), c.mValue) << "text '" << c.mText << "'";
        EXPECT_EQ(LeadingRealLength(c.mText), c.mLength) << "text '" << c.mText << "'";
    }
    // Too large a real becomes infinity with its sign, unlike the integer reader, which stops at
    // its limit.
    EXPECT_EQ(ReadLeadingReal("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ReadLeadingReal("-1e400"), -std::numeric_limits<double>::infinity());
}

TEST(Numbers, FormatGeneral)
{
    struct Case {
        double mValue;
        const char* mText;
    };
    const Case cases[] = {
        {3.2, "3.2"},
        {9.9, "9.9"},
        {0.0, "0"},
        {4.0, "4"},
        {3.0, "3"},
        {1e-7, "1E-7"},
        {0.00001, "0.00001"},
        // Below 0.00001 and 1E15, but not once rounded to 15 digits: the form
        // follows the rounded value.
        {0.0000099999999999999999, "0.00001"},
        {0.000009999999999999996, "0.00001"},
        {-0.000009999999999999996, "-0.00001"},
        {0.00000999999999999994, "9.99999999999994E-6"},
        {999999999999999.9, "1E15"},
        {999999999999999.4, "999999999999999"},
        {0.000012, "0.000012"},
        {1e20, "1E20"},
        {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {4.2, "4.2"},
        {1234.5678, "1234.5678"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatGeneral(c.mValue), c.mText) << "value " << c.mValue;
}

TEST(Numbers, Clamps)
{
    EXPECT_EQ(ClampLoopNum(-1), 0);
    EXPECT_EQ(ClampLoopNum(0), 0);
    EXPECT_EQ(ClampLoopNum(9), 9);
    EXPECT_EQ(ClampLoopNum(10), 9);
    // The low 32 bits of 2^40 are all zero, so narrowing before the clamp would give 0 instead of
    // 9.
    EXPECT_EQ(ClampLoopNum(int64_t(1) << 40), 9);
    EXPECT_EQ(ClampFadeTime(-0.1), 0.0);
    // NaN compares false with everything, so a clamp made of plain comparisons could let it
    // through.
    EXPECT_EQ(ClampFadeTime(std::nan("")), 0.0);
    EXPECT_EQ(ClampFadeTime(9.9), 9.9);
    EXPECT_EQ(ClampFadeTime(10.2), 9.9);
    EXPECT_EQ(ClampFadeTime(std::numeric_limits<double>::infinity()), 9.9);
    EXPECT_EQ(ClampFadeTime(4.2), 4.2);
}

} // namespace
