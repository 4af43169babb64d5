// The sapphire (AVX-512 FP16) kernels on the values a tolerance cannot pin
// and that only this level computes: half-precision overflow, ties to even,
// saturation, the divergence guard.
// Every test runs on the model build and, where the processor has AVX-512
// FP16, on the real kernels.

#include "both_builds.h"
#include "half_model.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using veknor::testing::build;
namespace model = veknor::model;

using halves = std::vector<veknor_f16_t>;

halves filled(std::size_t n, double value) { return halves(n, model::from_double(value)); }
halves of(std::initializer_list<double> values) {
    halves h;
    for (double v : values) h.push_back(model::from_double(v));
    return h;
}

double const infinity = std::numeric_limits<double>::infinity();

class Sapphire : public veknor::testing::both_builds<cap_sapphire> {};

INSTANTIATE_TEST_SUITE_P(Builds, Sapphire, ::testing::Values(build::model, build::hardware),
                         veknor::testing::build_name);

TEST_P(Sapphire, DotAccumulatesInHalfPrecision) {
    auto const dot = kernel<dense_kernel>("veknor_dot_f16_sapphire");
    struct {
        std::size_t n;
        double a, b, expected;
    } const cases[] = {
        {1, 256, 256, infinity},  // the product alone exceeds 65504
        {32768, 1, 1, 32768},     // 1024 in each of the 32 lanes, exact
        {65536, 1, 1, infinity},  // 2048 per lane, 65536 in the reduction
        {1, 65536, 1, infinity},  // 0x7C00 is an infinity here, not 2^16
        {33, 2, 3, 198},          // a full block and one masked lane
    };
    for (auto const& c : cases) {
        halves const a = filled(c.n, c.a), b = filled(c.n, c.b);
        double result = 0;
        dot(a.data(), b.data(), c.n, &result);
        EXPECT_EQ(result, c.expected) << c.n << " x " << c.a << " * " << c.b;
    }
}

TEST_P(Sapphire, EuclideanOverflowsLikeHalfPrecision) {
    double result = 0;
    halves const big = filled(33, 200), zero = filled(33, 0);
    kernel<dense_kernel>("veknor_l2sq_f16_sapphire")(big.data(), zero.data(), 1, &result);
    EXPECT_EQ(result, 40000);
    kernel<dense_kernel>("veknor_l2sq_f16_sapphire")(big.data(), zero.data(), 33, &result);
    EXPECT_EQ(result, infinity);  // 2 * 40000 in lane 0
    kernel<dense_kernel>("veknor_l2_f16_sapphire")(big.data(), zero.data(), 1, &result);
    EXPECT_EQ(result, 200);
}

// ---- the divergence guard --------------------------------------------------

double divergence(dense_kernel kernel, halves const& p, halves const& q) {
    double result = 0;
    kernel(p.data(), q.data(), p.size(), &result);
    return result;
}

TEST_P(Sapphire, DivergenceOfZeroElementsIsFinite) {
    auto const kl = kernel<dense_kernel>("veknor_kl_f16_sapphire");
    auto const js = kernel<dense_kernel>("veknor_js_f16_sapphire");
    // p = 1 against q = 0 meets the floor 2^-24: 1 * log2(2^24) nats.
    EXPECT_NEAR(divergence(kl, of({1, 0}), of({0, 1})), 24 * std::log(2.0), 0.02);
    EXPECT_EQ(divergence(kl, of({0, 0, 0}), of({0.5, 0, 0.5})), 0);  // zero weights add nothing
    // Disjoint distributions: each weight meets a midpoint of half its size.
    EXPECT_NEAR(divergence(js, of({1, 0}), of({0, 1})), std::sqrt(std::log(2.0)), 2e-3);
    EXPECT_EQ(divergence(js, of({0, 0}), of({0, 0})), 0);
    // Every element zero in one of the distributions, over several blocks.
    halves p(100, 0), q(100, 0);
    for (std::size_t i = 0; i < 100; ++i) (i % 3 ? p : q)[i] = model::from_double(1.0 / 64);
    EXPECT_TRUE(std::isfinite(divergence(kl, p, q)));
    EXPECT_TRUE(std::isfinite(divergence(js, p, q)));
    EXPECT_TRUE(std::isfinite(divergence(kl, q, p)));
}

