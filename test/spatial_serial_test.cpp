// Portable cosine and Euclidean distances: documented values, the cosine
// special cases, byte extremes and exact integer sums past 32-bit range.

#include "kernels/kernels.h"
#include "typed_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace veknor_test;
using measure = double (*)(values const&, values const&);

// One measure of one element type, called on small vectors of exact values.
struct named_measure {
    // Metric and type joined by an underscore, as in "cos_f64". by_name looks it up, and
    // expect_all_types searches it for the type to skip, so its form matters.
    std::string name;
    measure run;
};

// Builds the name by stringizing and the call by pasting tokens, so both come from the same two
// words. The lambda captures nothing, which lets it convert to the plain function pointer in
// measure. The result starts at -1, a value no case expects, so a kernel that writes nothing
// fails.
#define MEASURE(metric, type)                                                             \
    named_measure {                                                                       \
#metric "_" #type, [](values const& a, values const& b) {                               \
            auto const ea = encoded<veknor_##type##_t>(a, to_##type);                           \
            auto const eb = encoded<veknor_##type##_t>(b, to_##type);                           \
            double result = -1;                                                                 \
            veknor_##metric##_##type##_serial(ea.data(), eb.data(), a.size(), &result);         \
            return result;                                                                      \
        } \
    }
#define ALL_TYPES(metric)                                                                                         \
    MEASURE(metric, f64), MEASURE(metric, f32), MEASURE(metric, f16), MEASURE(metric, bf16), MEASURE(metric, i8), \
        MEASURE(metric, u8)

std::vector<named_measure> const cosines = {ALL_TYPES(cos)};
std::vector<named_measure> const squared_euclideans = {ALL_TYPES(l2sq)};
std::vector<named_measure> const euclideans = {ALL_TYPES(l2)};

// The whole name must match, so "l2_u8" does not find "l2sq_u8". ADD_FAILURE records the failure
// without leaving the function, hence the return after it.
measure by_name(std::vector<named_measure> const& measures, std::string const& name) {
    for (auto const& m : measures)
        if (m.name == name) return m.run;
    ADD_FAILURE() << "no measure " << name;
    return nullptr;
}

// One input pair and its result for every element type that can hold the values. A tolerance of 0
// asks for exact equality.
struct documented_case {
    values a, b;
    double expected, tolerance;
    char const* unrepresentable_in = "";  // "u8" for negatives, "i8" for bytes above 127
};

void expect_all_types(std::vector<named_measure> const& measures, std::vector<documented_case> const& cases) {
    for (auto const& m : measures)
        for (auto const& c : cases) {
            // The first character is tested before the search because find on an empty string
            // succeeds at position 0, which would skip every case that names no type.
            if (*c.unrepresentable_in && m.name.find(c.unrepresentable_in) != std::string::npos) continue;
            double const got = m.run(c.a, c.b);
            if (c.tolerance == 0)
                EXPECT_EQ(got, c.expected) << m.name << " n=" << c.a.size();
            else
                EXPECT_NEAR(got, c.expected, c.tolerance) << m.name << " n=" << c.a.size();
        }
}

// The expected values carry the error of the root estimate. Opposite vectors of length one give 1
// + 1.0000818 * 1.0000818 = 2.000164 instead of 2, and equal ones give 1 - 1.000164, which the
// lower clamp turns into exactly 0.
TEST(SpatialSerial, CosineDocumentedValues) {
    expect_all_types(cosines, {
                                  {{}, {}, 0, 0},
                                  {{0, 0, 0}, {0, 0, 0}, 0, 0},  // two zero norms
                                  {{0, 0}, {1, 2}, 1, 0},        // one zero norm
                                  {{1, 0}, {0, 1}, 1, 0},        // orthogonal
                                  {{1}, {1}, 0, 0},              // -1.6e-4 before the clamp
                                  {{1, 1}, {1, 0}, 0.29247, 5e-6},
                                  {{1}, {-1}, 2.000164, 5e-6, "u8"},  // no upper clamp
                                  {{-128}, {-128}, 0, 0, "u8"},
                                  {{200}, {200}, 0, 0, "i8"},
                              });
}

