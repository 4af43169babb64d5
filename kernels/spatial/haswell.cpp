// Cosine, squared Euclidean and Euclidean distances for AVX2 with FMA and F16C.
// Floating-point blocks accumulate by fused multiply-add in vector lanes and
// are summed in f64; integer blocks multiply 16-bit pairs into 32-bit lanes.
// Square roots are the hardware's, correctly rounded; cosine takes the
// hardware reciprocal-root estimate refined by one Newton-Raphson step.

#include <immintrin.h>

#include <cstdint>

#include "../kernels.h"
#include "../scalar.h"
#include "../haswell.h"

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

// ---- finishing steps -----------------------------------------------------------

// y * (1.5 - 0.5 * x * y^2) for the two squared norms at once, y the hardware
// estimate of 1/sqrt(x) for x rounded to f32; the step runs in f64.
inline __m128d refined_rsqrt_f64(double aa, double bb) noexcept {
    __m128d const x = _mm_setr_pd(aa, bb);
    __m128d const y = _mm_cvtps_pd(_mm_rsqrt_ps(_mm_cvtpd_ps(x)));
    __m128d const step = _mm_fmadd_pd(_mm_mul_pd(x, _mm_set1_pd(-0.5)), _mm_mul_pd(y, y), _mm_set1_pd(1.5));
    return _mm_mul_pd(y, step);
}

// The same step in f32.
inline __m128 refined_rsqrt_f32(float aa, float bb) noexcept {
    __m128 const x = _mm_setr_ps(aa, bb, 1.0f, 1.0f);
    __m128 const y = _mm_rsqrt_ps(x);
    __m128 const step = _mm_fnmadd_ps(_mm_mul_ps(x, _mm_set1_ps(0.5f)), _mm_mul_ps(y, y), _mm_set1_ps(1.5f));
    return _mm_mul_ps(y, step);
}

// Cosine distance from f64 sums: 0 for two zero norms, 1 for a zero dot
// product, else 1 - ab * ra * rb (last product fused) clamped below at 0.
inline double cosine_from_f64(double ab, double aa, double bb) noexcept {
    if (aa == 0 && bb == 0) return 0;
    if (ab == 0) return 1;
    __m128d const r = refined_rsqrt_f64(aa, bb);
    double const t = fused_f64(-(ab * _mm_cvtsd_f64(r)), _mm_cvtsd_f64(_mm_unpackhi_pd(r, r)), 1.0);
    return t < 0 ? 0 : t;  // a NaN passes
}

// The same from f32 sums, in f32.
inline double cosine_from_f32(float ab, float aa, float bb) noexcept {
    if (aa == 0 && bb == 0) return 0;
    if (ab == 0) return 1;
    __m128 const r = refined_rsqrt_f32(aa, bb);
    float const t = fused_f32(-(ab * _mm_cvtss_f32(r)), _mm_cvtss_f32(_mm_movehdup_ps(r)), 1.0f);
    return t < 0 ? 0 : double(t);  // a NaN passes
}

// ---- f64 --------------------------------------------------------------------------

struct f64_cos_sums {
    double ab, aa, bb;
};

