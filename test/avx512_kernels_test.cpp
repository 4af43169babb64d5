// The skylake, ice and genoa kernels: documented values, block and tail
// boundaries and special cases that a tolerance cannot pin and that differ
// from the other levels. The registry walk checks every kernel against a
// reference on guarded buffers, properties_test.cpp what holds on every
// level; this file adds what only these levels do.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using veknor::testing::guarded_region;

using veknor::testing::kernel_named;

// Copies `values` into `region` so that they end right before its upper
// guard page: a kernel reading one element too far faults.
template <typename element>
element* at_guard(guarded_region& region, std::vector<element> const& values) {
    element* data = reinterpret_cast<element*>(region.ending_at_guard(values.size() * sizeof(element)));
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(element));
    return data;
}

veknor_bf16_t bf16_of(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return veknor_bf16_t(bits >> 16);  // exact for the values used here
}

// ---- dot products -----------------------------------------------------------

TEST(Avx512Dot, Bf16PairProductsFlushSubnormals) {
    VEKNOR_SKIP_UNLESS(cap_genoa);
    double result = -1;
    veknor_bf16_t const smallest = 0x0001, one = 0x3F80;  // 2^-133 is a subnormal input
    kernel_named<dense_kernel>("veknor_dot_bf16_genoa")(&smallest, &one, 1, &result);
    EXPECT_EQ(result, 0.0);
    veknor_bf16_t const tiny = 0x1C80;  // 2^-70: normal, but its square 2^-140 is not
    kernel_named<dense_kernel>("veknor_dot_bf16_genoa")(&tiny, &tiny, 1, &result);
    EXPECT_EQ(result, 0.0);
}

// ---- spatial distances ------------------------------------------------------

TEST(Avx512Spatial, F32EuclideanRootIsTakenInDoublePrecision) {
    VEKNOR_SKIP_UNLESS(cap_skylake);
    veknor_f32_t const a[2] = {1, 1}, b[2] = {0, 0}, c[2] = {2, 0};
    double result = 0;
    kernel_named<dense_kernel>("veknor_l2_f32_skylake")(a, b, 2, &result);  // squared distance 2
    EXPECT_EQ(result, 1.4142135623730951);
    kernel_named<dense_kernel>("veknor_l2_f32_skylake")(c, b, 2, &result);  // squared distance 4
    EXPECT_EQ(result, 2.0);
}

// 1 - 2^-9 = 0.998046875 needs 9 significant bits; cut to bf16 it is
// 0.99609375, whose square is exact in f32.
TEST(Avx512Spatial, Bf16DifferencesAreTruncatedBeforeSquaring) {
    VEKNOR_SKIP_UNLESS(cap_genoa);
    veknor_bf16_t const a = bf16_of(1.0f), b = bf16_of(0.001953125f);
    double result = 0;
    kernel_named<dense_kernel>("veknor_l2sq_bf16_genoa")(&a, &b, 1, &result);
    EXPECT_EQ(result, 0.9922027587890625);
    kernel_named<dense_kernel>("veknor_l2_bf16_genoa")(&a, &b, 1, &result);
    EXPECT_EQ(result, 0.99609375);
}

// ---- divergences ------------------------------------------------------------

TEST(Avx512Divergences, KullbackLeiblerUsesAnAccurateLogarithm) {
    VEKNOR_SKIP_UNLESS(cap_skylake);
    veknor_f32_t const p[2] = {0.5f, 0.5f}, q[2] = {0.9f, 0.1f};
    double result = 0;
    kernel_named<dense_kernel>("veknor_kl_f32_skylake")(p, q, 2, &result);
    EXPECT_NEAR(result, 0.5108256, 5e-5);  // the serial series gives about 8.38
}

