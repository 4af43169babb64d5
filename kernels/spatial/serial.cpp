// Portable cosine, squared Euclidean and Euclidean distances. Baseline x86-64:
// square roots come from the bit-level estimates, no fused operations.
//
// Accumulators: f64 for f64; f32 for f32, f16 and bf16 (after the software
// conversions); exact integers for i8 and u8. Every sum is split into
// serial_lanes partials; the order of additions is free, the type is not.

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

template <typename sum_type, typename element, typename value_of>
cos_sums<sum_type> sum_cos_terms(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    sum_type ab[serial_lanes] = {}, aa[serial_lanes] = {}, bb[serial_lanes] = {};
    veknor_size_t i = 0;
    for (; i + serial_lanes <= n; i += serial_lanes)
        for (int k = 0; k < serial_lanes; ++k) {
            sum_type const x = value(a[i + k]), y = value(b[i + k]);
            ab[k] += x * y, aa[k] += x * x, bb[k] += y * y;
        }
    for (int k = 0; i < n; ++i, ++k) {
        sum_type const x = value(a[i]), y = value(b[i]);
        ab[k] += x * y, aa[k] += x * x, bb[k] += y * y;
    }
    return {reduce_partials(ab), reduce_partials(aa), reduce_partials(bb)};
}

// The difference is taken in the accumulator's arithmetic, then squared.
template <typename sum_type, typename element, typename value_of>
sum_type sum_l2sq_terms(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    return sum_in_partials<sum_type>(n, [&](veknor_size_t i) {
        sum_type const d = sum_type(value(a[i])) - sum_type(value(b[i]));
        return d * d;
    });
}

// Byte kernels: every product and squared difference is at most 255², so
// 32-bit lanes are exact over a block of this many elements; block sums add
// up in 64 bits, exact for any length memory can hold.
constexpr veknor_size_t exact_int32_block = 32768;  // 32768 * 255^2 < 2^31

template <typename sum_type, typename element, typename value_of>
cos_sums<sum_type> cos_sums_of(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    if constexpr (std::is_integral_v<sum_type>) {
        cos_sums<sum_type> total{};
        for (veknor_size_t start = 0; start < n; start += exact_int32_block) {
            veknor_size_t const length = min_size(exact_int32_block, n - start);
            auto const block = sum_cos_terms<std::int32_t>(a + start, b + start, length, as_int32);
            total.ab += block.ab, total.aa += block.aa, total.bb += block.bb;
        }
        return total;
    } else {
        return sum_cos_terms<sum_type>(a, b, n, value);
    }
}

template <typename sum_type, typename element, typename value_of>
sum_type l2sq_sum_of(element const* a, element const* b, veknor_size_t n, value_of value) noexcept {
    if constexpr (std::is_integral_v<sum_type>) {
        sum_type total = 0;
        for (veknor_size_t start = 0; start < n; start += exact_int32_block) {
            veknor_size_t const length = min_size(exact_int32_block, n - start);
            total += sum_l2sq_terms<std::int32_t>(a + start, b + start, length, as_int32);
        }
        return total;
    } else {
        return sum_l2sq_terms<sum_type>(a, b, n, value);
    }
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
    return t > 0 ? t : 0;
}

// f64 keeps its sums and the final product in f64; only the reciprocal roots
// are f32 estimates of the sums rounded to f32.
template <>
double cosine_distance(cos_sums<double> const& sums) noexcept {
    if (sums.aa == 0 && sums.bb == 0) return 0;
    if (sums.ab == 0) return 1;
    double const ra = rsqrt_estimate_f32(float(sums.aa)), rb = rsqrt_estimate_f32(float(sums.bb));
    double const t = 1 - sums.ab * ra * rb;
    return t > 0 ? t : 0;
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
    void veknor_cos_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,   \
                                    veknor_distance_t* result) {                                               \
        *result = cosine_distance(cos_sums_of<sum_type>(a, b, n, value_of));                                   \
    }                                                                                                          \
    void veknor_l2sq_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,  \
                                     veknor_distance_t* result) {                                              \
        *result = double(l2sq_sum_of<sum_type>(a, b, n, value_of));                                            \
    }                                                                                                          \
    void veknor_l2_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,    \
                                   veknor_distance_t* result) {                                                \
        *result = euclidean_distance(l2sq_sum_of<sum_type>(a, b, n, value_of));                                \
    }
VEKNOR_SPATIAL(f64, double, as_is)
VEKNOR_SPATIAL(f32, float, as_is)
VEKNOR_SPATIAL(f16, float, from_f16)
VEKNOR_SPATIAL(bf16, float, from_bf16)
VEKNOR_SPATIAL(i8, std::int64_t, as_int32)
VEKNOR_SPATIAL(u8, std::int64_t, as_int32)
#undef VEKNOR_SPATIAL

}  // extern "C"
