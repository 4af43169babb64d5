// The skylake, ice and genoa kernels: documented values, integer limits,
// block and tail boundaries, and special cases that a tolerance cannot pin.
// The registry walk checks every kernel against a reference on guarded
// buffers; this file adds what that walk cannot see.

#include "harness.h"
#include "kernels/kernels.h"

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

#define REQUIRE(capability, name) \
    if (!(veknor_capabilities() & (capability))) GTEST_SKIP() << "this processor lacks the " name " level"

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

// 17 complex values leave a remainder for every block size.
TEST(Avx512Dot, SeventeenComplexValues) {
    struct complex_case {
        char const* name;
        veknor_capability_t capability;
        void (*run)(double*, bool conjugate_a);
    };
    complex_case const cases[] = {
        {"f64c skylake", cap_skylake,
         [](double* result, bool conjugate_a) {
             std::vector<veknor_f64c_t> const a(17, {1, 2}), b(17, {3, 4});
             (conjugate_a ? veknor_vdot_f64c_skylake : veknor_dot_f64c_skylake)(a.data(), b.data(), 17, result);
         }},
        {"f32c skylake", cap_skylake,
         [](double* result, bool conjugate_a) {
             std::vector<veknor_f32c_t> const a(17, {1, 2}), b(17, {3, 4});
             (conjugate_a ? veknor_vdot_f32c_skylake : veknor_dot_f32c_skylake)(a.data(), b.data(), 17, result);
         }},
        {"bf16c genoa", cap_genoa,
         [](double* result, bool conjugate_a) {
             std::vector<veknor_bf16c_t> const a(17, {bf16_of(1), bf16_of(2)}), b(17, {bf16_of(3), bf16_of(4)});
             (conjugate_a ? veknor_vdot_bf16c_genoa : veknor_dot_bf16c_genoa)(a.data(), b.data(), 17, result);
         }},
    };
    int run = 0;
    for (complex_case const& c : cases) {
        if (!(veknor_capabilities() & c.capability)) continue;
        ++run;
        double dot[2] = {0, 0}, vdot[2] = {0, 0};
        c.run(dot, false);
        c.run(vdot, true);
        EXPECT_EQ(dot[0], -85.0) << c.name;
        EXPECT_EQ(dot[1], 170.0) << c.name;
        EXPECT_EQ(vdot[0], 187.0) << c.name;
        EXPECT_EQ(vdot[1], -34.0) << c.name;
    }
    if (run == 0) GTEST_SKIP() << "this processor lacks the skylake and genoa levels";
}

TEST(Avx512Dot, Bf16PairProductsFlushSubnormals) {
    REQUIRE(cap_genoa, "genoa");
    double result = -1;
    veknor_bf16_t const smallest = 0x0001, one = 0x3F80;  // 2^-133 is a subnormal input
    veknor_dot_bf16_genoa(&smallest, &one, 1, &result);
    EXPECT_EQ(result, 0.0);
    veknor_bf16_t const tiny = 0x1C80;  // 2^-70: normal, but its square 2^-140 is not
    veknor_dot_bf16_genoa(&tiny, &tiny, 1, &result);
    EXPECT_EQ(result, 0.0);
}

// ---- integer sums on ice ----------------------------------------------------

struct integer_case {
    char const* name;
    std::size_t n;
    int a, b;  // fill values; -1000 draws random bytes instead
};

template <typename element>
std::vector<element> filled(std::size_t n, int value, std::mt19937& random) {
    std::vector<element> v(n);
    for (auto& x : v) x = element(value == -1000 ? int(random() & 0xFF) + std::numeric_limits<element>::min() : value);
    return v;
}

// Exact 64-bit sums of the test vectors.
template <typename element>
void exact_sums(std::vector<element> const& a, std::vector<element> const& b, std::int64_t& ab, std::int64_t& aa,
                std::int64_t& bb, std::int64_t& dd) {
    ab = aa = bb = dd = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int64_t const x = a[i], y = b[i];
        ab += x * y, aa += x * x, bb += y * y, dd += (x - y) * (x - y);
    }
}

