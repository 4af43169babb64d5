// Behaviour of the haswell kernels that a tolerance cannot pin: IEEE half
// precision in blocks, exact integer sums at and beyond the 32-bit limits,
// exact roots, cosine special cases, divergences of the padded block, and the
// block-versus-tail rules of the element-wise operations.

#include <veknor.h>

#include "kernels/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

#define SKIP_WITHOUT_HASWELL() \
    if (!(veknor_capabilities() & cap_haswell)) GTEST_SKIP() << "this processor lacks haswell"

constexpr std::uint16_t f16_one = 0x3C00, f16_infinity = 0x7C00;
constexpr std::uint16_t bf16_one = 0x3F80;

// ---- dot products -----------------------------------------------------------

TEST(HaswellDot, HalfInfinityIsInfiniteInBlocksAndFiniteInTheComplexRemainder) {
    SKIP_WITHOUT_HASWELL();
    double result = 0;
    std::uint16_t const infinity[1] = {f16_infinity}, one[1] = {f16_one};
    veknor_dot_f16_haswell(infinity, one, 1, &result);
    EXPECT_EQ(result, std::numeric_limits<double>::infinity());
    veknor_dot_f16_serial(infinity, one, 1, &result);
    EXPECT_EQ(result, 65536.0);

    // f16c: the main loop converts with F16C, the last n mod 4 values with
    // f16_to_f32 (exponent 31 an ordinary binade).
    std::vector<veknor_f16c_t> a(5, {0, 0}), b(5, {f16_one, 0});
    a[4].real = f16_infinity;
    double complex_result[2];
    veknor_dot_f16c_haswell(a.data(), b.data(), 5, complex_result);
    EXPECT_EQ(complex_result[0], 65536.0);
    a[0].real = f16_infinity;
    veknor_dot_f16c_haswell(a.data(), b.data(), 5, complex_result);
    EXPECT_EQ(complex_result[0], std::numeric_limits<double>::infinity());
}

// Constant byte vectors whose sums reach 2^31 - 1 exactly at the documented
// limits, and lengths far beyond them (several 64-bit folds, with a remainder
// of a 16-byte step and single bytes).
TEST(HaswellBytes, IntegerSumsAreExactAtAndBeyondTheThirtyTwoBitLimit) {
    SKIP_WITHOUT_HASWELL();
    std::size_t const far = 3 * 524288 + 16 + 7;
    struct {
        char const* name;
        void (*kernel)(void const*, void const*, veknor_size_t, veknor_distance_t*);
        int a, b;
        std::size_t n;
        double expected;
    } const cases[] = {
        {"dot_i8", reinterpret_cast<dense_kernel>(veknor_dot_i8_haswell), -128, -128, 131071, 131071.0 * 16384},
        {"dot_u8", reinterpret_cast<dense_kernel>(veknor_dot_u8_haswell), 255, 255, 33025, 33025.0 * 65025},
        {"dot_i8", reinterpret_cast<dense_kernel>(veknor_dot_i8_haswell), -128, -128, far, double(far) * 16384},
        {"dot_i8", reinterpret_cast<dense_kernel>(veknor_dot_i8_haswell), -128, 127, far, double(far) * -16256},
        {"dot_u8", reinterpret_cast<dense_kernel>(veknor_dot_u8_haswell), 255, 255, far, double(far) * 65025},
        {"l2sq_i8", reinterpret_cast<dense_kernel>(veknor_l2sq_i8_haswell), -128, 127, 33025, 33025.0 * 65025},
        {"l2sq_i8", reinterpret_cast<dense_kernel>(veknor_l2sq_i8_haswell), -128, 127, far, double(far) * 65025},
        {"l2sq_u8", reinterpret_cast<dense_kernel>(veknor_l2sq_u8_haswell), 0, 255, far, double(far) * 65025},
        {"l2_u8", reinterpret_cast<dense_kernel>(veknor_l2_u8_haswell), 255, 0, far,
         double(std::sqrt(float(double(far) * 65025)))},
        // Opposite vectors: 2 only if all three sums are right.
        {"cos_i8", reinterpret_cast<dense_kernel>(veknor_cos_i8_haswell), -128, 127, far, 2.0},
        {"cos_u8", reinterpret_cast<dense_kernel>(veknor_cos_u8_haswell), 255, 1, far, 0.0},
    };
    for (auto const& c : cases) {
        std::vector<std::uint8_t> a(c.n, std::uint8_t(c.a)), b(c.n, std::uint8_t(c.b));
        double result = 0;
        c.kernel(a.data(), b.data(), c.n, &result);
        if (c.name[0] == 'c')
            EXPECT_NEAR(result, c.expected, 1e-6) << c.name << " n=" << c.n;
        else
            EXPECT_EQ(result, c.expected) << c.name << " n=" << c.n;
    }
}