TEST_P(Sapphire, ZeroFilledLanesOfTheLastBlockAddNothing) {
    // The same weights over 33 elements and padded with zeros to 64: equal
    // to the bit.
    halves p, q;
    for (int i = 0; i < 33; ++i) {
        p.push_back(model::from_double((i + 1) / 600.0));
        q.push_back(model::from_double((34 - i) / 600.0));
    }
    halves padded_p = p, padded_q = q;
    padded_p.resize(64, 0), padded_q.resize(64, 0);
    for (char const* name : {"veknor_kl_f16_sapphire", "veknor_js_f16_sapphire"}) {
        auto const measure = kernel<dense_kernel>(name);
        EXPECT_EQ(divergence(measure, p, q), divergence(measure, padded_p, padded_q)) << name;
    }
}

TEST_P(Sapphire, DivergenceKeepsSubnormalWeights) {
    // 4096 equal weights of 2^-12 against 2^-13 and 3 * 2^-13: the ratios are
    // 2 and 2/3 and stay in range, though the weights of q are near the
    // subnormal halves.
    std::size_t const n = 4096;
    halves p = filled(n, 1.0 / 4096), q(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = model::from_double((i % 2 ? 3.0 : 1.0) / 8192);
    double const expected = 0.5 * std::log(2.0) + 0.5 * std::log(2.0 / 3.0);
    EXPECT_NEAR(divergence(kernel<dense_kernel>("veknor_kl_f16_sapphire"), p, q), expected, 4e-3);
    // Subnormal weights of 2^-20 take part rather than being dropped.
    halves tiny_p = filled(64, std::ldexp(1.0, -20)), tiny_q = filled(64, std::ldexp(1.0, -21));
    EXPECT_NEAR(divergence(kernel<dense_kernel>("veknor_kl_f16_sapphire"), tiny_p, tiny_q),
                64 * std::ldexp(1.0, -20) * std::log(2.0), 1e-6);
}

TEST_P(Sapphire, DivergencesOfOverflowingAndInfiniteWeights) {
    // Beyond distributions: equal weights add exactly 0 whatever their size,
    // and an overflow of the half range gives an infinity, never a finite
    // value (above all not the 0 of identical inputs).
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        char const* what;
        char const* name;
        halves a, b;
        double expected;  // NaN: any NaN
    } const cases[] = {
        {"identical, p + q overflows", "veknor_js_f16_sapphire", {0x7800}, {0x7800}, 0},
        {"unequal, p + q overflows", "veknor_js_f16_sapphire", {0x7A00}, {0x7800}, infinity},
        {"an overflowing identical element beside a disjoint one", "veknor_js_f16_sapphire", of({32768, 1}),
         of({32768, 0}), std::sqrt(std::log(2.0) / 2)},
        {"an infinite weight", "veknor_js_f16_sapphire", {0x7C00}, of({0.5}), nan},
        {"identical, p * rcp(m) overflows", "veknor_kl_f16_sapphire", {0x7800}, {0x7800}, 0},
        {"unequal, p * rcp(m) overflows", "veknor_kl_f16_sapphire", {0x7800}, {0x7400}, infinity},
        {"q infinite: the limit of p log(p / q)", "veknor_kl_f16_sapphire", {0x7800}, {0x7C00}, -infinity},
        {"p infinite", "veknor_kl_f16_sapphire", {0x7C00}, of({0.5}), infinity},
        {"p zero, q infinite", "veknor_kl_f16_sapphire", {0x0000}, {0x7C00}, 0},
    };
    for (auto const& c : cases) {
        double const got = divergence(kernel<dense_kernel>(c.name), c.a, c.b);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.name << ", " << c.what << ": " << got;
        else if (std::isinf(c.expected) || c.expected == 0)
            EXPECT_EQ(got, c.expected) << c.name << ", " << c.what;
        else
            EXPECT_NEAR(got, c.expected, 2e-3) << c.name << ", " << c.what;
    }
}

