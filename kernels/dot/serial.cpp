// Portable inner products: real, complex, and complex with the first operand
// conjugated. Baseline x86-64, no fused operations: every product is rounded
// to the accumulator type before it is added. Accumulators: f64 for f64 and
// f64c, f32 for the others (after the software conversions of f16 and bf16),
// exact integers for i8 and u8.

#include "../kernels.h"
#include "../serial.h"

#include <cstdint>

namespace {

using namespace veknor;

// The caller names sum_type. The stored type and the converter are deduced, so one body serves
// each real floating-point format, with value turning a stored element into a number.
template <typename sum_type, typename element_type, typename value_of>
sum_type real_dot(element_type const* a, element_type const* b, veknor_size_t n, value_of value) noexcept {
    // Both operands are converted to sum_type before they are multiplied, so the product is
    // already rounded to that type when sum_in_partials receives it. Elements are converted one
    // index at a time, with no temporary array.
    return sum_in_partials<sum_type>(n, [=](veknor_size_t i) { return sum_type(value(a[i])) * sum_type(value(b[i])); });
}

// Sums in two levels: a 32-bit sum for a bounded run of elements, then a 64-bit total over the
// runs. An empty input skips the loop and gives 0.
template <typename element_type>
std::int64_t exact_dot(element_type const* a, element_type const* b, veknor_size_t n) noexcept {
    std::int64_t total = 0;
    for (veknor_size_t start = 0; start < n; start += exact_int32_block) {
        // The loop condition keeps n - start at 1 or more, so the last block is cut to what
        // remains and end never passes n.
        veknor_size_t const end = start + min_size(exact_int32_block, n - start);
        // This sum must not overflow, so exact_int32_block may be at most 33025: the largest u8
        // product is 255 * 255 = 65025, and 33025 of them make 2147450625, just under 2^31 - 1.
        // For i8 the largest product is 16384, a looser bound.
        std::int32_t block = 0;
        for (veknor_size_t i = start; i < end; ++i) block += std::int32_t(a[i]) * std::int32_t(b[i]);
        total += block;
    }
    return total;
}

// Both parts are held as double whatever the accumulator was; widening an f32 sum changes nothing.
struct complex_sum {
    double real, imag;
};

// dot: sum of a*b; vdot: sum of conj(a)*b. Each term's two products are
// rounded, then their difference or sum.
template <bool conjugate_a, typename sum_type, typename element_type, typename value_of>
complex_sum complex_dot(element_type const* a, element_type const* b, veknor_size_t n, value_of value) noexcept {
    // The real and imaginary parts are summed in separate passes over the same n values.
    sum_type const real = sum_in_partials<sum_type>(n, [=](veknor_size_t i) {
        sum_type const ar = value(a[i].real), ai = value(a[i].imag), br = value(b[i].real), bi = value(b[i].imag);
        // For a = 1+2i and b = 3+4i, dot gives 3 - 8 = -5 and vdot gives 3 + 8 = 11.
        return conjugate_a ? ar * br + ai * bi : ar * br - ai * bi;
    });
    sum_type const imag = sum_in_partials<sum_type>(n, [=](veknor_size_t i) {
        sum_type const ar = value(a[i].real), ai = value(a[i].imag), br = value(b[i].real), bi = value(b[i].imag);
        // With the same values, dot gives 4 + 6 = 10 and vdot 4 - 6 = -2. Conjugating a flips just
        // the products that contain ai.
        return conjugate_a ? ar * bi - ai * br : ar * bi + ai * br;
    });
    return {double(real), double(imag)};
}

}  // namespace

extern "C" {

void veknor_dot_f64_serial(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = real_dot<double>(a, b, n, as_is);
}
void veknor_dot_f32_serial(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = real_dot<float>(a, b, n, as_is);
}
void veknor_dot_f16_serial(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = real_dot<float>(a, b, n, from_f16);
}
void veknor_dot_bf16_serial(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n,
                            veknor_distance_t* result) {
    *result = real_dot<float>(a, b, n, from_bf16);
}
// The conversion to double is exact while the total stays within 2^53 in magnitude, which holds
// for i8 up to 2^39 elements.
void veknor_dot_i8_serial(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(exact_dot(a, b, n));
}
void veknor_dot_u8_serial(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(exact_dot(a, b, n));
}

// Defines the dot and vdot pair for one complex type. n counts complex values, and result must
// have room for two entries, real part first.
#define VEKNOR_COMPLEX_DOTS(type, sum_type, value_of)                                                          \
    void veknor_dot_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,    \
                                    veknor_distance_t* result) {                                                \
        complex_sum const sum = complex_dot<false, sum_type>(a, b, n, value_of);                                \
        result[0] = sum.real, result[1] = sum.imag;                                                             \
    }                                                                                                           \
    void veknor_vdot_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,   \
                                     veknor_distance_t* result) {                                               \
        complex_sum const sum = complex_dot<true, sum_type>(a, b, n, value_of);                                 \
        result[0] = sum.real, result[1] = sum.imag;                                                             \
    }
VEKNOR_COMPLEX_DOTS(f64c, double, as_is)  // veknor_dot_f64c_serial, veknor_vdot_f64c_serial
VEKNOR_COMPLEX_DOTS(f32c, float, as_is)  // veknor_dot_f32c_serial, veknor_vdot_f32c_serial
VEKNOR_COMPLEX_DOTS(f16c, float, from_f16)  // veknor_dot_f16c_serial, veknor_vdot_f16c_serial
VEKNOR_COMPLEX_DOTS(bf16c, float, from_bf16)  // veknor_dot_bf16c_serial, veknor_vdot_bf16c_serial
#undef VEKNOR_COMPLEX_DOTS

}  // extern "C"