// The two expectations differ by 1e-7 and the tolerance is half of that, so the ranges only just
// meet and f64 cannot pass with the result of the other types.
TEST(SpatialSerial, CosineOfEqualVectorsDependsOnFinishingPrecision) {
    values const ones = {1, 1, 1};
    for (auto const& m : cosines) {
        double const expected = m.name == "cos_f64" ? 0.0012998 : 0.0012997;
        EXPECT_NEAR(m.run(ones, ones), expected, 5e-8) << m.name;
    }
}

// Squared distances of small integers are exact in each type and need no tolerance; only the root
// brings in an error.
TEST(SpatialSerial, EuclideanDocumentedValues) {
    expect_all_types(squared_euclideans, {
                                             {{}, {}, 0, 0},
                                             {{0, 0}, {2, 0}, 4, 0},
                                             {{0, 0}, {3, 4}, 25, 0},
                                             {{7, 5}, {7, 5}, 0, 0},
                                             {{-1, 2}, {-1, 2}, 0, 0, "u8"},
                                         });
    // The root is the estimate, not the exact root.
    expect_all_types(euclideans, {
                                     {{}, {}, 0, 0},
                                     {{0, 0}, {2, 0}, 2.000164, 5e-7},
                                     {{0, 0}, {3, 4}, 4.997041, 5e-7},
                                     {{1}, {0}, 1.0000818, 5e-8},
                                     {{7, 5}, {7, 5}, 0, 0},
                                 });
}

// For i8, -128 - 127 is -255; wrapped to 8 bits it would be 1 and the square 1 instead of 65025.
// For u8, reading 200 as -56 would give 156 squared, 24336, instead of 10000.
TEST(SpatialSerial, ByteExtremes) {
    struct {
        measure run;
        values a, b;
        double expected;
    } const cases[] = {
        {by_name(squared_euclideans, "l2sq_i8"), {-128}, {127}, 255 * 255},  // the difference is not wrapped to 8 bits
        {by_name(squared_euclideans, "l2sq_i8"), {127, -128}, {-128, 127}, 2 * 255 * 255},
        {by_name(squared_euclideans, "l2sq_u8"), {255}, {0}, 255 * 255},
        {by_name(squared_euclideans, "l2sq_u8"), {200}, {100}, 100 * 100},  // 200 is not -56
        {by_name(euclideans, "l2_u8"), {200}, {100}, double(sqrt_estimate_f32(10000))},
    };
    for (auto const& c : cases) EXPECT_EQ(c.run(c.a, c.b), c.expected) << c.a[0] << " vs " << c.b[0];
}

TEST(SpatialSerial, F64SquaredDistanceKeepsDoublePrecision) {
    // The offset 2^-40 is far below float precision near 1, so a kernel that narrowed its inputs
    // would see two equal values and return 0. The square, 2^-80, is still a normal float, so the
    // root estimate can take it.
    double const a = 1 + 0x1p-40, b = 1;
    double l2sq = 0, l2 = 0;
    veknor_l2sq_f64_serial(&a, &b, 1, &l2sq);
    veknor_l2_f64_serial(&a, &b, 1, &l2);
    EXPECT_EQ(l2sq, 0x1p-80);
    EXPECT_EQ(l2, double(sqrt_estimate_f32(0x1p-80f)));
}

