// Behaviour of the haswell kernels that a tolerance cannot pin and that
// differs from the other levels: IEEE half precision in blocks against the
// software conversion of the remainders, exact roots, divergences of the
// padded block, and the block-versus-tail rules of the element-wise
// operations. What holds on every level is in properties_test.cpp.

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using veknor::testing::kernel_named;

#define SKIP_WITHOUT_HASWELL() VEKNOR_SKIP_UNLESS(cap_haswell)

constexpr std::uint16_t f16_one = 0x3C00, f16_infinity = 0x7C00;
constexpr std::uint16_t bf16_one = 0x3F80;

// ---- dot products -----------------------------------------------------------

TEST(HaswellDot, HalfInfinityIsInfiniteInBlocksAndFiniteInTheComplexRemainder) {
    SKIP_WITHOUT_HASWELL();
    double result = 0;
    std::uint16_t const infinity[1] = {f16_infinity}, one[1] = {f16_one};
    kernel_named<dense_kernel>("veknor_dot_f16_haswell")(infinity, one, 1, &result);
    EXPECT_EQ(result, std::numeric_limits<double>::infinity());
    kernel_named<dense_kernel>("veknor_dot_f16_serial")(infinity, one, 1, &result);
    EXPECT_EQ(result, 65536.0);

    // f16c: the main loop converts with F16C, the last n mod 4 values with
    // f16_to_f32 (exponent 31 an ordinary binade).
    std::vector<veknor_f16c_t> a(5, {0, 0}), b(5, {f16_one, 0});
    a[4].real = f16_infinity;
    double complex_result[2];
    kernel_named<complex_kernel>("veknor_dot_f16c_haswell")(a.data(), b.data(), 5, complex_result);
    EXPECT_EQ(complex_result[0], 65536.0);
    a[0].real = f16_infinity;
    kernel_named<complex_kernel>("veknor_dot_f16c_haswell")(a.data(), b.data(), 5, complex_result);
    EXPECT_EQ(complex_result[0], std::numeric_limits<double>::infinity());
}

// ---- spatial distances ----------------------------------------------------------

// Two-element vectors of every type at squared distance 4 and 2.
struct spatial_kernels {
    char const* l2;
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

spatial_kernels const every_spatial_type[] = {
    {"veknor_l2_f64_haswell", store_pair<double>, true},      {"veknor_l2_f32_haswell", store_pair<float>, false},
    {"veknor_l2_f16_haswell", store_f16_pair, false},         {"veknor_l2_bf16_haswell", store_bf16_pair, false},
    {"veknor_l2_i8_haswell", store_pair<std::int8_t>, false}, {"veknor_l2_u8_haswell", store_pair<std::uint8_t>, false},
};

TEST(HaswellSpatial, EuclideanRootsAreCorrectlyRounded) {
    SKIP_WITHOUT_HASWELL();
    for (auto const& k : every_spatial_type) {
        alignas(8) unsigned char zero[16], two[16], one_one[16];
        k.make(0, 0, zero), k.make(2, 0, two), k.make(1, 1, one_one);
        double result = 0;
        auto const l2 = kernel_named<dense_kernel>(k.l2);
        l2(zero, two, 2, &result);
        EXPECT_EQ(result, 2.0) << k.l2;
        l2(zero, one_one, 2, &result);
        EXPECT_EQ(result, k.f64 ? std::sqrt(2.0) : double(std::sqrt(2.0f))) << k.l2;
    }
}

// ---- divergences ----------------------------------------------------------------

TEST(HaswellDivergences, DisjointDistributionsAndThePaddedBlock) {
    SKIP_WITHOUT_HASWELL();
    std::uint16_t const p[2] = {f16_one, 0}, q[2] = {0, f16_one};
    double result = 0;
    kernel_named<dense_kernel>("veknor_js_f16_haswell")(p, q, 2, &result);
    EXPECT_NEAR(result, 0.83255461, 1e-4);  // sqrt(ln 2): the zeros take part through epsilon

    // 7 and 9 elements: the padded block counts as zeros in both inputs.
    std::vector<std::uint16_t> a(16, 0), b(16, 0);
    for (int i = 0; i < 9; ++i) a[i] = f32_to_f16(0.05f + 0.01f * i), b[i] = f32_to_f16(0.11f - 0.01f * i);
    for (veknor_size_t n : {7, 9}) {
        std::vector<std::uint16_t> short_a(a.begin(), a.begin() + n), short_b(b.begin(), b.begin() + n);
        std::vector<std::uint16_t> padded_a(short_a), padded_b(short_b);
        padded_a.resize(16), padded_b.resize(16);
        double kl_short, kl_padded, js_short, js_padded;
        kernel_named<dense_kernel>("veknor_kl_f16_haswell")(short_a.data(), short_b.data(), n, &kl_short);
        kernel_named<dense_kernel>("veknor_kl_f16_haswell")(padded_a.data(), padded_b.data(), 16, &kl_padded);
        kernel_named<dense_kernel>("veknor_js_f16_haswell")(short_a.data(), short_b.data(), n, &js_short);
        kernel_named<dense_kernel>("veknor_js_f16_haswell")(padded_a.data(), padded_b.data(), 16, &js_padded);
        EXPECT_NEAR(kl_short, kl_padded, 1e-9) << "n=" << n;
        EXPECT_NEAR(js_short, js_padded, 1e-7) << "n=" << n;
    }
}

// ---- curved forms -----------------------------------------------------------------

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
    kernel_named<wsum_kernel>("veknor_wsum_u8_haswell")(fives.data(), nullptr, 9, 0.5, 0, u8.data());
    EXPECT_EQ(u8, (std::vector<std::uint8_t>{2, 2, 2, 2, 2, 2, 2, 2, 3}));