// f64 x4 lanes fused, two accumulators per sum; the last n mod 4 elements by
// a masked load through the same fused lanes.
inline f64_cos_sums cos_sums_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n) noexcept {
    __m256d ab0 = _mm256_setzero_pd(), aa0 = ab0, bb0 = ab0, ab1 = ab0, aa1 = ab0, bb1 = ab0;
    veknor_size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256d const x0 = _mm256_loadu_pd(a + i), y0 = _mm256_loadu_pd(b + i);
        __m256d const x1 = _mm256_loadu_pd(a + i + 4), y1 = _mm256_loadu_pd(b + i + 4);
        ab0 = _mm256_fmadd_pd(x0, y0, ab0), aa0 = _mm256_fmadd_pd(x0, x0, aa0), bb0 = _mm256_fmadd_pd(y0, y0, bb0);
        ab1 = _mm256_fmadd_pd(x1, y1, ab1), aa1 = _mm256_fmadd_pd(x1, x1, aa1), bb1 = _mm256_fmadd_pd(y1, y1, bb1);
    }
    if (i + 4 <= n) {
        __m256d const x = _mm256_loadu_pd(a + i), y = _mm256_loadu_pd(b + i);
        ab0 = _mm256_fmadd_pd(x, y, ab0), aa0 = _mm256_fmadd_pd(x, x, aa0), bb0 = _mm256_fmadd_pd(y, y, bb0);
        i += 4;
    }
    __m256i const mask = tail_mask_x4(n - i);
    __m256d const x = _mm256_maskload_pd(a + i, mask), y = _mm256_maskload_pd(b + i, mask);
    ab1 = _mm256_fmadd_pd(x, y, ab1), aa1 = _mm256_fmadd_pd(x, x, aa1), bb1 = _mm256_fmadd_pd(y, y, bb1);
    return {reduce_add_f64x4(_mm256_add_pd(ab0, ab1)), reduce_add_f64x4(_mm256_add_pd(aa0, aa1)),
            reduce_add_f64x4(_mm256_add_pd(bb0, bb1))};
}

inline double l2sq_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n) noexcept {
    __m256d d0 = _mm256_setzero_pd(), d1 = d0, d2 = d0, d3 = d0;
    veknor_size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256d const x0 = _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
        __m256d const x1 = _mm256_sub_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4));
        __m256d const x2 = _mm256_sub_pd(_mm256_loadu_pd(a + i + 8), _mm256_loadu_pd(b + i + 8));
        __m256d const x3 = _mm256_sub_pd(_mm256_loadu_pd(a + i + 12), _mm256_loadu_pd(b + i + 12));
        d0 = _mm256_fmadd_pd(x0, x0, d0), d1 = _mm256_fmadd_pd(x1, x1, d1);
        d2 = _mm256_fmadd_pd(x2, x2, d2), d3 = _mm256_fmadd_pd(x3, x3, d3);
    }
    for (; i + 4 <= n; i += 4) {
        __m256d const x = _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
        d0 = _mm256_fmadd_pd(x, x, d0);
    }
    __m256i const mask = tail_mask_x4(n - i);
    __m256d const x = _mm256_sub_pd(_mm256_maskload_pd(a + i, mask), _mm256_maskload_pd(b + i, mask));
    d1 = _mm256_fmadd_pd(x, x, d1);
    return reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(d0, d1), _mm256_add_pd(d2, d3)));
}

// ---- f32, f16, bf16 -------------------------------------------------------------

struct f32_cos_lanes {
    __m256 ab0, aa0, bb0, ab1, aa1, bb1;
};

inline f32_cos_lanes zero_cos_lanes() noexcept {
    __m256 const zero = _mm256_setzero_ps();
    return {zero, zero, zero, zero, zero, zero};
}

inline void accumulate_cos(f32_cos_lanes& s, __m256 x, __m256 y) noexcept {
    s.ab0 = _mm256_fmadd_ps(x, y, s.ab0), s.aa0 = _mm256_fmadd_ps(x, x, s.aa0), s.bb0 = _mm256_fmadd_ps(y, y, s.bb0);
}

// Full blocks of 8, two accumulators per sum. Returns the elements consumed.
template <typename blocks>
veknor_size_t cos_blocks(typename blocks::element const* a, typename blocks::element const* b, veknor_size_t n,
                         f32_cos_lanes& s) noexcept {
    veknor_size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 x0, x1, y0, y1;
        blocks::load_x16(a + i, x0, x1), blocks::load_x16(b + i, y0, y1);
        accumulate_cos(s, x0, y0);
        s.ab1 = _mm256_fmadd_ps(x1, y1, s.ab1), s.aa1 = _mm256_fmadd_ps(x1, x1, s.aa1);
        s.bb1 = _mm256_fmadd_ps(y1, y1, s.bb1);
    }
    if (i + 8 <= n) accumulate_cos(s, blocks::load(a + i), blocks::load(b + i)), i += 8;
    return i;
}

