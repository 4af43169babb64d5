// Portable inner products: real, complex, and complex with the first operand
// conjugated. Baseline x86-64, no fused operations: every product is rounded
// to the accumulator type before it is added.

#include "../kernels.h"

#include <cstdint>

namespace {

constexpr int partial_sums = 8;  // independent sums the compiler can keep in vector lanes

template <typename sum_type, typename element_type, typename value_of>
sum_type real_dot(element_type const* a, element_type const* b, veknor_size_t n, value_of value) noexcept {
    sum_type partial[partial_sums] = {};
    veknor_size_t i = 0;
    for (; i + partial_sums <= n; i += partial_sums)
        for (int k = 0; k < partial_sums; ++k) partial[k] += sum_type(value(a[i + k])) * sum_type(value(b[i + k]));
    for (; i < n; ++i) partial[0] += sum_type(value(a[i])) * sum_type(value(b[i]));
    for (int width = partial_sums / 2; width > 0; width /= 2)
        for (int k = 0; k < width; ++k) partial[k] += partial[k + width];
    return partial[0];
}

struct complex_sum {
    double real, imag;
};

// dot: sum of a*b; vdot: sum of conj(a)*b. Each term's two products are
// rounded, then their difference or sum.
template <bool conjugate_a, typename sum_type, typename element_type, typename value_of>
complex_sum complex_dot(element_type const* a, element_type const* b, veknor_size_t n, value_of value) noexcept {
    sum_type real = 0, imag = 0;
    for (veknor_size_t i = 0; i < n; ++i) {
        sum_type const ar = value(a[i].real), ai = value(a[i].imag);
        sum_type const br = value(b[i].real), bi = value(b[i].imag);
        if (conjugate_a) {
            real += ar * br + ai * bi;
            imag += ar * bi - ai * br;
        } else {
            real += ar * br - ai * bi;
            imag += ar * bi + ai * br;
        }
    }
    return {double(real), double(imag)};
}

auto const as_is = [](auto x) noexcept { return x; };
auto const from_f16 = [](veknor_f16_t x) noexcept { return f16_to_f32(x); };
auto const from_bf16 = [](veknor_bf16_t x) noexcept { return bf16_to_f32(x); };
auto const as_integer = [](auto x) noexcept { return std::int64_t(x); };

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
// Integer products are exact; 64-bit sums stay exact for any length memory holds.
void veknor_dot_i8_serial(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(real_dot<std::int64_t>(a, b, n, as_integer));
}
void veknor_dot_u8_serial(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(real_dot<std::int64_t>(a, b, n, as_integer));
}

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
VEKNOR_COMPLEX_DOTS(f64c, double, as_is)
VEKNOR_COMPLEX_DOTS(f32c, float, as_is)
VEKNOR_COMPLEX_DOTS(f16c, float, from_f16)
VEKNOR_COMPLEX_DOTS(bf16c, float, from_bf16)
#undef VEKNOR_COMPLEX_DOTS

}  // extern "C"