template <typename element>
void expect_exact_integer_kernels(integer_case const& c,
                                  void (*dot)(element const*, element const*, veknor_size_t, double*),
                                  void (*cos)(element const*, element const*, veknor_size_t, double*),
                                  void (*l2sq)(element const*, element const*, veknor_size_t, double*),
                                  void (*l2)(element const*, element const*, veknor_size_t, double*)) {
    std::mt19937 random(unsigned(c.n));
    std::vector<element> const a = filled<element>(c.n, c.a, random), b = filled<element>(c.n, c.b, random);
    std::int64_t ab, aa, bb, dd;
    exact_sums(a, b, ab, aa, bb, dd);
    double result = -1;
    dot(a.data(), b.data(), c.n, &result);
    EXPECT_EQ(result, double(ab)) << c.name;
    l2sq(a.data(), b.data(), c.n, &result);
    EXPECT_EQ(result, double(dd)) << c.name;
    l2(a.data(), b.data(), c.n, &result);
    EXPECT_EQ(result, double(std::sqrt(float(dd)))) << c.name;
    cos(a.data(), b.data(), c.n, &result);
    double const cosine = ab == 0 ? (aa == 0 && bb == 0 ? 0 : 1) : 1 - double(ab) / std::sqrt(double(aa) * double(bb));
    EXPECT_NEAR(result, cosine, 2e-6) << c.name;
}

// Up to 131071 (i8) and 33025 (u8) elements of extreme values the sums fit
// 32 bits; beyond, the kernels still sum exactly. The longest inputs would
// overflow even 32-bit sums spread over 128 lanes.
TEST(Avx512Integers, I8SumsAreExactAtAndBeyondTheThirtyTwoBitLimit) {
    REQUIRE(cap_ice, "ice");
    integer_case const cases[] = {
        {"i8 -128 x 131071", 131071, -128, -128},
        {"i8 127 against -128, 40000", 40000, 127, -128},
        {"i8 100 against -100, 300001", 300001, 100, -100},
        {"i8 -128 x 2^20 + 33", (1u << 20) + 33, -128, -128},
        {"i8 -128 x 2^24 + 3", (1u << 24) + 3, -128, -128},
        {"i8 random, 3 x 2^18 + 77", 3 * (1u << 18) + 77, -1000, -1000},
    };
    for (integer_case const& c : cases)
        expect_exact_integer_kernels<veknor_i8_t>(c, veknor_dot_i8_ice, veknor_cos_i8_ice, veknor_l2sq_i8_ice,
                                                  veknor_l2_i8_ice);
}

TEST(Avx512Integers, U8SumsAreExactAtAndBeyondTheThirtyTwoBitLimit) {
    REQUIRE(cap_ice, "ice");
    integer_case const cases[] = {
        {"u8 255 x 33025", 33025, 255, 255},
        {"u8 255 against 0, 40000", 40000, 255, 0},
        {"u8 255 against 1, 3 x 2^20 + 5", 3 * (1u << 20) + 5, 255, 1},
        {"u8 255 x 2^23 + 5", (1u << 23) + 5, 255, 255},
        {"u8 255 against 0 x 2^23 + 5", (1u << 23) + 5, 255, 0},
        {"u8 random, 3 x 2^18 + 77", 3 * (1u << 18) + 77, -1000, -1000},
    };
    for (integer_case const& c : cases)
        expect_exact_integer_kernels<veknor_u8_t>(c, veknor_dot_u8_ice, veknor_cos_u8_ice, veknor_l2sq_u8_ice,
                                                  veknor_l2_u8_ice);
}

// ---- spatial distances ------------------------------------------------------