// Lanes widened to f64 and summed in f64, plus the f64 partial sums `extra`.
inline f64_cos_sums reduce_cos_lanes(f32_cos_lanes const& s, __m256d extra_ab, __m256d extra_aa,
                                     __m256d extra_bb) noexcept {
    return {reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(widen_add_f32x8(s.ab0), widen_add_f32x8(s.ab1)), extra_ab)),
            reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(widen_add_f32x8(s.aa0), widen_add_f32x8(s.aa1)), extra_aa)),
            reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(widen_add_f32x8(s.bb0), widen_add_f32x8(s.bb1)), extra_bb))};
}

// f32: the last n mod 8 products rounded to f32 (not fused), widened and
// added in f64.
inline f64_cos_sums cos_sums_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n) noexcept {
    f32_cos_lanes s = zero_cos_lanes();
    veknor_size_t const i = cos_blocks<f32_blocks>(a, b, n, s);
    __m256 const x = f32_blocks::load_padded(a + i, n - i), y = f32_blocks::load_padded(b + i, n - i);
    return reduce_cos_lanes(s, widen_add_f32x8(_mm256_mul_ps(x, y)), widen_add_f32x8(_mm256_mul_ps(x, x)),
                            widen_add_f32x8(_mm256_mul_ps(y, y)));
}

// f16 and bf16: the remainder as one zero-padded block per operand through
// the fused lanes.
template <typename blocks>
f64_cos_sums cos_sums_padded(typename blocks::element const* a, typename blocks::element const* b,
                             veknor_size_t n) noexcept {
    f32_cos_lanes s = zero_cos_lanes();
    veknor_size_t const i = cos_blocks<blocks>(a, b, n, s);
    accumulate_cos(s, blocks::load_padded(a + i, n - i), blocks::load_padded(b + i, n - i));
    __m256d const zero = _mm256_setzero_pd();
    return reduce_cos_lanes(s, zero, zero, zero);
}

// Squared differences of full blocks of 8, four accumulators. Returns the
// elements consumed.
template <typename blocks>
veknor_size_t l2sq_blocks(typename blocks::element const* a, typename blocks::element const* b, veknor_size_t n,
                          __m256 (&d)[4]) noexcept {
    veknor_size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; k += 2) {
            __m256 x0, x1, y0, y1;
            blocks::load_x16(a + i + 8 * k, x0, x1), blocks::load_x16(b + i + 8 * k, y0, y1);
            __m256 const d0 = _mm256_sub_ps(x0, y0), d1 = _mm256_sub_ps(x1, y1);
            d[k] = _mm256_fmadd_ps(d0, d0, d[k]), d[k + 1] = _mm256_fmadd_ps(d1, d1, d[k + 1]);
        }
    for (; i + 8 <= n; i += 8) {
        __m256 const x = _mm256_sub_ps(blocks::load(a + i), blocks::load(b + i));
        d[0] = _mm256_fmadd_ps(x, x, d[0]);
    }
    return i;
}

inline double reduce_l2sq_lanes(__m256 const (&d)[4], __m256d extra) noexcept {
    __m256d const sum = _mm256_add_pd(_mm256_add_pd(widen_add_f32x8(d[0]), widen_add_f32x8(d[1])),
                                      _mm256_add_pd(widen_add_f32x8(d[2]), widen_add_f32x8(d[3])));
    return reduce_add_f64x4(_mm256_add_pd(sum, extra));
}

