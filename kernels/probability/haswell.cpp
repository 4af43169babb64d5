// Kullback-Leibler divergence and Jensen-Shannon distance of half-precision
// distributions for AVX2 with FMA and F16C: 8 f32 lanes after the F16C
// conversion, approximate reciprocals refined by one Newton-Raphson step, the
// polynomial base-2 logarithm, lanes summed in f64 and converted to natural
// units once at the end. Not bit-compatible with the serial series.

#include <immintrin.h>

#include <cstdint>

#include "../kernels.h"
#include "../scalar.h"
#include "../haswell.h"

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

constexpr float epsilon = 1e-7f;
constexpr float ln2 = 0.6931472f;        // 0x3F317218
constexpr float half_ln2 = 0.34657359f;  // 0x3EB17218

// log2_estimate_f32 on 8 lanes, fused: exponent from the bit field, mantissa
// in [1, 2), degree-5 polynomial, (m - 1) * P + e. The bit fields read a NaN
// as a large finite number.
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

// p' * log2(p' / q') with p' = p + eps, q' = q + eps, added to the lanes.
// q * 0 joins the weight p' of the sum: 0 for a finite q, NaN for a NaN q,
// which the logarithm of the ratio would read as a number (an infinite q
// makes the refined reciprocal a NaN already).
inline __m256 accumulate_kl(__m256 sum, __m256 p, __m256 q) noexcept {
    __m256 const eps = _mm256_set1_ps(epsilon);
    __m256 const p_ = _mm256_add_ps(p, eps), q_ = _mm256_add_ps(q, eps);
    __m256 const ratio = _mm256_mul_ps(p_, refined_reciprocal_f32x8(q_));
    __m256 const weight = _mm256_fmadd_ps(q, _mm256_setzero_ps(), p_);
    return _mm256_fmadd_ps(weight, log2_estimate_f32x8(ratio), sum);
}

// p' * log2(p' / M) + q' * log2(q' / M) with M = (p' + q') / 2, added to the
// lanes. A NaN weight reaches the sum through its own term, whatever the
// logarithm of a NaN ratio reads.
inline __m256 accumulate_js(__m256 sum, __m256 p, __m256 q) noexcept {
    __m256 const eps = _mm256_set1_ps(epsilon);
    __m256 const p_ = _mm256_add_ps(p, eps), q_ = _mm256_add_ps(q, eps);
    __m256 const w = refined_reciprocal_f32x8(_mm256_mul_ps(_mm256_add_ps(p_, q_), _mm256_set1_ps(0.5f)));
    __m256 const q_term = _mm256_mul_ps(q_, log2_estimate_f32x8(_mm256_mul_ps(q_, w)));
    __m256 const terms = _mm256_fmadd_ps(p_, log2_estimate_f32x8(_mm256_mul_ps(p_, w)), q_term);
    return _mm256_add_ps(sum, terms);
}

// Full blocks of 8, then one zero-padded block per operand (also when n is a
// multiple of 8: its lanes add only eps * log2 of a ratio close to 1). Lanes
// widened and summed in f64, the sum rounded to f32.
template <__m256 (*accumulate)(__m256, __m256, __m256)>
float sum_f16_terms(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n) noexcept {
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    veknor_size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        sum0 = accumulate(sum0, f16_blocks::load(a + i), f16_blocks::load(b + i));
        sum1 = accumulate(sum1, f16_blocks::load(a + i + 8), f16_blocks::load(b + i + 8));
    }
    if (i + 8 <= n) sum0 = accumulate(sum0, f16_blocks::load(a + i), f16_blocks::load(b + i)), i += 8;
    sum1 = accumulate(sum1, f16_blocks::load_padded(a + i, n - i), f16_blocks::load_padded(b + i, n - i));
    return float(reduce_add_f64x4(_mm256_add_pd(widen_add_f32x8(sum0), widen_add_f32x8(sum1))));
}

}  // namespace
}  // namespace veknor

using namespace veknor;

extern "C" {

// Sum in log2 units times ln 2, in f32. n = 0 gives 0 or a value below 1e-11
// (the padded block of zeros).
void veknor_kl_f16_haswell(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(sum_f16_terms<accumulate_kl>(a, b, n) * ln2);
}

// Correctly rounded f32 square root of the sum times ln 2 / 2, clamped at 0.
void veknor_js_f16_haswell(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(sqrt_f32(clamp_divergence(sum_f16_terms<accumulate_js>(a, b, n) * half_ln2)));
}

}  // extern "C"

VEKNOR_TARGET_END
