/*
 * Compares samples' stored bytes with their numeric levels, through the runtime calls that take a
 * SampleType and the templates that take it at compile time. Tables of cases drive the three
 * tests: exact values both ways, computed levels that need rounding or clamping, and levels on the
 * floats' scale. Integer levels count sample steps around a centre of 0, while floats stand for
 * themselves. The two ways of storing differ on ties: StoreSampleLevel takes 2.5 to 3, UnitSample
 * takes it to 2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "riff/SampleValue.h"
#include "support/TestFiles.h"

namespace {

// Copies the bits in the host's own byte order, with no conversion of the value.
Bytes FloatBytes(float iValue)
{
    Bytes bytes(4);
    std::memcpy(bytes.data(), &iValue, 4);
    return bytes;
}

Bytes DoubleBytes(double iValue)
{
    Bytes bytes(8);
    std::memcpy(bytes.data(), &iValue, 8);
    return bytes;
}

// mLevel is in sample steps for the integer types, 8-bit being centred by taking off 128. The
// first test goes both ways between mBytes and mLevel; the second only stores mLevel and expects
// mBytes.
struct StoredCase {
    const char* mName;
    SampleType mType;
    Bytes mBytes;
    double mLevel;
};

// The bytes of a sample and its level, each way: the typed reader and
// writer the kernels use and the runtime forms over them.
TEST(SampleValue, LevelsAsStored)
{
    // The 24-bit sign case: 0x923456 is 9581654, and with the top bit set it stands for 9581654 -
    // 16777216 = -7195562.
    const std::vector<StoredCase> cases = {
        {"8-bit silence", SampleType::Unsigned8, {0x80}, 0},
        {"8-bit lowest", SampleType::Unsigned8, {0x00}, -128},
        {"8-bit highest", SampleType::Unsigned8, {0xFF}, 127},
        {"16-bit low byte first", SampleType::Signed16, {0x34, 0x12}, 0x1234},
        {"16-bit lowest", SampleType::Signed16, {0x00, 0x80}, -32768},
        {"16-bit -1", SampleType::Signed16, {0xFF, 0xFF}, -1},
        {"24-bit sign from the top byte", SampleType::Signed24, {0x56, 0x34, 0x92}, -7195562},
        {"24-bit highest", SampleType::Signed24, {0xFF, 0xFF, 0x7F}, 8388607},
        {"24-bit -1", SampleType::Signed24, {0xFF, 0xFF, 0xFF}, -1},
        {"32-bit lowest", SampleType::Signed32, {0x00, 0x00, 0x00, 0x80}, -2147483648.0},
        {"32-bit", SampleType::Signed32, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"float", SampleType::Float32, FloatBytes(-0.375f), -0.375},
        {"float beyond full scale", SampleType::Float32, FloatBytes(3.5f), 3.5},
        {"64-bit float", SampleType::Float64, DoubleBytes(0.1), 0.1},
    };
    for (const StoredCase& c : cases) {
        // Stops the test before the readers are handed a buffer shorter than the sample they read.
        ASSERT_EQ(c.mBytes.size(), SampleBytes(c.mType)) << c.mName;
        EXPECT_EQ(SampleLevel(c.mType, c.mBytes.data()), c.mLevel) << c.mName;
        // No expected byte is 0xAA, so a byte the writer leaves out shows up as a difference.
        Bytes stored(c.mBytes.size(), 0xAA);
        StoreSampleLevel(c.mType, c.mLevel, stored.data());
        EXPECT_EQ(stored, c.mBytes) << c.mName;
        // Turns the runtime type into a constant: calling iType gives a SampleType that can serve
        // as a template argument.
        WithSampleType(c.mType, [&](auto iType) {
            constexpr SampleType kType = iType();
            EXPECT_EQ(kSampleBytes<kType>, SampleBytes(kType)) << c.mName;
            const StoredSample<kType> value = ReadSample<kType>(c.mBytes.data());
            // A double holds 32-bit integers and floats exactly, so the comparison needs no
            // tolerance.
            EXPECT_EQ(double(value), c.mLevel) << c.mName;
            Bytes written(c.mBytes.size(), 0xAA);
            WriteSample<kType>(written.data(), value);
            EXPECT_EQ(written, c.mBytes) << c.mName;
        });
    }
    // These bytes would read as 127, -1 or NaN in the known types, so 0 shows that Other is not
    // read as one of them.
    EXPECT_EQ(SampleLevel(SampleType::Other, Bytes(8, 0xFF).data()), 0);
}

// A computed level stored: integers rounded half away from zero and
// clamped to the type, floats rounded to the type.
TEST(SampleValue, ComputedLevelsStored)
{
    // -0.5 in 8 bits rounds to -1 and is stored as 128 - 1 = 0x7F. 127.5 would round to 128, one
    // past the highest level, and ends at 0xFF.
    const std::vector<StoredCase> cases = {
        {"half up away from zero", SampleType::Signed16, {0x03, 0x00}, 2.5},
        {"half down away from zero", SampleType::Signed16, {0xFD, 0xFF}, -2.5},
        {"below a half", SampleType::Signed16, {0x02, 0x00}, 2.4999},
        {"16-bit clamped high", SampleType::Signed16, {0xFF, 0x7F}, 40000},
        {"16-bit clamped low", SampleType::Signed16, {0x00, 0x80}, -32768.6},
        {"8-bit clamped", SampleType::Unsigned8, {0xFF}, 127.5},
        {"8-bit half below", SampleType::Unsigned8, {0x7F}, -0.5},
        {"24-bit clamped", SampleType::Signed24, {0x00, 0x00, 0x80}, -9e6},
        {"32-bit clamped", SampleType::Signed32, {0xFF, 0xFF, 0xFF, 0x7F}, 1e12},
        {"float rounded to single", SampleType::Float32, FloatBytes(0.1f), 0.1},
    };
    for (const StoredCase& c : cases) {
        Bytes stored(c.mBytes.size(), 0xAA);
        StoreSampleLevel(c.mType, c.mLevel, stored.data());
        EXPECT_EQ(stored, c.mBytes) << c.mName;
    }
    // Full scale is the size of the lowest sample, 2^(bits - 1), so it lies one step above the
    // highest: 128 against 127.
    EXPECT_EQ(SampleFullScale(SampleType::Unsigned8), 128);
    EXPECT_EQ(SampleFullScale(SampleType::Signed24), 8388608);
    EXPECT_EQ(SampleFullScale(SampleType::Signed32), 2147483648.0);
    EXPECT_EQ(SampleFullScale(SampleType::Float64), 1);
}

// mLevel has full scale at 1.0; mStored is the result in the type's own steps, centred for 8-bit.
struct UnitCase {
    const char* mName;
    SampleType mType;
    double mLevel;
    double mStored;
};

// A level on the floats' scale as a decoder or a renderer stores it:
// rounded to nearest with halves to even, clamped before the rounding, so
// that no level far out of range wraps to the other end.
TEST(SampleValue, UnitLevelsStoredAsTheDecodersRound)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The 24-bit ties: (0.5 + 2^-24) * 2^23 = 4194304.5 goes down to the even 4194304, and
    // 4194305.5 goes up to 4194306. Level 1.0 would be 32768 in 16 bits and is clamped to 32767.
    // NaN has no place in the range and becomes 0.
    const std::vector<UnitCase> cases = {
        {"16-bit half to even, down", SampleType::Signed16, 0.5 / 32768, 0},
        {"16-bit half to even, up", SampleType::Signed16, 1.5 / 32768, 2},
        {"16-bit negative half", SampleType::Signed16, -2.5 / 32768, -2},
        {"16-bit full scale", SampleType::Signed16, 1.0, 32767},
        {"16-bit negative full scale", SampleType::Signed16, -1.0, -32768},
        {"16-bit far above", SampleType::Signed16, 1e30, 32767},
        {"16-bit far below", SampleType::Signed16, -1e30, -32768},
        {"16-bit infinity", SampleType::Signed16, inf, 32767},
        {"16-bit NaN", SampleType::Signed16, std::nan(""), 0},
        {"24-bit half to even", SampleType::Signed24, 0.5 + 0x1p-24, 4194304},
        {"24-bit above half", SampleType::Signed24, 0.5 + 0x3p-24, 4194306},
        {"24-bit far above", SampleType::Signed24, 1e20, 8388607},
        {"24-bit negative infinity", SampleType::Signed24, -inf, -8388608},
        {"32-bit full scale", SampleType::Signed32, 1.0, 2147483647},
        {"8-bit half scale", SampleType::Unsigned8, 0.5, 64},
        {"float rounded to single", SampleType::Float32, 0.1, double(0.1f)},
        {"float beyond full scale", SampleType::Float32, 3.5, 3.5},
    };
    for (const UnitCase& c : cases)
        WithSampleType(c.mType, [&](auto iType) {
            EXPECT_EQ(double(UnitSample<iType()>(c.mLevel)), c.mStored) << c.mName;
        });
}

} // namespace