// Each term takes part when its own weight is at least epsilon, so disjoint
// supports give sqrt(ln 2), and zero-filled lanes add nothing.
TEST(Avx512Divergences, JensenShannonOfDisjointDistributions) {
    VEKNOR_SKIP_UNLESS(cap_skylake);
    veknor_f32_t const p[2] = {1, 0}, q[2] = {0, 1};
    double result = 0;
    kernel_named<dense_kernel>("veknor_js_f32_skylake")(p, q, 2, &result);
    EXPECT_NEAR(result, std::sqrt(std::log(2.0)), 2e-4);

    std::vector<veknor_f32_t> long_p(17, 0), long_q(17, 0);  // one full block and a masked one
    long_p[0] = 1, long_q[1] = 1;
    double padded = 0;
    kernel_named<dense_kernel>("veknor_js_f32_skylake")(long_p.data(), long_q.data(), 17, &padded);
    EXPECT_EQ(padded, result);

    kernel_named<dense_kernel>("veknor_js_f32_skylake")(nullptr, nullptr, 0, &result);
    EXPECT_EQ(result, 0.0);
}

// ---- bilinear forms and Mahalanobis distances -------------------------------

// Small integers keep every product and sum exact, so both sides of the
// switch at n = 16 must give the exact value; the matrix ends at a guard
// page, so rows loaded beyond their n columns would fault.
TEST(Avx512Curved, BilinearF32AroundTheSmallMatrixPath) {
    VEKNOR_SKIP_UNLESS(cap_skylake);
    guarded_region region_a(4096), region_b(4096), region_c(4096);
    std::mt19937 random(11);
    for (std::size_t n = 1; n <= 20; ++n) {
        std::vector<veknor_f32_t> a(n), b(n), c(n * n);
        for (auto* v : {&a, &b, &c})
            for (auto& x : *v) x = float(int(random() % 7) - 3);
        double expected = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) expected += double(a[i]) * c[i * n + j] * b[j];
        double result = 0;
        kernel_named<curved_kernel>("veknor_bilinear_f32_skylake")(at_guard(region_a, a), at_guard(region_b, b),
                                                                   at_guard(region_c, c), n, &result);
        EXPECT_EQ(result, expected) << n;
    }
}

// The difference 1.0078125 - 0.0009765625 = 1.0068359375 needs ten
// significant bits: the column entry is cut to 1.0, the row scale is not.
TEST(Avx512Curved, MahalanobisBf16TruncatesTheColumnDifferences) {
    VEKNOR_SKIP_UNLESS(cap_genoa);
    veknor_bf16_t const a = bf16_of(1.0078125f), b = bf16_of(0.0009765625f), c = bf16_of(1.0f);
    double result = 0;
    kernel_named<curved_kernel>("veknor_mahalanobis_bf16_genoa")(&a, &b, &c, 1, &result);
    EXPECT_EQ(result, double(std::sqrt(1.0068359375f)));  // about 1.00341
}

// ---- element-wise operations ------------------------------------------------

// p = 1 + 2^-52, q = 3p rounds to 3 + 2^-50, and -3 + q is exact only when
// the beta term is fused with the sum. Every position, block or tail.
TEST(Avx512Elementwise, FusedBetaTermInEveryPosition) {
    VEKNOR_SKIP_UNLESS(cap_skylake);
    for (std::size_t n : {1, 7, 8, 9, 17}) {
        std::vector<veknor_f64_t> const a(n, 1 + 0x1p-52), b(n, 1), c(n, -3);
        std::vector<veknor_f64_t> result(n, 0);
        kernel_named<fma_kernel>("veknor_fma_f64_skylake")(a.data(), b.data(), c.data(), n, 3, 1, result.data());
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(result[i], 0x1p-50) << n << " " << i;
    }
}

TEST(Avx512Elementwise, Bf16RoundsTiesAwayFromZeroInEveryPosition) {
    VEKNOR_SKIP_UNLESS(cap_skylake);
    veknor_bf16_t const one = 0x3F80, next = 0x3F81;  // 1 and 1 + 2^-7
    for (std::size_t n : {1, 15, 16, 17, 33}) {
        std::vector<veknor_bf16_t> const a(n, one), b(n, next);
        std::vector<veknor_bf16_t> result(n, 0);
        kernel_named<wsum_kernel>("veknor_wsum_bf16_skylake")(a.data(), b.data(), n, 0.5, 0.5,
                                                              result.data());  // 1 + 2^-8, a tie
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(result[i], next) << n << " " << i;
    }
}

}  // namespace
