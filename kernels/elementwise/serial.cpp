// Portable element-wise operations: the scaled multiply-add
// alpha * a * b + beta * c and the weighted sum alpha * a + beta * b.
// Baseline x86-64; every multiplication and addition is rounded on its own,
// no fused operations despite the name.
//
// f64: all in f64, the product a * b formed before the scaling. Other types:
// elements as f32 (bytes exactly), the product in f32, each weight applied
// in f64 and the scaled term rounded to f32, the two terms added in f32, the
// sum narrowed to the element type.
//
// The result may overlap an input, in place or at an offset: each loop reads
// element i's inputs before storing result[i], in increasing i. The compiler
// vectorises such a loop only behind its own run-time overlap check, so an
// offset overlap keeps the element-by-element outcome.

#include "../kernels.h"
#include "../scalar.h"
#include "../serial.h"

namespace {

using namespace veknor;

auto const as_f32 = [](auto x) noexcept { return float(x); };
auto const to_f16 = [](float s) noexcept { return f32_to_f16(s); };
auto const to_bf16 = [](float s) noexcept { return f32_to_bf16(s); };
auto const to_i8 = [](float s) noexcept { return f32_to_i8(s); };
auto const to_u8 = [](float s) noexcept { return f32_to_u8(s); };

// alpha * p with the exactly widened f32 p, rounded to f64 and then to f32.
inline float scaled_f32(double weight, float x) noexcept { return float(weight * double(x)); }

template <typename element, typename value_of, typename narrow_of>
void fma_elements(element const* a, element const* b, element const* c, veknor_size_t n, double alpha, double beta,
                  element* result, value_of value, narrow_of narrow) noexcept {
    for (veknor_size_t i = 0; i < n; ++i) {
        float const product = float(value(a[i])) * float(value(b[i]));
        result[i] = narrow(scaled_f32(alpha, product) + scaled_f32(beta, value(c[i])));
    }
}

template <typename element, typename value_of, typename narrow_of>
void wsum_elements(element const* a, element const* b, veknor_size_t n, double alpha, double beta, element* result,
                   value_of value, narrow_of narrow) noexcept {
    for (veknor_size_t i = 0; i < n; ++i)
        result[i] = narrow(scaled_f32(alpha, value(a[i])) + scaled_f32(beta, value(b[i])));
}

}  // namespace

extern "C" {

void veknor_fma_f64_serial(veknor_f64_t const* a, veknor_f64_t const* b, veknor_f64_t const* c, veknor_size_t n,
                           veknor_f64_t alpha, veknor_f64_t beta, veknor_f64_t* result) {
    for (veknor_size_t i = 0; i < n; ++i) result[i] = (a[i] * b[i]) * alpha + c[i] * beta;
}

void veknor_wsum_f64_serial(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_f64_t alpha,
                            veknor_f64_t beta, veknor_f64_t* result) {
    for (veknor_size_t i = 0; i < n; ++i) result[i] = a[i] * alpha + b[i] * beta;
}

#define VEKNOR_ELEMENTWISE(type, value_of, narrow_of)                                                         \
    void veknor_fma_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b,                   \
                                    veknor_##type##_t const* c, veknor_size_t n, veknor_f64_t alpha,          \
                                    veknor_f64_t beta, veknor_##type##_t* result) {                           \
        fma_elements(a, b, c, n, alpha, beta, result, value_of, narrow_of);                                   \
    }                                                                                                         \
    void veknor_wsum_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                     veknor_f64_t alpha, veknor_f64_t beta, veknor_##type##_t* result) {      \
        wsum_elements(a, b, n, alpha, beta, result, value_of, narrow_of);                                     \
    }
VEKNOR_ELEMENTWISE(f32, as_f32, as_is)  // veknor_fma_f32_serial, veknor_wsum_f32_serial
VEKNOR_ELEMENTWISE(f16, from_f16, to_f16)  // veknor_fma_f16_serial, veknor_wsum_f16_serial
VEKNOR_ELEMENTWISE(bf16, from_bf16, to_bf16)  // veknor_fma_bf16_serial, veknor_wsum_bf16_serial
VEKNOR_ELEMENTWISE(i8, as_f32, to_i8)  // veknor_fma_i8_serial, veknor_wsum_i8_serial
VEKNOR_ELEMENTWISE(u8, as_f32, to_u8)  // veknor_fma_u8_serial, veknor_wsum_u8_serial
#undef VEKNOR_ELEMENTWISE

}  // extern "C"