inline double l2sq_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n) noexcept {
    __m256 d[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    veknor_size_t const i = l2sq_blocks<f32_blocks>(a, b, n, d);
    __m256 const x = _mm256_sub_ps(f32_blocks::load_padded(a + i, n - i), f32_blocks::load_padded(b + i, n - i));
    return reduce_l2sq_lanes(d, widen_add_f32x8(_mm256_mul_ps(x, x)));
}

template <typename blocks>
double l2sq_padded(typename blocks::element const* a, typename blocks::element const* b, veknor_size_t n) noexcept {
    __m256 d[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    veknor_size_t const i = l2sq_blocks<blocks>(a, b, n, d);
    __m256 const x = _mm256_sub_ps(blocks::load_padded(a + i, n - i), blocks::load_padded(b + i, n - i));
    d[1] = _mm256_fmadd_ps(x, x, d[1]);
    return reduce_l2sq_lanes(d, _mm256_setzero_pd());
}

// ---- i8, u8 -------------------------------------------------------------------

// ab, aa and bb of 16 widened elements per step.
template <typename byte, __m256i (*widen)(void const*)>
struct cos_terms {
    static constexpr int count = 3;
    using element = byte;
    static void block(element const* a, element const* b, __m256i* lanes) noexcept {
        __m256i const x = widen(a), y = widen(b);
        lanes[0] = add_pair_products(lanes[0], x, y);
        lanes[1] = add_pair_products(lanes[1], x, x);
        lanes[2] = add_pair_products(lanes[2], y, y);
    }
    static void block_x32(element const* a, element const* b, __m256i* low, __m256i* high) noexcept {
        block(a, b, low), block(a + 16, b + 16, high);
    }
    static void single(element a, element b, std::int32_t* sums) noexcept {
        std::int32_t const x = a, y = b;
        sums[0] += x * y, sums[1] += x * x, sums[2] += y * y;
    }
};

// Squared differences: i8 subtracts in 16-bit lanes, u8 takes the absolute
// difference of the bytes (two saturating subtractions, combined by OR) and
// widens it. of_x16 gives 16 differences, of_x32 32 as two vectors (u8 in
// unpacked order, which the sums do not see).
struct i8_differences {
    using element = veknor_i8_t;
    static __m256i of_x16(element const* a, element const* b) noexcept {
        return _mm256_sub_epi16(load_i8x16_as_i16(a), load_i8x16_as_i16(b));
    }
    static void of_x32(element const* a, element const* b, __m256i& first, __m256i& second) noexcept {
        first = of_x16(a, b), second = of_x16(a + 16, b + 16);
    }
};
struct u8_differences {
    using element = veknor_u8_t;
    static __m256i of_x16(element const* a, element const* b) noexcept {
        __m128i const x = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a));
        __m128i const y = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b));
        return _mm256_cvtepu8_epi16(_mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)));
    }
    static void of_x32(element const* a, element const* b, __m256i& first, __m256i& second) noexcept {
        __m256i const x = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(a));
        __m256i const y = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(b));
        __m256i const d = _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
        first = _mm256_unpacklo_epi8(d, _mm256_setzero_si256());
        second = _mm256_unpackhi_epi8(d, _mm256_setzero_si256());
    }
};

template <typename differences>
struct l2sq_terms {
    static constexpr int count = 1;
    using element = typename differences::element;
    static void block(element const* a, element const* b, __m256i* lanes) noexcept {
        __m256i const d = differences::of_x16(a, b);
        lanes[0] = add_pair_products(lanes[0], d, d);
    }
    static void block_x32(element const* a, element const* b, __m256i* low, __m256i* high) noexcept {
        __m256i first, second;
        differences::of_x32(a, b, first, second);
        low[0] = add_pair_products(low[0], first, first), high[0] = add_pair_products(high[0], second, second);
    }
    static void single(element a, element b, std::int32_t* sums) noexcept {
        std::int32_t const d = std::int32_t(a) - b;
        sums[0] += d * d;
    }
};
using l2sq_i8_terms = l2sq_terms<i8_differences>;
using l2sq_u8_terms = l2sq_terms<u8_differences>;