TEST(HaswellDot, ComplexRemainderValues) {
    SKIP_WITHOUT_HASWELL();
    // (1 + 2i) and (3 + 4i), five of each: four in the main loop, one after.
    std::vector<veknor_f32c_t> a32(5, {1, 2}), b32(5, {3, 4});
    std::vector<veknor_f16c_t> a16(5, {0x3C00, 0x4000}), b16(5, {0x4200, 0x4400});
    double result[2];
    veknor_dot_f32c_haswell(a32.data(), b32.data(), 5, result);
    EXPECT_EQ(result[0], -25.0);
    EXPECT_EQ(result[1], 50.0);
    veknor_vdot_f32c_haswell(a32.data(), b32.data(), 5, result);
    EXPECT_EQ(result[0], 55.0);
    EXPECT_EQ(result[1], -10.0);
    veknor_dot_f16c_haswell(a16.data(), b16.data(), 5, result);
    EXPECT_EQ(result[0], -25.0);
    EXPECT_EQ(result[1], 50.0);
    veknor_vdot_f16c_haswell(a16.data(), b16.data(), 5, result);
    EXPECT_EQ(result[0], 55.0);
    EXPECT_EQ(result[1], -10.0);
}

// ---- spatial distances ----------------------------------------------------------

// Two-element vectors of every type at squared distance 4 and 2.
struct spatial_kernels {
    char const* type;
    dense_kernel cos, l2;
    void (*make)(double x, double y, void* out);  // stores (x, y) in the type
    bool f64;
};

template <typename T>
void store_pair(double x, double y, void* out) {
    static_cast<T*>(out)[0] = T(x), static_cast<T*>(out)[1] = T(y);
}
void store_f16_pair(double x, double y, void* out) {
    static_cast<std::uint16_t*>(out)[0] = f32_to_f16(float(x)),
    static_cast<std::uint16_t*>(out)[1] = f32_to_f16(float(y));
}
void store_bf16_pair(double x, double y, void* out) {
    static_cast<std::uint16_t*>(out)[0] = f32_to_bf16(float(x)),
    static_cast<std::uint16_t*>(out)[1] = f32_to_bf16(float(y));
}

