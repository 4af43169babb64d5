// Portable cosine, squared Euclidean and Euclidean distances. Baseline x86-64:
// square roots come from the bit-level estimates, no fused operations.
//
// Accumulators: f64 for f64; f32 for f32, f16 and bf16 (after the software
// conversions), in serial_lanes partials; exact integers for i8 and u8. The
// order of additions is free, the type is not.

#include "../kernels.h"
#include "../serial.h"

#include <cstdint>
#include <type_traits>

namespace {

using namespace veknor;

template <typename sum_type>
struct cos_sums {
    sum_type ab, aa, bb;
};

// Three sums at once defeat the vectoriser when held in partial arrays (it
// mixes them into one group), so their partials are explicit 16-byte vectors
// of the accumulator type: still baseline SSE2, lanes added separately.
template <typename sum_type, typename element, typename value_of>
cos_sums<sum_type> sum_cos_terms(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    typedef sum_type lanes __attribute__((vector_size(16)));
    constexpr int width = 16 / sizeof(sum_type), vectors = serial_lanes / width;
    lanes ab[vectors] = {}, aa[vectors] = {}, bb[vectors] = {};
    veknor_size_t i = 0;
    for (; i + serial_lanes <= n; i += serial_lanes)
        for (int v = 0; v < vectors; ++v) {
            lanes x, y;
            for (int k = 0; k < width; ++k) x[k] = value(a[i + v * width + k]), y[k] = value(b[i + v * width + k]);
            ab[v] += x * y, aa[v] += x * x, bb[v] += y * y;
        }
    for (int k = 0; i < n; ++i, k = (k + 1) % width) {
        sum_type const x = value(a[i]), y = value(b[i]);
        ab[0][k] += x * y, aa[0][k] += x * x, bb[0][k] += y * y;
    }
    for (int v = 1; v < vectors; ++v) ab[0] += ab[v], aa[0] += aa[v], bb[0] += bb[v];
    cos_sums<sum_type> sums{};
    for (int k = 0; k < width; ++k) sums.ab += ab[0][k], sums.aa += aa[0][k], sums.bb += bb[0][k];
    return sums;
}

// The difference is taken in the accumulator's arithmetic, then squared.
template <typename sum_type, typename element, typename value_of>
sum_type sum_l2sq_terms(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    return sum_in_partials<sum_type>(n, [=](veknor_size_t i) {
        sum_type const d = sum_type(value(a[i])) - sum_type(value(b[i]));
        return d * d;
    });
}

// Byte kernels sum in exact_int32_block blocks (kernels/serial.h).

template <typename element>
cos_sums<std::int64_t> exact_cos_sums(element const* a, element const* b, veknor_size_t n) noexcept {
    cos_sums<std::int64_t> total{};
    for (veknor_size_t start = 0; start < n; start += exact_int32_block) {
        veknor_size_t const end = start + min_size(exact_int32_block, n - start);
        std::int32_t ab = 0, aa = 0, bb = 0;
        for (veknor_size_t i = start; i < end; ++i) {
            std::int32_t const x = a[i], y = b[i];
            ab += x * y, aa += x * x, bb += y * y;
        }
        total.ab += ab, total.aa += aa, total.bb += bb;
    }
    return total;
}

template <typename element>
std::int64_t exact_l2sq_sum(element const* a, element const* b, veknor_size_t n) noexcept {
    std::int64_t total = 0;
    for (veknor_size_t start = 0; start < n; start += exact_int32_block) {
        veknor_size_t const end = start + min_size(exact_int32_block, n - start);
        std::int32_t dd = 0;
        for (veknor_size_t i = start; i < end; ++i) {
            std::int32_t const d = std::int32_t(a[i]) - std::int32_t(b[i]);  // -255 ... 255, never wrapped
            dd += d * d;
        }
        total += dd;
    }
    return total;
}

template <typename sum_type, typename element, typename value_of>
cos_sums<sum_type> cos_sums_of(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    if constexpr (std::is_integral_v<sum_type>)
        return exact_cos_sums(a, b, n);
    else
        return sum_cos_terms<sum_type>(a, b, n, value);
}

template <typename sum_type, typename element, typename value_of>
sum_type l2sq_sum_of(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    if constexpr (std::is_integral_v<sum_type>)
        return exact_l2sq_sum(a, b, n);
    else
        return sum_l2sq_terms<sum_type>(a, b, n, value);
}

// Cosine distance from the three sums: 0 for two zero norms, 1 for a zero
// dot product, else 1 - ab / (|a| |b|) from two reciprocal-root estimates,
// clamped below at 0 only. f32, f16, bf16 and the integer sums (converted to
// the nearest f32) finish in f32.
template <typename sum_type>
double cosine_distance(cos_sums<sum_type> const& sums) noexcept {
    float const ab = float(sums.ab), aa = float(sums.aa), bb = float(sums.bb);
    if (aa == 0 && bb == 0) return 0;
    if (ab == 0) return 1;
    float const t = 1.0f - ab * rsqrt_estimate_f32(aa) * rsqrt_estimate_f32(bb);
    return t < 0 ? 0 : t;  // a NaN passes
}

// f64 keeps its sums and the final product in f64; only the reciprocal roots
// are f32 estimates of the sums rounded to f32.
template <>
double cosine_distance(cos_sums<double> const& sums) noexcept {
    if (sums.aa == 0 && sums.bb == 0) return 0;
    if (sums.ab == 0) return 1;
    double const ra = rsqrt_estimate_f32(float(sums.aa)), rb = rsqrt_estimate_f32(float(sums.bb));
    double const t = 1 - sums.ab * ra * rb;
    return t < 0 ? 0 : t;  // a NaN passes
}

// l2sq widens its sum exactly; l2 takes the estimate of the sum rounded to
// f32, so the f64 kernel has single-precision accuracy too.
template <typename sum_type>
double euclidean_distance(sum_type dd) noexcept {
    return sqrt_estimate_f32(float(dd));
}

}  // namespace

