// Pieces shared by the AVX2 levels (256-bit vectors with FMA and F16C): masks
// of the last block, horizontal sums, single fused operations, the finishing
// steps of the cosine distance and the logarithm, and the walk of the
// reductions over their blocks.
//
// This file is not included on its own: each level header (haswell.h)
// includes it inside its own target region and its own unnamed namespace, so
// every level compiles a private copy for its own instruction set and no
// copy can be shared with code of another level. No include guard for the
// same reason; a translation unit includes one level header only.

#include "generic.h"

// -1 in the first eight entries, 0 in the next eight: the eight entries from
// offset 8 - r enable exactly the lowest r lanes.
alignas(64) constexpr std::int32_t tail_mask_table_i32[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(64) constexpr std::int64_t tail_mask_table_i64[8] = {-1, -1, -1, -1, 0, 0, 0, 0};

// Mask of the lowest r of 8 lanes of 32 bits, 0 <= r <= 8.
inline __m256i tail_mask_x8(veknor_size_t r) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(tail_mask_table_i32 + 8 - r));
}

// Mask of the lowest r of 4 lanes of 64 bits, 0 <= r <= 4.
inline __m256i tail_mask_x4(veknor_size_t r) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(tail_mask_table_i64 + 4 - r));
}

// ---- horizontal sums -------------------------------------------------------

inline double reduce_add_f64x4(__m256d x) noexcept {
    __m128d const pair = _mm_add_pd(_mm256_castpd256_pd128(x), _mm256_extractf128_pd(x, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// The 8 f32 lanes widened to f64 and added in pairs: 4 f64 partial sums.
inline __m256d widen_add_f32x8(__m256 x) noexcept {
    return _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
}

// The 8 f32 lanes widened to f64 and summed in f64.
inline double reduce_add_f32x8_as_f64(__m256 x) noexcept { return reduce_add_f64x4(widen_add_f32x8(x)); }

inline std::int64_t reduce_add_i64x4(__m256i x) noexcept {
    __m128i const pair = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    return _mm_cvtsi128_si64(_mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair)));
}

// The 8 signed 32-bit lanes sign-extended to 64 bits and added in pairs.
inline __m256i widen_add_i32x8(__m256i x) noexcept {
    return _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(x)),
                            _mm256_cvtepi32_epi64(_mm256_extracti128_si256(x, 1)));
}

// The f32 and f64 lanes under one name, for code written once for both.
inline __m256 fmadd(__m256 x, __m256 y, __m256 z) noexcept { return _mm256_fmadd_ps(x, y, z); }
inline __m256d fmadd(__m256d x, __m256d y, __m256d z) noexcept { return _mm256_fmadd_pd(x, y, z); }
inline __m256 sub(__m256 x, __m256 y) noexcept { return _mm256_sub_ps(x, y); }
inline __m256d sub(__m256d x, __m256d y) noexcept { return _mm256_sub_pd(x, y); }

// ---- one-element fused operations ------------------------------------------

// x * y + z rounded once.
inline float fused_f32(float x, float y, float z) noexcept {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(x), _mm_set_ss(y), _mm_set_ss(z)));
}
inline double fused_f64(double x, double y, double z) noexcept {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(x), _mm_set_sd(y), _mm_set_sd(z)));
}

// ---- finishing steps -------------------------------------------------------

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

// The cosine distance (generic.h) from f64 sums: 1 - ab * ra * rb with the
// reciprocal roots refined in f64, the last product fused.
inline double cosine_distance_f64(double ab, double aa, double bb) noexcept {
    return cosine_distance(ab, aa, bb, [](double ab, double aa, double bb) noexcept {
        __m128d const r = refined_rsqrt_f64(aa, bb);
        return fused_f64(-(ab * _mm_cvtsd_f64(r)), _mm_cvtsd_f64(_mm_unpackhi_pd(r, r)), 1.0);
    });
}

// The same from f32 sums, in f32.
inline float cosine_distance_f32(float ab, float aa, float bb) noexcept {
    return cosine_distance(ab, aa, bb, [](float ab, float aa, float bb) noexcept {
        __m128 const r = refined_rsqrt_f32(aa, bb);
        return fused_f32(-(ab * _mm_cvtss_f32(r)), _mm_cvtss_f32(_mm_movehdup_ps(r)), 1.0f);
    });
}