// ---- element-wise operations -------------------------------------------------

// Every element of the result, for n elements of one value per operand: the
// same in the full blocks and in the masked last block.
template <typename element>
std::vector<element> elementwise(punned_kernel kernel, bool fma, std::size_t n, element a, element b, element c,
                                 double alpha, double beta) {
    std::vector<element> x(n, a), y(n, b), z(n, c), result(n);
    if (fma)
        reinterpret_cast<fma_kernel>(kernel)(x.data(), y.data(), z.data(), n, alpha, beta, result.data());
    else
        reinterpret_cast<wsum_kernel>(kernel)(x.data(), y.data(), n, alpha, beta, result.data());
    return result;
}

TEST_P(Sapphire, ByteResultsRoundToEvenAndSaturate) {
    struct {
        char const* name;
        double a, b, c, alpha, beta, expected;
    } const cases[] = {
        {"veknor_fma_i8_sapphire", -127, -63, 0, 0x1p-7, 0, 62},     // 8001 -> 8000, * 2^-7 = 62.5
        {"veknor_fma_u8_sapphire", 255, 255, 0, 1, 0, 255},          // 65025 -> 65024, saturated
        {"veknor_fma_u8_sapphire", 255, 255, 0, 1.0 / 255, 0, 255},  // 1/255 in f16 still gives 255
        {"veknor_fma_u8_sapphire", 255, 255, 0, 3e7, 0, 255},        // +infinity saturates
        {"veknor_fma_i8_sapphire", 127, 127, 0, -3e7, 0, -128},      // -infinity saturates
        {"veknor_fma_i8_sapphire", 3, 5, -7, 0.5, 1, 0},             // 7.5 - 7 = 0.5, to even
        {"veknor_wsum_i8_sapphire", 100, 100, 0, 1, 1, 127},         // saturating byte sum
        {"veknor_wsum_i8_sapphire", -100, -100, 0, 1, 1, -128},
        {"veknor_wsum_u8_sapphire", 200, 100, 0, 1, 1, 255},
        {"veknor_wsum_u8_sapphire", 10, 20, 0, 1, -1, 0},
        {"veknor_wsum_u8_sapphire", 5, 9, 0, 0.5, 0, 2},          // 2.5, to even
        {"veknor_wsum_u8_sapphire", 7, 9, 0, 0.5, 0, 4},          // 3.5, to even
        {"veknor_wsum_i8_sapphire", -5, 9, 0, 0.5, 0, -2},        // -2.5, to even
        {"veknor_wsum_i8_sapphire", 9, 3, 0, 0, 0.5, 2},          // scale branch of b: 1.5 -> 2
        {"veknor_wsum_i8_sapphire", 100, -50, 0, 0.75, 0.5, 50},  // general branch
    };
    for (auto const& c : cases) {
        bool const fma = std::string(c.name).find("fma") != std::string::npos;
        bool const is_signed = std::string(c.name).find("i8") != std::string::npos;
        for (std::size_t n : {1, 63, 64, 70}) {
            punned_kernel const k = kernel<punned_kernel>(c.name);
            if (is_signed) {
                auto const result = elementwise<std::int8_t>(k, fma, n, std::int8_t(c.a), std::int8_t(c.b),
                                                             std::int8_t(c.c), c.alpha, c.beta);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(result[i], c.expected) << c.name << " n=" << n << " i=" << i;
            } else {
                auto const result = elementwise<std::uint8_t>(k, fma, n, std::uint8_t(c.a), std::uint8_t(c.b),
                                                              std::uint8_t(c.c), c.alpha, c.beta);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(result[i], c.expected) << c.name << " n=" << n << " i=" << i;
            }
        }
    }
}