TEST(Avx512Spatial, F32EuclideanRootIsTakenInDoublePrecision) {
    REQUIRE(cap_skylake, "skylake");
    veknor_f32_t const a[2] = {1, 1}, b[2] = {0, 0}, c[2] = {2, 0};
    double result = 0;
    veknor_l2_f32_skylake(a, b, 2, &result);  // squared distance 2
    EXPECT_EQ(result, 1.4142135623730951);
    veknor_l2_f32_skylake(c, b, 2, &result);  // squared distance 4
    EXPECT_EQ(result, 2.0);
}

// 1 - 2^-9 = 0.998046875 needs 9 significant bits; cut to bf16 it is
// 0.99609375, whose square is exact in f32.
TEST(Avx512Spatial, Bf16DifferencesAreTruncatedBeforeSquaring) {
    REQUIRE(cap_genoa, "genoa");
    veknor_bf16_t const a = bf16_of(1.0f), b = bf16_of(0.001953125f);
    double result = 0;
    veknor_l2sq_bf16_genoa(&a, &b, 1, &result);
    EXPECT_EQ(result, 0.9922027587890625);
    veknor_l2_bf16_genoa(&a, &b, 1, &result);
    EXPECT_EQ(result, 0.99609375);
}

// ---- binary distances -------------------------------------------------------

TEST(Avx512Binary, HammingAndJaccardCountEveryByteAroundEachBlock) {
    REQUIRE(cap_ice, "ice");
    guarded_region region_a(4096), region_b(4096);
    std::mt19937 random(7);
    for (std::size_t n : {0, 1, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257, 320, 321, 1000}) {
        for (bool dense : {false, true}) {
            std::vector<veknor_b8_t> x(n), y(n);
            for (std::size_t i = 0; i < n; ++i)  // dense: all ones against a sparse pattern
                x[i] = dense ? 0xFF : veknor_b8_t(random()),
                y[i] = dense ? veknor_b8_t(1 << (i % 8)) : veknor_b8_t(random());
            std::uint64_t differing = 0, both = 0, either = 0;
            for (std::size_t i = 0; i < n; ++i) {
                differing += __builtin_popcount(x[i] ^ y[i]);
                both += __builtin_popcount(x[i] & y[i]);
                either += __builtin_popcount(x[i] | y[i]);
            }
            veknor_b8_t const* a = n ? at_guard(region_a, x) : nullptr;
            veknor_b8_t const* b = n ? at_guard(region_b, y) : nullptr;
            double hamming = -1, jaccard = -1;
            veknor_hamming_b8_ice(a, b, n, &hamming);
            veknor_jaccard_b8_ice(a, b, n, &jaccard);
            EXPECT_EQ(hamming, double(differing)) << n;
            EXPECT_EQ(jaccard, either ? 1 - double(both) / double(either) : 1.0) << n;
        }
    }
}

// ---- divergences ------------------------------------------------------------

TEST(Avx512Divergences, KullbackLeiblerUsesAnAccurateLogarithm) {
    REQUIRE(cap_skylake, "skylake");
    veknor_f32_t const p[2] = {0.5f, 0.5f}, q[2] = {0.9f, 0.1f};
    double result = 0;
    veknor_kl_f32_skylake(p, q, 2, &result);
    EXPECT_NEAR(result, 0.5108256, 5e-5);  // the serial series gives about 8.38
}

// Each term takes part when its own weight is at least epsilon, so disjoint
// supports give sqrt(ln 2), and zero-filled or NaN lanes add nothing.
TEST(Avx512Divergences, JensenShannonOfDisjointDistributions) {
    REQUIRE(cap_skylake, "skylake");
    veknor_f32_t const p[2] = {1, 0}, q[2] = {0, 1};
    double result = 0;
    veknor_js_f32_skylake(p, q, 2, &result);
    EXPECT_NEAR(result, std::sqrt(std::log(2.0)), 2e-4);

    std::vector<veknor_f32_t> long_p(17, 0), long_q(17, 0);  // one full block and a masked one
    long_p[0] = 1, long_q[1] = 1;
    double padded = 0;
    veknor_js_f32_skylake(long_p.data(), long_q.data(), 17, &padded);
    EXPECT_EQ(padded, result);

    veknor_js_f32_skylake(nullptr, nullptr, 0, &result);
    EXPECT_EQ(result, 0.0);
}

