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

// ---- floating point ----------------------------------------------------------------

// The three sums of the cosine distance in one chain of the walk.
struct f64_cos_lanes {
    __m256d ab, aa, bb;
};
struct f32_cos_lanes {
    __m256 ab, aa, bb;
};
auto const cos_step = [](auto& s, auto x, auto y) noexcept {
    s.ab = fmadd(x, y, s.ab), s.aa = fmadd(x, x, s.aa), s.bb = fmadd(y, y, s.bb);
};
auto const l2sq_step = [](auto& sum, auto x, auto y) noexcept {
    auto const d = sub(x, y);
    sum = fmadd(d, d, sum);
};

struct f64_cos_sums {
    double ab, aa, bb;
};

// f64 x4 lanes fused, two chains; the last n mod 4 elements by a masked load
// through the second chain.
inline f64_cos_sums cos_sums_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n) noexcept {
    f64_cos_lanes s[2] = {};
    veknor_size_t const i = accumulate_chains<f64_blocks, 2>(n, s, cos_step, a, b);
    cos_step(s[1], f64_blocks::load_padded(a + i, n - i), f64_blocks::load_padded(b + i, n - i));
    return {reduce_add_f64x4(_mm256_add_pd(s[0].ab, s[1].ab)), reduce_add_f64x4(_mm256_add_pd(s[0].aa, s[1].aa)),
            reduce_add_f64x4(_mm256_add_pd(s[0].bb, s[1].bb))};
}

// Four chains; the masked last block through the second.
inline double l2sq_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n) noexcept {
    __m256d d[4] = {};
    veknor_size_t const i = accumulate_chains<f64_blocks, 4>(n, d, l2sq_step, a, b);
    l2sq_step(d[1], f64_blocks::load_padded(a + i, n - i), f64_blocks::load_padded(b + i, n - i));
    return reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(d[0], d[1]), _mm256_add_pd(d[2], d[3])));
}

// f32 lanes of both chains widened to f64 and summed in f64, plus the f64
// partial sums `extra`.
inline f64_cos_sums reduce_cos_lanes(f32_cos_lanes const (&s)[2], __m256d extra_ab, __m256d extra_aa,
                                     __m256d extra_bb) noexcept {
    return {
        reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(widen_add_f32x8(s[0].ab), widen_add_f32x8(s[1].ab)), extra_ab)),
        reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(widen_add_f32x8(s[0].aa), widen_add_f32x8(s[1].aa)), extra_aa)),
        reduce_add_f64x4(_mm256_add_pd(_mm256_add_pd(widen_add_f32x8(s[0].bb), widen_add_f32x8(s[1].bb)), extra_bb))};
}

// f32: two chains; the last n mod 8 products rounded to f32 (not fused),
// widened and added in f64.
inline f64_cos_sums cos_sums_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n) noexcept {
    f32_cos_lanes s[2] = {};
    veknor_size_t const i = accumulate_chains<f32_blocks, 2>(n, s, cos_step, a, b);
    __m256 const x = f32_blocks::load_padded(a + i, n - i), y = f32_blocks::load_padded(b + i, n - i);
    return reduce_cos_lanes(s, widen_add_f32x8(_mm256_mul_ps(x, y)), widen_add_f32x8(_mm256_mul_ps(x, x)),
                            widen_add_f32x8(_mm256_mul_ps(y, y)));
}

// f16 and bf16: two chains; the remainder as one zero-padded block per
// operand through the first.
template <typename blocks>
f64_cos_sums cos_sums_padded(typename blocks::element const* a, typename blocks::element const* b,
                             veknor_size_t n) noexcept {
    f32_cos_lanes s[2] = {};
    veknor_size_t const i = accumulate_chains<blocks, 2>(n, s, cos_step, a, b);
    cos_step(s[0], blocks::load_padded(a + i, n - i), blocks::load_padded(b + i, n - i));
    __m256d const zero = _mm256_setzero_pd();
    return reduce_cos_lanes(s, zero, zero, zero);
}

inline double reduce_l2sq_lanes(__m256 const (&d)[4], __m256d extra) noexcept {
    __m256d const sum = _mm256_add_pd(_mm256_add_pd(widen_add_f32x8(d[0]), widen_add_f32x8(d[1])),
                                      _mm256_add_pd(widen_add_f32x8(d[2]), widen_add_f32x8(d[3])));
    return reduce_add_f64x4(_mm256_add_pd(sum, extra));
}

// Squared differences in four chains; f32 rounds the last products on their
// own and adds them widened, f16 and bf16 take a zero-padded block through
// the second chain.
inline double l2sq_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n) noexcept {
    __m256 d[4] = {};
    veknor_size_t const i = accumulate_chains<f32_blocks, 4>(n, d, l2sq_step, a, b);
    __m256 const x = _mm256_sub_ps(f32_blocks::load_padded(a + i, n - i), f32_blocks::load_padded(b + i, n - i));
    return reduce_l2sq_lanes(d, widen_add_f32x8(_mm256_mul_ps(x, x)));
}

template <typename blocks>
double l2sq_padded(typename blocks::element const* a, typename blocks::element const* b, veknor_size_t n) noexcept {
    __m256 d[4] = {};
    veknor_size_t const i = accumulate_chains<blocks, 4>(n, d, l2sq_step, a, b);
    l2sq_step(d[1], blocks::load_padded(a + i, n - i), blocks::load_padded(b + i, n - i));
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
    return double(cosine_distance_f32(float(s.value[0]), float(s.value[1]), float(s.value[2])));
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
    *result = cosine_distance_f64(s.ab, s.aa, s.bb);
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
    *result = cosine_distance_f64(s.ab, s.aa, s.bb);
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
        *result = double(cosine_distance_f32(float(s.ab), float(s.aa), float(s.bb)));                          \
    }                                                                                                          \
    void veknor_l2sq_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                      veknor_distance_t* result) {                                             \
        *result = l2sq_padded<type##_blocks>(a, b, n);                                                         \
    }                                                                                                          \
    void veknor_l2_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,   \
                                    veknor_distance_t* result) {                                               \
        *result = double(sqrt_f32(float(l2sq_padded<type##_blocks>(a, b, n))));                                \
    }
VEKNOR_SPATIAL_HALF(f16)   // veknor_cos_f16_haswell, veknor_l2sq_f16_haswell, veknor_l2_f16_haswell
VEKNOR_SPATIAL_HALF(bf16)  // veknor_cos_bf16_haswell, veknor_l2sq_bf16_haswell, veknor_l2_bf16_haswell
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
VEKNOR_SPATIAL_BYTES(i8, load_i8x16_as_i16)  // veknor_cos_i8_haswell, veknor_l2sq_i8_haswell, veknor_l2_i8_haswell
VEKNOR_SPATIAL_BYTES(u8, load_u8x16_as_i16)  // veknor_cos_u8_haswell, veknor_l2sq_u8_haswell, veknor_l2_u8_haswell
#undef VEKNOR_SPATIAL_BYTES

}  // extern "C"

VEKNOR_TARGET_END
