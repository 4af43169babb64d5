// Portable bilinear forms and Mahalanobis distances: the row-major layout,
// complex products without conjugation, the square-root estimate and its
// absent clamp.

#include "kernels/kernels.h"
#include "typed_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace veknor_test;

// A real form called on (a, b, C); complex forms take interleaved
// (real, imaginary) scalars, so n is half the length of a.
struct form {
    std::string name;
    bool complex;
    void (*run)(values const& a, values const& b, values const& c, double* result);
};

#define FORM(metric, type, scalar, is_complex)                                                           \
    form {                                                                                               \
#metric "_" #type, is_complex, [](values const& a, values const& b, values const& c, double* result) { \
            auto const ea = encoded<veknor_##scalar##_t>(a, to_##scalar);                                      \
            auto const eb = encoded<veknor_##scalar##_t>(b, to_##scalar);                                      \
            auto const ec = encoded<veknor_##scalar##_t>(c, to_##scalar);                                      \
            using element = veknor_##type##_t;                                                                 \
            veknor_##metric##_##type##_serial(reinterpret_cast<element const*>(ea.data()),                     \
                                              reinterpret_cast<element const*>(eb.data()),                     \
                                              reinterpret_cast<element const*>(ec.data()),                     \
                                              a.size() / (is_complex ? 2 : 1), result);                        \
        } \
    }

std::vector<form> const real_bilinears = {FORM(bilinear, f64, f64, false), FORM(bilinear, f32, f32, false),
                                          FORM(bilinear, f16, f16, false), FORM(bilinear, bf16, bf16, false)};
std::vector<form> const complex_bilinears = {FORM(bilinear, f64c, f64, true), FORM(bilinear, f32c, f32, true),
                                             FORM(bilinear, f16c, f16, true), FORM(bilinear, bf16c, bf16, true)};
std::vector<form> const mahalanobises = {FORM(mahalanobis, f64, f64, false), FORM(mahalanobis, f32, f32, false),
                                         FORM(mahalanobis, f16, f16, false), FORM(mahalanobis, bf16, bf16, false)};

TEST(CurvedSerial, RealBilinearLayout) {
    values const matrix = {1, 2, 3, 4};  // rows (1, 2) and (3, 4)
    struct {
        values a, b, c;
        double expected;
    } const cases[] = {
        {{1, 0}, {0, 1}, matrix, 2},  // row 0, column 1: a indexes the rows
        {{0, 1}, {1, 0}, matrix, 3},
        {{1, 2}, {3, 4}, {1, 0, 0, 1}, 11},  // the identity gives the dot product
        {{}, {}, {}, 0},
    };
    for (auto const& f : real_bilinears)
        for (auto const& c : cases) {
            double result = -1;
            f.run(c.a, c.b, c.c, &result);
            EXPECT_EQ(result, c.expected) << f.name << " n=" << c.a.size();
        }
}

TEST(CurvedSerial, ComplexBilinearConjugatesNothing) {
    struct {
        values a, b, c;
        double real, imag;
    } const cases[] = {
        {{0, 1}, {0, 1}, {1, 0}, -1, 0},                               // i * 1 * i
        {{1, 2}, {3, 4}, {1, 0}, -5, 10},                              // (1 + 2i)(3 + 4i)
        {{1, 0}, {1, 0}, {0, 1}, 0, 1},                                // C = (i)
        {{1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 2, 3, 0, 4, 0}, 0, 2},  // C[0][1] = 2i
        {{}, {}, {}, 0, 0},
    };
    for (auto const& f : complex_bilinears)
        for (auto const& c : cases) {
            double result[2] = {-1, -1};
            f.run(c.a, c.b, c.c, result);
            EXPECT_EQ(result[0], c.real) << f.name << " n=" << c.a.size() / 2;
            EXPECT_EQ(result[1], c.imag) << f.name << " n=" << c.a.size() / 2;
        }
}

TEST(CurvedSerial, MahalanobisUsesTheEstimateUnclamped) {
    struct {
        values a, b, c;
        double expected;
    } const cases[] = {
        {{3, 4}, {0, 0}, {1, 0, 0, 1}, double(sqrt_estimate_f32(25))},  // 4.99704, not 5
        {{1, 2}, {1, 2}, {5, -3, 2, 7}, 0},                             // a = b: exactly 0
        {{2}, {0}, {-1}, double(sqrt_estimate_f32(-4))},                // a negative form is not caught
        {{}, {}, {}, 0},
    };
    for (auto const& f : mahalanobises)
        for (auto const& c : cases) {
            double result = -1;
            f.run(c.a, c.b, c.c, &result);
            EXPECT_EQ(result, c.expected) << f.name << " n=" << c.a.size();
        }
    EXPECT_NEAR(double(sqrt_estimate_f32(25)), 4.99704, 1e-5);
}

// The f64 bilinear form sums in f64: a value that needs more than f32 holds.
TEST(CurvedSerial, F64BilinearSumsInDoublePrecision) {
    double const a[2] = {1, 1}, b[2] = {1, 1}, c[4] = {1, 0x1p-40, 0, 0};
    double result = 0;
    veknor_bilinear_f64_serial(a, b, c, 2, &result);
    EXPECT_EQ(result, 1 + 0x1p-40);
}

}  // namespace