    auto const minus_fives = filled<std::int8_t>(9, -5);
    std::vector<std::int8_t> i8(9);
    kernel_named<wsum_kernel>("veknor_wsum_i8_haswell")(minus_fives.data(), nullptr, 9, 0.5, 0, i8.data());
    EXPECT_EQ(i8, (std::vector<std::int8_t>{-2, -2, -2, -2, -2, -2, -2, -2, -3}));
    auto const ones = filled<std::int8_t>(9, 1);
    kernel_named<fma_kernel>("veknor_fma_i8_haswell")(minus_fives.data(), ones.data(), ones.data(), 9, 0.5, 0,
                                                      i8.data());
    EXPECT_EQ(i8, (std::vector<std::int8_t>{-2, -2, -2, -2, -2, -2, -2, -2, -3}));
}

TEST(HaswellElementwise, ByteSaturation) {
    SKIP_WITHOUT_HASWELL();
    // Sum branch: 32-byte blocks and the tail alike.
    std::vector<std::int8_t> i8(40);
    auto const hundreds = filled<std::int8_t>(40, 100), minus_hundreds = filled<std::int8_t>(40, -100);
    kernel_named<wsum_kernel>("veknor_wsum_i8_haswell")(hundreds.data(), hundreds.data(), 40, 1, 1, i8.data());
    EXPECT_EQ(i8, filled<std::int8_t>(40, 127));
    kernel_named<wsum_kernel>("veknor_wsum_i8_haswell")(minus_hundreds.data(), minus_hundreds.data(), 40, 1, 1,
                                                        i8.data());
    EXPECT_EQ(i8, filled<std::int8_t>(40, -128));
    std::vector<std::uint8_t> u8(40);
    kernel_named<wsum_kernel>("veknor_wsum_u8_haswell")(filled<std::uint8_t>(40, 200).data(),
                                                        filled<std::uint8_t>(40, 100).data(), 40, 1, 1, u8.data());
    EXPECT_EQ(u8, filled<std::uint8_t>(40, 255));
    // A scaled product far beyond the 32-bit integer range still saturates.
    auto const full = filled<std::uint8_t>(11, 255);
    u8.assign(11, 0);
    kernel_named<fma_kernel>("veknor_fma_u8_haswell")(full.data(), full.data(), full.data(), 11, 3e7, 0, u8.data());
    EXPECT_EQ(u8, filled<std::uint8_t>(11, 255));
    std::vector<std::int8_t> i8_small(11);
    kernel_named<fma_kernel>("veknor_fma_i8_haswell")(filled<std::int8_t>(11, -128).data(),
                                                      filled<std::int8_t>(11, 127).data(),
                                                      filled<std::int8_t>(11, 0).data(), 11, 3e7, 0, i8_small.data());
    EXPECT_EQ(i8_small, filled<std::int8_t>(11, -128));
}