// ---- sorted-set intersections -----------------------------------------------

struct set_case {
    char const* name;
    std::size_t a_length, a_start, a_step;
    std::size_t b_length, b_start, b_step;
};

template <typename member>
void expect_intersections(void (*kernel)(member const*, member const*, veknor_size_t, veknor_size_t, double*),
                          std::size_t fallback, std::size_t block) {
    std::size_t const t = fallback, s = block;
    set_case const cases[] = {
        {"both below the fallback", t - 1, 0, 2, t - 1, 0, 3},
        {"one side just over one block", t, 0, 2, s + 1, 0, 3},
        {"one side exactly one block", t, 0, 2, s, 0, 3},
        {"the other side exactly one block", s, 0, 3, t, 0, 2},
        {"identical", 5 * s + 3, 7, 1, 5 * s + 3, 7, 1},
        {"a wholly below b", 10 * s, 0, 1, 10 * s, 10 * s, 1},
        {"b wholly below a", 10 * s + 5, 20 * s, 1, 7 * s, 0, 2},
        {"a skips into b", 12 * s, 0, 1, 4 * s, 9 * s, 2},
        {"last of a is first of b", 6 * s, 0, 1, 6 * s, 6 * s - 1, 1},
        {"sparse against dense", 4 * s + 1, 0, 37, 40 * s, 0, 3},
    };
    guarded_region region_a(1 << 16), region_b(1 << 16);
    for (set_case const& c : cases) {
        std::vector<member> a(c.a_length), b(c.b_length);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = member(c.a_start + i * c.a_step);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = member(c.b_start + i * c.b_step);
        std::vector<member> common;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
        double result = -1;
        kernel(at_guard(region_a, a), at_guard(region_b, b), a.size(), b.size(), &result);
        EXPECT_EQ(result, double(common.size())) << c.name;
    }
}

TEST(Avx512Intersections, U32AroundTheFallbackAndTheBlock) {
    REQUIRE(cap_ice, "ice");
    expect_intersections<veknor_u32_t>(veknor_intersect_u32_ice, 32, 16);
}

TEST(Avx512Intersections, U16AroundTheFallbackAndTheBlock) {
    REQUIRE(cap_ice, "ice");
    expect_intersections<veknor_u16_t>(veknor_intersect_u16_ice, 64, 32);
}

// ---- bilinear forms and Mahalanobis distances -------------------------------

// Small integers keep every product and sum exact, so both sides of the
// switch at n = 16 must give the exact value; the matrix ends at a guard
// page, so rows loaded beyond their n columns would fault.
TEST(Avx512Curved, BilinearF32AroundTheSmallMatrixPath) {
    REQUIRE(cap_skylake, "skylake");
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
        veknor_bilinear_f32_skylake(at_guard(region_a, a), at_guard(region_b, b), at_guard(region_c, c), n, &result);
        EXPECT_EQ(result, expected) << n;
    }
}

// The difference 1.0078125 - 0.0009765625 = 1.0068359375 needs ten
// significant bits: the column entry is cut to 1.0, the row scale is not.
TEST(Avx512Curved, MahalanobisBf16TruncatesTheColumnDifferences) {
    REQUIRE(cap_genoa, "genoa");
    veknor_bf16_t const a = bf16_of(1.0078125f), b = bf16_of(0.0009765625f), c = bf16_of(1.0f);
    double result = 0;
    veknor_mahalanobis_bf16_genoa(&a, &b, &c, 1, &result);
    EXPECT_EQ(result, double(std::sqrt(1.0068359375f)));  // about 1.00341
}