// Integer sums become f32 by one rounding (int64 to f32).
inline double cosine_from_integers(integer_sums<3> const& s) noexcept {
    return cosine_from_f32(float(s.value[0]), float(s.value[1]), float(s.value[2]));
}

}  // namespace
}  // namespace veknor

using namespace veknor;

extern "C" {

// f64 x4 lanes fused, last n mod 4 elements fused through a masked load;
// summed in f64. Square root in f64; cosine's Newton step in f64. Differs from
// serial by the hardware roots (serial uses the f32 estimates).
void veknor_cos_f64_haswell(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    f64_cos_sums const s = cos_sums_f64(a, b, n);
    *result = cosine_from_f64(s.ab, s.aa, s.bb);
}
void veknor_l2sq_f64_haswell(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = l2sq_f64(a, b, n);
}
void veknor_l2_f64_haswell(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = sqrt_f64(l2sq_f64(a, b, n));
}

// f32 x8 lanes fused; the last n mod 8 terms rounded in f32 and added in f64;
// all sums in f64. l2: f32 root of the sum rounded to f32. cos: Newton step in
// f64. Serial keeps f32 sums and the f32 estimates.
void veknor_cos_f32_haswell(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    f64_cos_sums const s = cos_sums_f32(a, b, n);
    *result = cosine_from_f64(s.ab, s.aa, s.bb);
}
void veknor_l2sq_f32_haswell(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = l2sq_f32(a, b, n);
}
void veknor_l2_f32_haswell(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(sqrt_f32(float(l2sq_f32(a, b, n))));
}

// f16 (F16C conversion) and bf16: f32 x8 lanes fused, one zero-padded last
// block per operand, lanes summed in f64. l2sq keeps the f64 sum; l2 and cos
// round the sums to f32 and finish in f32.
#define VEKNOR_SPATIAL_HALF(type)                                                                              \
    void veknor_cos_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,  \
                                     veknor_distance_t* result) {                                              \
        f64_cos_sums const s = cos_sums_padded<type##_blocks>(a, b, n);                                        \
        *result = cosine_from_f32(float(s.ab), float(s.aa), float(s.bb));                                      \
    }                                                                                                          \
    void veknor_l2sq_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                      veknor_distance_t* result) {                                             \
        *result = l2sq_padded<type##_blocks>(a, b, n);                                                         \
    }                                                                                                          \
    void veknor_l2_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,   \
                                    veknor_distance_t* result) {                                               \
        *result = double(sqrt_f32(float(l2sq_padded<type##_blocks>(a, b, n))));                                \
    }
VEKNOR_SPATIAL_HALF(f16)
VEKNOR_SPATIAL_HALF(bf16)
#undef VEKNOR_SPATIAL_HALF

// i8 and u8: exact integer sums (16-bit pair products into 32-bit lanes,
// folded into 64-bit totals), equal to serial for every n; l2sq converts
// exactly, l2 and cos round to f32 and finish in f32.
#define VEKNOR_SPATIAL_BYTES(type, widen)                                                                      \
    void veknor_cos_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,  \
                                     veknor_distance_t* result) {                                              \
        *result = cosine_from_integers(sum_integer_terms<cos_terms<veknor_##type##_t, widen>>(a, b, n));       \
    }                                                                                                          \
    void veknor_l2sq_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                      veknor_distance_t* result) {                                             \
        *result = double(sum_integer_terms<l2sq_##type##_terms>(a, b, n).value[0]);                            \
    }                                                                                                          \
    void veknor_l2_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,   \
                                    veknor_distance_t* result) {                                               \
        *result = double(sqrt_f32(float(sum_integer_terms<l2sq_##type##_terms>(a, b, n).value[0])));           \
    }
VEKNOR_SPATIAL_BYTES(i8, load_i8x16_as_i16)
VEKNOR_SPATIAL_BYTES(u8, load_u8x16_as_i16)
#undef VEKNOR_SPATIAL_BYTES

}  // extern "C"

VEKNOR_TARGET_END
