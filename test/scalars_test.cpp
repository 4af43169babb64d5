// The scalar conversions and square-root estimates of the public header.

#include <veknor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Copying the bytes with memcpy reads the representation without breaking aliasing rules.
// Comparing bits also tells negative zero from zero, which == on floats does not.
std::uint32_t bits_of(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The inverse of bits_of, for NaN patterns such as 0x7FFFFFFF that have no plain float literal.
float float_of(std::uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

TEST(F16ToF32, DocumentedValues) {
    struct {
        std::uint16_t pattern;
        double value;
    } const cases[] = {
        {0x0000, 0.0},
        {0x0001, std::ldexp(1.0, -24)},
        {0x03FF, 6.097555160522461e-05},
        {0x0400, std::ldexp(1.0, -14)},
        {0x3C00, 1.0},
        {0x7BFF, 65504.0},
        {0x7C00, 65536.0},  // exponent 31 is an ordinary binade
        {0x7C01, 65536.0 + 64.0},
        {0xFC00, -65536.0},
        {0xFFFF, -(131072.0 - 64.0)},
    };
    // The comparison is exact, with no tolerance: each expected value is a short sum of powers of
    // two, and widening float to double loses nothing.
    for (auto const& c : cases) EXPECT_EQ(double(f16_to_f32(c.pattern)), c.value) << std::hex << c.pattern;
    EXPECT_EQ(bits_of(f16_to_f32(0x8000)), 0x80000000u);  // negative zero keeps its sign
}

TEST(F16ToF32, EveryPatternRoundTrips) {
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
        float const widened = f16_to_f32(std::uint16_t(h));
        ASSERT_TRUE(std::isfinite(widened)) << std::hex << h;
        ASSERT_EQ(f32_to_f16(widened), h) << std::hex << h;
    }
}

TEST(F32ToF16, DocumentedValues) {
    // Just below 65536 the f16 spacing is 32, so 65536 - 16 is a tie between 65504 and 65536 and
    // goes up to 0x7C00, while 65536 - 17 falls back to 0x7BFF. In the top binade the spacing is
    // 64, which makes 131072 - 64 the largest value; larger inputs saturate there.
    float const two16 = 65536.0f, two17 = 131072.0f;
    struct {
        float value;
        std::uint16_t pattern;
    } const cases[] = {
        {1.0f, 0x3C00},
        {1.0f + std::ldexp(1.0f, -11), 0x3C01},  // a tie rounds away from zero
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},
        {two16 - 17, 0x7BFF},
        {two16 - 16, 0x7C00},
        {two16, 0x7C00},
        {1.5f * two16, 0x7E00},
        {two17 - 64, 0x7FFF},
        {two17, 0x7FFF},
        {1e6f, 0x7FFF},
        {std::numeric_limits<float>::infinity(), 0x7FFF},
        {float_of(0x7FC00000), 0x7FFF},
        {-std::numeric_limits<float>::infinity(), 0xFFFF},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0001},
        {1.5f * std::ldexp(1.0f, -24), 0x0002},
        {2.5f * std::ldexp(1.0f, -24), 0x0003},
        {std::ldexp(1.0f, -26), 0x0000},
        {-0.0f, 0x8000},
        {float_of(0x7FFFFFFF), 0x8000},  // the rounding addition wraps into the sign bit
        {float_of(0xFFFFFFFF), 0x0000},
    };
    for (auto const& c : cases) EXPECT_EQ(f32_to_f16(c.value), c.pattern) << c.value;
}

TEST(BF16, Conversions) {
    // Widening bf16 only moves the pattern into the upper half of the float. Comparing bits rather
    // than values lets NaN patterns take part, since a NaN never equals itself.
    for (std::uint32_t p = 0; p <= 0xFFFF; ++p) ASSERT_EQ(bits_of(bf16_to_f32(std::uint16_t(p))), p << 16);
    // Rounding carries through the exponent: the largest float, 0x7F7FFFFF, plus half a unit,
    // 0x8000, gives 0x7F807FFF, whose upper half is 0x7F80, infinity.
    struct {
        float value;
        std::uint16_t pattern;
    } const cases[] = {
        {1.0f, 0x3F80},
        {1.0f + std::ldexp(1.0f, -8), 0x3F81},  // ties away from zero
        {-(1.0f + std::ldexp(1.0f, -8)), 0xBF81},
        {std::numeric_limits<float>::max(), 0x7F80},
        {std::numeric_limits<float>::infinity(), 0x7F80},
        {float_of(0x7FC00000), 0x7FC0},
        {float_of(0x7FFFFFFF), 0x8000},
    };
    for (auto const& c : cases) EXPECT_EQ(f32_to_bf16(c.value), c.pattern) << c.value;
}

TEST(SquareRootEstimates, DocumentedValues) {
    EXPECT_FLOAT_EQ(sqrt_estimate_f32(4), 2.000164f);
    EXPECT_FLOAT_EQ(sqrt_estimate_f32(25), 4.997041f);
    EXPECT_FLOAT_EQ(sqrt_estimate_f32(1), 1.0000818f);
    EXPECT_EQ(sqrt_estimate_f32(0), 0.0f);
    EXPECT_FLOAT_EQ(rsqrt_estimate_f32(1), 1.0000818f);
    EXPECT_FLOAT_EQ(rsqrt_estimate_f32(4), 0.50004089f);
    // The estimate at zero is large but finite, so a product of zero with it stays zero instead of
    // becoming NaN.
    EXPECT_TRUE(std::isfinite(rsqrt_estimate_f32(0)));
    EXPECT_GT(rsqrt_estimate_f32(0), 1e19f);
}

TEST(SquareRootEstimates, RelativeErrorBound) {
    // Two full binades cover every mantissa and both exponent parities.
    double worst = 0;
    // The patterns run from 1.0 up to, but not including, 4.0. The odd step of 7 thins about 16.8
    // million patterns to 2.4 million while still varying the lowest mantissa bits.
    for (std::uint32_t bits = 0x3F800000; bits < 0x40800000; bits += 7) {
        float const x = float_of(bits);
        double const exact = std::sqrt(double(x));
        worst = std::fmax(worst, std::fabs(sqrt_estimate_f32(x) / exact - 1));
        // The exact reciprocal root is 1 / exact, so multiplying by exact gives the ratio of
        // estimate to true value without a second rounding division.
        worst = std::fmax(worst, std::fabs(rsqrt_estimate_f32(x) * exact - 1));
    }
    EXPECT_LE(worst, 6.51e-4);
    EXPECT_GT(worst, 6.0e-4);  // the bound is tight, not loose
}

}  // namespace
