// The portable dot products: what a tolerance cannot pin down.

#include "kernels/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(DotSerial, IntegerSumsAreExact) {
    // Each product is 16384, so two of them already pass the signed 16-bit maximum of 32767; the
    // whole sum is 262144.
    std::vector<veknor_i8_t> const lowest(16, -128);
    double result = 0;
    veknor_dot_i8_serial(lowest.data(), lowest.data(), lowest.size(), &result);
    EXPECT_EQ(result, 16.0 * 128 * 128);
    // Far beyond the signed 32-bit range, still exact.
    std::vector<veknor_u8_t> const highest(70000, 255);
    // The sum is 4551750000, past even the unsigned 32-bit maximum of 4294967295, yet a double
    // holds it exactly.
    veknor_dot_u8_serial(highest.data(), highest.data(), highest.size(), &result);
    EXPECT_EQ(result, 70000.0 * 255 * 255);
}

TEST(DotSerial, SinglePrecisionAccumulates) {
    veknor_f32_t const a[3] = {1e8f, 1, -1e8f}, b[3] = {1, 1, 1};
    double result = -1;
    veknor_dot_f32_serial(a, b, 3, &result);
    EXPECT_TRUE(result == 0.0 || result == 1.0) << result;  // never a double-precision sum
}

TEST(DotSerial, HalfPrecisionTopBinadeIsFinite) {
    // IEEE half precision reserves exponent field 31 for infinity and NaN, but the kernel reads
    // 0x7C00 as an ordinary number, 2^(31 - 15) = 65536.
    veknor_f16_t const infinity_pattern = 0x7C00, one = 0x3C00;
    double result = 0;
    veknor_dot_f16_serial(&infinity_pattern, &one, 1, &result);
    EXPECT_EQ(result, 65536.0);
}

template <typename complex_type, typename scalar_of>
void expect_complex_products(void (*dot)(complex_type const*, complex_type const*, veknor_size_t, double*),
                             void (*vdot)(complex_type const*, complex_type const*, veknor_size_t, double*),
                             scalar_of scalar) {
    // The converter is needed because f16 and bf16 hold bit patterns, so a bare 1 would not mean
    // the value one. Without conjugation (1 + 2i)(3 + 4i) = -5 + 10i; with a conjugated the
    // product is 11 - 2i. Small integers keep the comparisons exact.
    complex_type const a = {scalar(1), scalar(2)}, b = {scalar(3), scalar(4)};
    double result[2];
    dot(&a, &b, 1, result);
    EXPECT_EQ(result[0], -5);
    EXPECT_EQ(result[1], 10);
    vdot(&a, &b, 1, result);
    EXPECT_EQ(result[0], 11);
    EXPECT_EQ(result[1], -2);
    // conj(a) * a is real: the two cross products round alike.
    complex_type const x[3] = {{scalar(0.1f), scalar(0.7f)}, {scalar(-3.3f), scalar(1.9f)}, {scalar(5), scalar(-6)}};
    // The real part adds squares, so it must be positive; the imaginary part is re * im - im * re
    // for each element.
    vdot(x, x, 3, result);
    EXPECT_GT(result[0], 0);
    EXPECT_EQ(result[1], 0.0);
}

TEST(DotSerial, ComplexProductsConjugateOnlyInVdot) {
    expect_complex_products(veknor_dot_f64c_serial, veknor_vdot_f64c_serial, [](double x) { return x; });
    expect_complex_products(veknor_dot_f32c_serial, veknor_vdot_f32c_serial, [](float x) { return x; });
    expect_complex_products(veknor_dot_f16c_serial, veknor_vdot_f16c_serial, [](float x) { return f32_to_f16(x); });
    expect_complex_products(veknor_dot_bf16c_serial, veknor_vdot_bf16c_serial,
                            [](float x) { return f32_to_bf16(x); });
}

}  // namespace