TEST_P(Sapphire, HalfResultsRoundAndOverflowLikeHalfPrecision) {
    struct {
        char const* name;
        double a, b, c, alpha, beta, expected;
    } const cases[] = {
        {"veknor_wsum_f16_sapphire", 3 * 16384, 3 * 16384, 0, 1, 1, infinity},        // sum branch
        {"veknor_wsum_f16_sapphire", 3 * 16384, 3 * 16384, 0, 0.75, 0.75, infinity},  // general branch
        {"veknor_wsum_f16_sapphire", 65536, 1, 0, 0.5, 0, infinity},                  // an input infinity stays one
        {"veknor_fma_f16_sapphire", 256, 256, 0, 1.0 / 1024, 0, infinity},            // the product overflows first
        {"veknor_fma_f16_sapphire", 3, 5, 7, 0.5, 2, 21.5},                           // 7.5 + 14, exact
        // The alpha term rounds on its own ((1 + 2^-10)(1 + 3 2^-10) to
        // 1 + 2^-8), the beta term is fused: fusing the alpha term instead
        // would keep 3 2^-20 and give 2^-8 + 2^-18.
        {"veknor_fma_f16_sapphire", 1 + 0x1p-10, 1, -1, 1 + 3 * 0x1p-10, 1, 0x1p-8},
        {"veknor_wsum_f16_sapphire", 1 + 0x1p-10, -1, 0, 1 + 3 * 0x1p-10, 1, 0x1p-8},
    };
    for (auto const& c : cases) {
        bool const fma = std::string(c.name).find("fma") != std::string::npos;
        for (std::size_t n : {1, 31, 32, 40}) {
            auto const result =
                elementwise<veknor_f16_t>(kernel<punned_kernel>(c.name), fma, n, model::from_double(c.a),
                                          model::from_double(c.b), model::from_double(c.c), c.alpha, c.beta);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(model::to_double(result[i]), c.expected) << c.name << " n=" << n << " i=" << i;
        }
    }
}

TEST_P(Sapphire, StoredHalvesFollowTheRulesOfTheInstructions) {
    // Stored f16 results show what the model must get right: the default NaN
    // of infinity - infinity, a NaN operand passed on quieted, and the
    // rounding mode of MXCSR.
    auto const wsum = kernel<wsum_kernel>("veknor_wsum_f16_sapphire");
    struct {
        char const* what;
        veknor_f16_t a, b;
        double alpha, beta;
        unsigned rounding;  // MXCSR.RC
        veknor_f16_t expected;
    } const cases[] = {
        {"infinity - infinity", 0x7C00, 0xFC00, 1, 1, 0, 0xFE00},
        {"a NaN operand, quieted", 0x7D01, 0x3C00, 1, 1, 0, 0x7F01},
        {"a negative NaN", 0x3C00, 0xFC05, 1, 1, 0, 0xFE05},
        {"1 + 2^-11 to nearest even", 0x3C00, 0x1000, 1, 1, 0, 0x3C00},
        {"1 + 2^-11 rounded up", 0x3C00, 0x1000, 1, 1, 2, 0x3C01},
        {"-(1 + 2^-11) rounded down", 0xBC00, 0x9000, 1, 1, 1, 0xBC01},
        {"65504 + 65504 toward zero", 0x7BFF, 0x7BFF, 1, 1, 3, 0x7BFF},
        {"1 - 1 rounded down", 0x3C00, 0xBC00, 1, 1, 1, 0x8000},
        {"weights rounded from f64 up", 0x3C00, 0x0000, 1 + 0x1p-20, 0, 2, 0x3C01},
    };
    unsigned const saved = _mm_getcsr();
    for (auto const& c : cases)
        for (std::size_t n : {1, 40}) {
            halves const a(n, c.a), b(n, c.b);
            halves out(n);
            _mm_setcsr((saved & ~0x6000u) | (c.rounding << 13));
            wsum(a.data(), b.data(), n, c.alpha, c.beta, out.data());
            _mm_setcsr(saved);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(out[i], c.expected) << c.what << std::hex << ": got 0x" << out[i] << " at " << std::dec << i;
        }
}

}  // namespace