extern "C" {

#define VEKNOR_SPATIAL(type, sum_type, value_of)                                                              \
    void veknor_cos_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,  \
                                    veknor_distance_t* result) {                                              \
        *result = cosine_distance(cos_sums_of<sum_type>(a, b, n, value_of));                                  \
    }                                                                                                         \
    void veknor_l2sq_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                     veknor_distance_t* result) {                                             \
        *result = double(l2sq_sum_of<sum_type>(a, b, n, value_of));                                           \
    }                                                                                                         \
    void veknor_l2_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,   \
                                   veknor_distance_t* result) {                                               \
        *result = euclidean_distance(l2sq_sum_of<sum_type>(a, b, n, value_of));                               \
    }
VEKNOR_SPATIAL(f64, double, as_is)  // veknor_cos_f64_serial, veknor_l2sq_f64_serial, veknor_l2_f64_serial
VEKNOR_SPATIAL(f32, float, as_is)  // veknor_cos_f32_serial, veknor_l2sq_f32_serial, veknor_l2_f32_serial
VEKNOR_SPATIAL(f16, float, from_f16)  // veknor_cos_f16_serial, veknor_l2sq_f16_serial, veknor_l2_f16_serial
VEKNOR_SPATIAL(bf16, float, from_bf16)  // veknor_cos_bf16_serial, veknor_l2sq_bf16_serial, veknor_l2_bf16_serial
VEKNOR_SPATIAL(i8, std::int64_t, as_is)  // veknor_cos_i8_serial, veknor_l2sq_i8_serial, veknor_l2_i8_serial
VEKNOR_SPATIAL(u8, std::int64_t, as_is)  // veknor_cos_u8_serial, veknor_l2sq_u8_serial, veknor_l2_u8_serial
#undef VEKNOR_SPATIAL

}  // extern "C"