// Sums beyond the 32-bit range stay exact: long inputs of extreme bytes,
// across several internal blocks.
TEST(SpatialSerial, ByteSumsStayExactPastInt32) {
    // At 255 squared per element the sum is about 1.3e10, roughly three times the unsigned 32-bit
    // range. The count is odd, so blocks of an even size leave a remainder to be handled.
    std::size_t const n = 200003;  // past 131071 elements of 128^2 and 33025 of 255^2
    std::vector<std::int8_t> low(n, -128), high(n, 127);
    std::vector<std::uint8_t> zeros(n, 0), full(n, 255);
    double result = 0;
    veknor_l2sq_i8_serial(low.data(), high.data(), n, &result);
    EXPECT_EQ(result, double(n) * 255 * 255);
    veknor_l2sq_u8_serial(full.data(), zeros.data(), n, &result);
    EXPECT_EQ(result, double(n) * 255 * 255);
    veknor_l2_u8_serial(full.data(), zeros.data(), n, &result);
    // The expected value narrows the complete sum to float before the estimate; equality is exact,
    // so the order of these conversions matters.
    EXPECT_EQ(result, double(sqrt_estimate_f32(float(double(n) * 255 * 255))));

    // Mixed values with a sum far past 2^31: compare with a 64-bit reference.
    std::mt19937 random(7);
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::vector<std::uint8_t> a(n), b(n);
    std::int64_t expected = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = std::uint8_t(random()), b[i] = std::uint8_t(random());
        expected += (std::int64_t(a[i]) - b[i]) * (std::int64_t(a[i]) - b[i]);
    }
    veknor_l2sq_u8_serial(a.data(), b.data(), n, &result);
    EXPECT_EQ(result, double(expected));

    // Opposite i8 vectors: the dot product is -128 * 127 * n, far below -2^31.
    veknor_cos_i8_serial(low.data(), high.data(), n, &result);
    // Each sum is formed exactly in double and rounded to float once. Accumulating in float would
    // round many times and miss the exact comparison below.
    float const ab = float(-128.0 * 127 * n), aa = float(128.0 * 128 * n), bb = float(127.0 * 127 * n);
    // The factors are multiplied in this order in float; another grouping could round differently
    // and break the equality.
    EXPECT_EQ(result, double(1.0f - ab * rsqrt_estimate_f32(aa) * rsqrt_estimate_f32(bb)));
}

// The half-precision kernels are the f32 kernels on the converted values.
TEST(SpatialSerial, HalfPrecisionMatchesF32OnConvertedValues) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-4, 4);
    std::size_t const n = 77;
    std::vector<veknor_f16_t> ha(n), hb(n);
    std::vector<veknor_bf16_t> ba(n), bb(n);
    std::vector<float> fha(n), fhb(n), fba(n), fbb(n);
    for (std::size_t i = 0; i < n; ++i) {
        ha[i] = f32_to_f16(uniform(random)), hb[i] = f32_to_f16(uniform(random));
        ba[i] = f32_to_bf16(uniform(random)), bb[i] = f32_to_bf16(uniform(random));
        // The f32 inputs are the encoded values widened again, not the original random numbers.
        // Encoding rounds but widening is exact, so both kernels see identical values and the
        // results must be equal to the last bit.
        fha[i] = f16_to_f32(ha[i]), fhb[i] = f16_to_f32(hb[i]);
        fba[i] = bf16_to_f32(ba[i]), fbb[i] = bf16_to_f32(bb[i]);
    }
    double half = 0, single = 0;
#define SAME_AS_F32(metric)                                           \
    veknor_##metric##_f16_serial(ha.data(), hb.data(), n, &half);     \
    veknor_##metric##_f32_serial(fha.data(), fhb.data(), n, &single); \
    EXPECT_EQ(half, single) << #metric "_f16";                        \
    veknor_##metric##_bf16_serial(ba.data(), bb.data(), n, &half);    \
    veknor_##metric##_f32_serial(fba.data(), fbb.data(), n, &single); \
    EXPECT_EQ(half, single) << #metric "_bf16";
    // Each use overwrites half and single twice, once for f16 and once for bf16, and checks each
    // pair at once.
    SAME_AS_F32(cos)
    SAME_AS_F32(l2sq)
    SAME_AS_F32(l2)
#undef SAME_AS_F32
}

}  // namespace