TEST(Avx512Curved, MahalanobisOfAnIndefiniteFormIsNaN) {
    REQUIRE(cap_skylake, "skylake");
    veknor_f32_t const a[2] = {1, 2}, b[2] = {0, 0}, minus_identity[4] = {-1, 0, 0, -1};
    double result = 0;
    veknor_mahalanobis_f32_skylake(a, b, minus_identity, 2, &result);
    EXPECT_TRUE(std::isnan(result)) << result;
}

// ---- element-wise operations ------------------------------------------------

// p = 1 + 2^-52, q = 3p rounds to 3 + 2^-50, and -3 + q is exact only when
// the beta term is fused with the sum. Every position, block or tail.
TEST(Avx512Elementwise, FusedBetaTermInEveryPosition) {
    REQUIRE(cap_skylake, "skylake");
    for (std::size_t n : {1, 7, 8, 9, 17}) {
        std::vector<veknor_f64_t> const a(n, 1 + 0x1p-52), b(n, 1), c(n, -3);
        std::vector<veknor_f64_t> result(n, 0);
        veknor_fma_f64_skylake(a.data(), b.data(), c.data(), n, 3, 1, result.data());
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(result[i], 0x1p-50) << n << " " << i;
    }
}

TEST(Avx512Elementwise, Bf16RoundsTiesAwayFromZeroInEveryPosition) {
    REQUIRE(cap_skylake, "skylake");
    veknor_bf16_t const one = 0x3F80, next = 0x3F81;  // 1 and 1 + 2^-7
    for (std::size_t n : {1, 15, 16, 17, 33}) {
        std::vector<veknor_bf16_t> const a(n, one), b(n, next);
        std::vector<veknor_bf16_t> result(n, 0);
        veknor_wsum_bf16_skylake(a.data(), b.data(), n, 0.5, 0.5, result.data());  // 1 + 2^-8, a tie
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(result[i], next) << n << " " << i;
    }
}

TEST(Avx512Elementwise, ScaleBranchLeavesTheOtherVectorUnread) {
    REQUIRE(cap_skylake, "skylake");
    std::size_t const n = 21;
    std::vector<veknor_bf16_t> a(n), nan(n, 0x7FC0);
    for (std::size_t i = 0; i < n; ++i) a[i] = veknor_bf16_t(0x3F00 + 37 * i);  // odd patterns, all finite
    std::vector<veknor_bf16_t> result(n, 0);
    veknor_wsum_bf16_skylake(a.data(), nan.data(), n, 1, 0, result.data());
    EXPECT_EQ(result, a);
    std::vector<veknor_f64_t> const x(n, 2.5), y(n, std::numeric_limits<double>::quiet_NaN());
    std::vector<veknor_f64_t> scaled(n, 0);
    veknor_wsum_f64_skylake(x.data(), y.data(), n, 3, 0, scaled.data());
    EXPECT_EQ(scaled, std::vector<veknor_f64_t>(n, 7.5));
    veknor_wsum_f64_skylake(y.data(), x.data(), n, 0, 3, scaled.data());
    EXPECT_EQ(scaled, std::vector<veknor_f64_t>(n, 7.5));
}

TEST(Avx512Elementwise, InPlaceMatchesASeparateResult) {
    REQUIRE(cap_skylake, "skylake");
    std::size_t const n = 37;
    std::vector<veknor_f32_t> a(n), b(n), separate(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = 0.1f * float(i), b[i] = 1.0f / float(i + 1);
    veknor_wsum_f32_skylake(a.data(), b.data(), n, 0.7, -1.3, separate.data());
    veknor_wsum_f32_skylake(a.data(), b.data(), n, 0.7, -1.3, a.data());
    EXPECT_EQ(a, separate);
}

}  // namespace