#define SPATIAL(type, store, f64)                                                    \
    {                                                                                \
#type, reinterpret_cast < dense_kernel>(veknor_cos_##type##_haswell),        \
            reinterpret_cast < dense_kernel>(veknor_l2_##type##_haswell), store, f64 \
    }
spatial_kernels const every_spatial_type[] = {
    SPATIAL(f64, store_pair<double>, true),      SPATIAL(f32, store_pair<float>, false),
    SPATIAL(f16, store_f16_pair, false),         SPATIAL(bf16, store_bf16_pair, false),
    SPATIAL(i8, store_pair<std::int8_t>, false), SPATIAL(u8, store_pair<std::uint8_t>, false),
};
#undef SPATIAL

TEST(HaswellSpatial, EuclideanRootsAreCorrectlyRounded) {
    SKIP_WITHOUT_HASWELL();
    for (auto const& k : every_spatial_type) {
        alignas(8) unsigned char zero[16], two[16], one_one[16];
        k.make(0, 0, zero), k.make(2, 0, two), k.make(1, 1, one_one);
        double result = 0;
        k.l2(zero, two, 2, &result);
        EXPECT_EQ(result, 2.0) << k.type;
        k.l2(zero, one_one, 2, &result);
        EXPECT_EQ(result, k.f64 ? std::sqrt(2.0) : double(std::sqrt(2.0f))) << k.type;
    }
}

TEST(HaswellSpatial, CosineSpecialCases) {
    SKIP_WITHOUT_HASWELL();
    for (auto const& k : every_spatial_type) {
        alignas(8) unsigned char zero[16], x[16], y[16], ones[16], minus[16];
        k.make(0, 0, zero), k.make(1, 0, x), k.make(0, 1, y), k.make(3, 5, ones);
        double result = -1;
        k.cos(zero, zero, 2, &result);
        EXPECT_EQ(result, 0.0) << k.type << ": two zero vectors";
        k.cos(zero, ones, 2, &result);
        EXPECT_EQ(result, 1.0) << k.type << ": one zero vector";
        k.cos(x, y, 2, &result);
        EXPECT_EQ(result, 1.0) << k.type << ": orthogonal";
        k.cos(ones, ones, 2, &result);
        EXPECT_GE(result, 0.0) << k.type << ": identical, clamped";
        EXPECT_LE(result, 1e-6) << k.type << ": identical";
        if (k.type[0] == 'u') continue;  // no negative bytes
        k.make(-3, -5, minus);
        k.cos(ones, minus, 2, &result);
        EXPECT_NEAR(result, 2.0, 1e-6) << k.type << ": opposite, not clamped";
    }
}

// ---- divergences ----------------------------------------------------------------

TEST(HaswellDivergences, DisjointDistributionsAndThePaddedBlock) {
    SKIP_WITHOUT_HASWELL();
    std::uint16_t const p[2] = {f16_one, 0}, q[2] = {0, f16_one};
    double result = 0;
    veknor_js_f16_haswell(p, q, 2, &result);
    EXPECT_NEAR(result, 0.83255461, 1e-4);  // sqrt(ln 2): the zeros take part through epsilon

    // 7 and 9 elements: the padded block counts as zeros in both inputs.
    std::vector<std::uint16_t> a(16, 0), b(16, 0);
    for (int i = 0; i < 9; ++i) a[i] = f32_to_f16(0.05f + 0.01f * i), b[i] = f32_to_f16(0.11f - 0.01f * i);
    for (veknor_size_t n : {7, 9}) {
        std::vector<std::uint16_t> short_a(a.begin(), a.begin() + n), short_b(b.begin(), b.begin() + n);
        std::vector<std::uint16_t> padded_a(short_a), padded_b(short_b);
        padded_a.resize(16), padded_b.resize(16);
        double kl_short, kl_padded, js_short, js_padded;
        veknor_kl_f16_haswell(short_a.data(), short_b.data(), n, &kl_short);
        veknor_kl_f16_haswell(padded_a.data(), padded_b.data(), 16, &kl_padded);
        veknor_js_f16_haswell(short_a.data(), short_b.data(), n, &js_short);
        veknor_js_f16_haswell(padded_a.data(), padded_b.data(), 16, &js_padded);
        EXPECT_NEAR(kl_short, kl_padded, 1e-9) << "n=" << n;
        EXPECT_NEAR(js_short, js_padded, 1e-7) << "n=" << n;
    }
}

// ---- curved forms -----------------------------------------------------------------

TEST(HaswellCurved, MahalanobisOfANegativeFormIsNaN) {
    SKIP_WITHOUT_HASWELL();
    for (veknor_size_t n : {3, 8, 11}) {
        std::vector<std::uint16_t> a16(n, 0), b16(n, f16_one), c16(n * n, 0);
        std::vector<std::uint16_t> a_bf(n, 0), b_bf(n, bf16_one), c_bf(n * n, 0);
        for (veknor_size_t i = 0; i < n; ++i) c16[i * n + i] = 0xBC00, c_bf[i * n + i] = 0xBF80;  // C = -I
        double result = 0;
        veknor_mahalanobis_f16_haswell(a16.data(), b16.data(), c16.data(), n, &result);
        EXPECT_TRUE(std::isnan(result)) << "f16 n=" << n;
        veknor_mahalanobis_bf16_haswell(a_bf.data(), b_bf.data(), c_bf.data(), n, &result);
        EXPECT_TRUE(std::isnan(result)) << "bf16 n=" << n;
    }
}

// ---- element-wise operations -------------------------------------------------------

template <typename T>
std::vector<T> filled(std::size_t n, T value) {
    return std::vector<T>(n, value);
}

// Blocks round ties to even, the tail away from zero.
TEST(HaswellElementwise, ByteTiesGoToEvenInBlocksAndAwayFromZeroInTheTail) {
    SKIP_WITHOUT_HASWELL();
    auto const fives = filled<std::uint8_t>(9, 5);
    std::vector<std::uint8_t> u8(9);
    veknor_wsum_u8_haswell(fives.data(), nullptr, 9, 0.5, 0, u8.data());
    EXPECT_EQ(u8, (std::vector<std::uint8_t>{2, 2, 2, 2, 2, 2, 2, 2, 3}));

    auto const minus_fives = filled<std::int8_t>(9, -5);
    std::vector<std::int8_t> i8(9);
    veknor_wsum_i8_haswell(minus_fives.data(), nullptr, 9, 0.5, 0, i8.data());
    EXPECT_EQ(i8, (std::vector<std::int8_t>{-2, -2, -2, -2, -2, -2, -2, -2, -3}));
    auto const ones = filled<std::int8_t>(9, 1);
    veknor_fma_i8_haswell(minus_fives.data(), ones.data(), ones.data(), 9, 0.5, 0, i8.data());
    EXPECT_EQ(i8, (std::vector<std::int8_t>{-2, -2, -2, -2, -2, -2, -2, -2, -3}));
}

TEST(HaswellElementwise, ByteSaturation) {
    SKIP_WITHOUT_HASWELL();
    // Sum branch: 32-byte blocks and the tail alike.
    std::vector<std::int8_t> i8(40);
    auto const hundreds = filled<std::int8_t>(40, 100), minus_hundreds = filled<std::int8_t>(40, -100);
    veknor_wsum_i8_haswell(hundreds.data(), hundreds.data(), 40, 1, 1, i8.data());
    EXPECT_EQ(i8, filled<std::int8_t>(40, 127));
    veknor_wsum_i8_haswell(minus_hundreds.data(), minus_hundreds.data(), 40, 1, 1, i8.data());
    EXPECT_EQ(i8, filled<std::int8_t>(40, -128));
    std::vector<std::uint8_t> u8(40);
    veknor_wsum_u8_haswell(filled<std::uint8_t>(40, 200).data(), filled<std::uint8_t>(40, 100).data(), 40, 1, 1,
                           u8.data());
    EXPECT_EQ(u8, filled<std::uint8_t>(40, 255));
    // A scaled product far beyond the 32-bit integer range still saturates.
    auto const full = filled<std::uint8_t>(11, 255);
    u8.assign(11, 0);
    veknor_fma_u8_haswell(full.data(), full.data(), full.data(), 11, 3e7, 0, u8.data());
    EXPECT_EQ(u8, filled<std::uint8_t>(11, 255));
    std::vector<std::int8_t> i8_small(11);
    veknor_fma_i8_haswell(filled<std::int8_t>(11, -128).data(), filled<std::int8_t>(11, 127).data(),
                          filled<std::int8_t>(11, 0).data(), 11, 3e7, 0, i8_small.data());
    EXPECT_EQ(i8_small, filled<std::int8_t>(11, -128));
}

TEST(HaswellElementwise, HalfPrecisionBlocksAreIeeeAndTailsSoftware) {
    SKIP_WITHOUT_HASWELL();
    // bf16: the tie 1 + 2^-8 truncates to 1 in blocks and rounds up in the tail.
    auto const one = filled<std::uint16_t>(9, bf16_one), above_one = filled<std::uint16_t>(9, 0x3F81);
    std::vector<std::uint16_t> out(9);
    veknor_wsum_bf16_haswell(one.data(), above_one.data(), 9, 0.5, 0.5, out.data());
    EXPECT_EQ(out,
              (std::vector<std::uint16_t>{0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F81}));
    // f16: an infinity halved stays infinite in blocks; in the tail 0x7C00 is 65536.
    auto const infinities = filled<std::uint16_t>(9, f16_infinity);
    veknor_wsum_f16_haswell(infinities.data(), nullptr, 9, 0.5, 0, out.data());
    EXPECT_EQ(out,
              (std::vector<std::uint16_t>{0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7800}));
    // f16 multiply-add: blocks round the f32 result to nearest even, the tail
    // works in f64 and rounds ties away from zero: 1 + 2^-11 is a tie.
    auto const f16_ones = filled<std::uint16_t>(9, f16_one);
    veknor_fma_f16_haswell(f16_ones.data(), f16_ones.data(), f16_ones.data(), 9, 1, 0x1p-11, out.data());
    EXPECT_EQ(out,
              (std::vector<std::uint16_t>{0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C01}));
}

// beta = 0 (or alpha = 0) reads only the other vector: a null pointer for the
// unread one is never touched, and a NaN there cannot leak into the result.
TEST(HaswellElementwise, ScaleBranchNeverReadsTheOtherVector) {
    SKIP_WITHOUT_HASWELL();
    std::vector<double> a(9), nan(9, std::numeric_limits<double>::quiet_NaN()), out(9);
    for (int i = 0; i < 9; ++i) a[i] = 0.25 * i - 1;
    veknor_wsum_f64_haswell(a.data(), nan.data(), 9, 3, 0, out.data());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], 3 * a[i]) << i;
    veknor_wsum_f64_haswell(nullptr, a.data(), 9, 0, -2, out.data());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], -2 * a[i]) << i;

    std::vector<float> a32(a.begin(), a.end()), out32(9);
    veknor_wsum_f32_haswell(a32.data(), nullptr, 9, 3, 0, out32.data());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out32[i], 3 * a32[i]) << i;
    // bf16 alpha = 1: every position reproduces a exactly, subnormals included.
    std::vector<std::uint16_t> bf16{0x3F80, 0x0001, 0x8001, 0x7F7F, 0xC0A1, 0x3EAB,
                                    0x0080, 0x4049, 0xFF7F, 0x1234, 0x8000};
    std::vector<std::uint16_t> out16(bf16.size());
    veknor_wsum_bf16_haswell(bf16.data(), nullptr, bf16.size(), 1, 0, out16.data());
    EXPECT_EQ(out16, bf16);
    // f16 beta = 1: the same in blocks (F16C) and tail (exponent 31 included).
    std::vector<std::uint16_t> f16{0x3C00, 0x0001, 0x8001, 0x7BFF, 0xC0A1, 0x3555,
                                   0x0400, 0x4248, 0x7C00, 0xFFFF, 0x8000};
    veknor_wsum_f16_haswell(nullptr, f16.data(), f16.size(), 0, 1, out16.data());
    EXPECT_EQ(out16, f16);
    std::vector<std::uint8_t> u8{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, out8(11);
    veknor_wsum_u8_haswell(nullptr, u8.data(), 11, 0, 2, out8.data());
    EXPECT_EQ(out8, (std::vector<std::uint8_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
    std::vector<std::int8_t> i8{-1, 2, -3, 4, -5, 6, -7, 8, -9, 10, -11}, outi8(11);
    veknor_wsum_i8_haswell(i8.data(), nullptr, 11, -1, 0, outi8.data());
    EXPECT_EQ(outi8, (std::vector<std::int8_t>{1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11}));
}

// The multiply-add of f32 and f64 fuses the alpha term in blocks and tail
// alike: alpha * (1 + ulp) - 3 keeps 3 ulp.
TEST(HaswellElementwise, FloatMultiplyAddIsTheSameInBlocksAndTail) {
    SKIP_WITHOUT_HASWELL();
    std::vector<double> a(9, 1 + 0x1p-52), b(9, 1), c(9, -3), out(9);
    veknor_fma_f64_haswell(a.data(), b.data(), c.data(), 9, 3, 1, out.data());
    EXPECT_EQ(out, std::vector<double>(9, 3 * 0x1p-52));
    std::vector<float> a32(11, 1 + 0x1p-23f), b32(11, 1), c32(11, -3), out32(11);
    veknor_fma_f32_haswell(a32.data(), b32.data(), c32.data(), 11, 3, 1, out32.data());
    EXPECT_EQ(out32, std::vector<float>(11, 3 * 0x1p-23f));
}

}  // namespace
