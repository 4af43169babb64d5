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

// Two chains of full blocks, then one zero-padded block per operand through
// the second (also when n is a multiple of 8: its lanes add only
// eps * log2 of a ratio close to 1). Lanes widened and summed in f64, the sum
// rounded to f32.
template <__m256 (*accumulate)(__m256, __m256, __m256)>
float sum_f16_terms(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n) noexcept {
    __m256 sums[2] = {};
    auto const step = [](auto& sum, auto p, auto q) noexcept { sum = accumulate(sum, p, q); };
    veknor_size_t const i = accumulate_chains<f16_blocks, 2>(n, sums, step, a, b);
    sums[1] = accumulate(sums[1], f16_blocks::load_padded(a + i, n - i), f16_blocks::load_padded(b + i, n - i));
    return float(reduce_add_f64x4(_mm256_add_pd(widen_add_f32x8(sums[0]), widen_add_f32x8(sums[1]))));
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