TEST(HaswellElementwise, HalfPrecisionBlocksAreIeeeAndTailsSoftware) {
    SKIP_WITHOUT_HASWELL();
    // bf16: the tie 1 + 2^-8 truncates to 1 in blocks and rounds up in the tail.
    auto const one = filled<std::uint16_t>(9, bf16_one), above_one = filled<std::uint16_t>(9, 0x3F81);
    std::vector<std::uint16_t> out(9);
    kernel_named<wsum_kernel>("veknor_wsum_bf16_haswell")(one.data(), above_one.data(), 9, 0.5, 0.5, out.data());
    EXPECT_EQ(out,
              (std::vector<std::uint16_t>{0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F80, 0x3F81}));
    // f16: an infinity halved stays infinite in blocks; in the tail 0x7C00 is 65536.
    auto const infinities = filled<std::uint16_t>(9, f16_infinity);
    kernel_named<wsum_kernel>("veknor_wsum_f16_haswell")(infinities.data(), nullptr, 9, 0.5, 0, out.data());
    EXPECT_EQ(out,
              (std::vector<std::uint16_t>{0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7800}));
    // f16 multiply-add: blocks round the f32 result to nearest even, the tail
    // works in f64 and rounds ties away from zero: 1 + 2^-11 is a tie.
    auto const f16_ones = filled<std::uint16_t>(9, f16_one);
    kernel_named<fma_kernel>("veknor_fma_f16_haswell")(f16_ones.data(), f16_ones.data(), f16_ones.data(), 9, 1, 0x1p-11,
                                                       out.data());
    EXPECT_EQ(out,
              (std::vector<std::uint16_t>{0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C01}));
}

// The scale branch reproduces every element at weight 1, blocks (F16C) and
// tail (the software conversions, exponent 31 an ordinary binade) alike,
// subnormals included.
TEST(HaswellElementwise, ScaleBranchReproducesHalvesAtWeightOne) {
    SKIP_WITHOUT_HASWELL();
    std::vector<std::uint16_t> bf16{0x3F80, 0x0001, 0x8001, 0x7F7F, 0xC0A1, 0x3EAB,
                                    0x0080, 0x4049, 0xFF7F, 0x1234, 0x8000};
    std::vector<std::uint16_t> out16(bf16.size());
    kernel_named<wsum_kernel>("veknor_wsum_bf16_haswell")(bf16.data(), nullptr, bf16.size(), 1, 0, out16.data());
    EXPECT_EQ(out16, bf16);
    std::vector<std::uint16_t> f16{0x3C00, 0x0001, 0x8001, 0x7BFF, 0xC0A1, 0x3555,
                                   0x0400, 0x4248, 0x7C00, 0xFFFF, 0x8000};
    kernel_named<wsum_kernel>("veknor_wsum_f16_haswell")(nullptr, f16.data(), f16.size(), 0, 1, out16.data());
    EXPECT_EQ(out16, f16);
}

// The multiply-add of f32 and f64 fuses the alpha term in blocks and tail
// alike: alpha * (1 + ulp) - 3 keeps 3 ulp.
TEST(HaswellElementwise, FloatMultiplyAddIsTheSameInBlocksAndTail) {
    SKIP_WITHOUT_HASWELL();
    std::vector<double> a(9, 1 + 0x1p-52), b(9, 1), c(9, -3), out(9);
    kernel_named<fma_kernel>("veknor_fma_f64_haswell")(a.data(), b.data(), c.data(), 9, 3, 1, out.data());
    EXPECT_EQ(out, std::vector<double>(9, 3 * 0x1p-52));
    std::vector<float> a32(11, 1 + 0x1p-23f), b32(11, 1), c32(11, -3), out32(11);
    kernel_named<fma_kernel>("veknor_fma_f32_haswell")(a32.data(), b32.data(), c32.data(), 11, 3, 1, out32.data());
    EXPECT_EQ(out32, std::vector<float>(11, 3 * 0x1p-23f));
}

}  // namespace