// log2_estimate_f32 (scalar.h) on 8 lanes, fused: exponent from the bit
// field, mantissa in [1, 2), degree-5 polynomial, (m - 1) * P + e. The bit
// fields read a NaN as a large finite number.
inline __m256 log2_estimate_f32x8(__m256 x) noexcept {
    __m256i const bits = _mm256_castps_si256(x);
    __m256 const exponent = _mm256_cvtepi32_ps(_mm256_sub_epi32(
        _mm256_srli_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(0x7F800000)), 23), _mm256_set1_epi32(127)));
    __m256 const m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
    __m256 p = _mm256_set1_ps(log2_c5);
    p = _mm256_fmadd_ps(p, m, _mm256_set1_ps(log2_c4));
    p = _mm256_fmadd_ps(p, m, _mm256_set1_ps(log2_c3));
    p = _mm256_fmadd_ps(p, m, _mm256_set1_ps(log2_c2));
    p = _mm256_fmadd_ps(p, m, _mm256_set1_ps(log2_c1));
    p = _mm256_fmadd_ps(p, m, _mm256_set1_ps(log2_c0));
    return _mm256_fmadd_ps(_mm256_sub_ps(m, _mm256_set1_ps(1.0f)), p, exponent);
}

// 12-bit reciprocal estimate r refined once: (r + r) - r * (r * x).
inline __m256 refined_reciprocal_f32x8(__m256 x) noexcept {
    __m256 const r = _mm256_rcp_ps(x);
    return _mm256_fnmadd_ps(r, _mm256_mul_ps(r, x), _mm256_add_ps(r, r));
}

// ---- the walk of the reductions ----------------------------------------------

// Two consecutive blocks of one input, read at once.
struct f32x8_pair {
    __m256 first, second;
};
struct f64x4_pair {
    __m256d first, second;
};

template <typename step_type, typename accumulator, typename... pair>
__attribute__((always_inline)) inline void step_pair(step_type& step, accumulator& first, accumulator& second,
                                                     pair const&... blocks) noexcept {
    step(first, blocks.first...);
    step(second, blocks.second...);
}

// The walk of the reductions over inputs of n elements each, in blocks of
// blocks::width elements, through `chains` (two or four) independent
// accumulators, so that as many dependency chains are in flight:
//  - while `chains` full blocks remain, chain k takes block k of them. The
//    blocks are read two at a time, blocks::load_pair(p) giving those at p
//    and p + width in lanes ordered alike for every input (so that lane-wise
//    products pair the right elements; a bfloat16 unpack interleaves them);
//  - the remaining full blocks, fewer than `chains`, all go to chain 0, each
//    read by blocks::load(p);
//  - the last n mod width elements are not read: they are the kernel's to
//    add by its own rule (a zero-padded block, a masked load, or one element
//    at a time; AVX2 has no masked loads of 16-bit or byte elements), as are
//    the chains to merge, in the order its numerics document.
// Returns the elements walked: n rounded down to a multiple of the width.
//   step(accumulator&, one block of each input).
// (Constant indices only: GCC keeps the accumulators in registers then.
// Always inlined, as the walk of the AVX-512 levels is.)
template <typename blocks, std::size_t chains, typename accumulator, typename step_type, typename... element>
__attribute__((always_inline)) inline std::uint64_t accumulate_chains(std::uint64_t n, accumulator (&sums)[chains],
                                                                      step_type step,
                                                                      element const*... inputs) noexcept {
    static_assert(chains == 2 || chains == 4, "two or four chains");
    constexpr std::uint64_t width = blocks::width;
    std::uint64_t const full = n - n % width;
    std::uint64_t i = 0;
    for (; i + chains * width <= full; i += chains * width) {
        step_pair(step, sums[0], sums[1], blocks::load_pair(inputs + i)...);
        if constexpr (chains == 4) step_pair(step, sums[2], sums[3], blocks::load_pair(inputs + i + 2 * width)...);
    }
    if constexpr (chains == 2) {
        if (i < full) step(sums[0], blocks::load(inputs + i)...), i += width;
    } else {
        for (; i < full; i += width) step(sums[0], blocks::load(inputs + i)...);
    }
    return full;
}
