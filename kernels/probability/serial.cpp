// Portable Kullback-Leibler divergence KL(a || b) and Jensen-Shannon distance.
// Baseline x86-64, no mathematics library: the logarithm is the bit-field
// base-2 estimate of the ratio rounded to f32, times ln 2; the Jensen-Shannon
// root is sqrt_estimate_f32 of the sum clamped at 0.
//
// epsilon = 1e-7 in f64 is added inside every ratio, never to the weights.
// Ratios are f64, logarithms f32. f64 inputs weight, sum and halve in f64;
// f32, f16 and bf16 inputs (converted by software) in f32. Sums are split
// into serial_lanes partials.

#include "../kernels.h"
#include "../scalar.h"
#include "../serial.h"

namespace {

using namespace veknor;

constexpr double epsilon = 1e-7;
constexpr float ln_2 = 0x1.62e43p-1f;  // 0.6931472, bits 0x3F317218

// Within about 1e-5 of ln over the whole range, and exactly 0 at a ratio of 1,
// so identical inputs give exactly 0. A NaN ratio stays NaN: the bit fields
// alone would read it as a large finite number.
inline float ln_estimate_f32(double ratio) noexcept {
    float const r = float(ratio);
    float const ln = log2_estimate_f32(r) * ln_2;
    return __builtin_isnan(r) ? r : ln;
}

// The weight is the element itself, so p = 0 contributes exactly 0.
template <typename sum_type, typename element, typename value_of>
sum_type kl_sum(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    return sum_in_partials<sum_type>(n, [=](veknor_size_t i) {
        sum_type const p = value(a[i]), q = value(b[i]);
        return p * sum_type(ln_estimate_f32((double(p) + epsilon) / (double(q) + epsilon)));
    });
}

// Both inputs against their midpoint, which is formed in the sum's precision
// and then given epsilon in f64.
template <typename sum_type, typename element, typename value_of>
sum_type js_sum(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    return sum_in_partials<sum_type>(n, [=](veknor_size_t i) {
        sum_type const p = value(a[i]), q = value(b[i]);
        double const midpoint = double((p + q) * sum_type(0.5)) + epsilon;
        float const ln_p = ln_estimate_f32((double(p) + epsilon) / midpoint);
        float const ln_q = ln_estimate_f32((double(q) + epsilon) / midpoint);
        return p * sum_type(ln_p) + q * sum_type(ln_q);
    });
}

// Half the sum is (KL(P || M) + KL(Q || M)) / 2, halved in the sum's
// precision and rounded to f32 for the root.
template <typename sum_type>
double js_distance(sum_type sum) noexcept {
    return sqrt_estimate_f32(clamp_divergence(float(sum * sum_type(0.5))));
}

}  // namespace

extern "C" {

#define VEKNOR_DIVERGENCES(type, sum_type, value_of)                                                        \
    void veknor_kl_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                   veknor_distance_t* result) {                                             \
        *result = double(kl_sum<sum_type>(a, b, n, value_of));                                              \
    }                                                                                                       \
    void veknor_js_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                   veknor_distance_t* result) {                                             \
        *result = js_distance(js_sum<sum_type>(a, b, n, value_of));                                         \
    }
VEKNOR_DIVERGENCES(f64, double, as_is)  // veknor_kl_f64_serial, veknor_js_f64_serial
VEKNOR_DIVERGENCES(f32, float, as_is)  // veknor_kl_f32_serial, veknor_js_f32_serial
VEKNOR_DIVERGENCES(f16, float, from_f16)  // veknor_kl_f16_serial, veknor_js_f16_serial
VEKNOR_DIVERGENCES(bf16, float, from_bf16)  // veknor_kl_bf16_serial, veknor_js_bf16_serial
#undef VEKNOR_DIVERGENCES

}  // extern "C"
