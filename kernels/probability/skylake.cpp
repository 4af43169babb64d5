// AVX-512 Kullback-Leibler divergence and Jensen-Shannon distance over f32.

#include "../kernels.h"
#include "../scalar.h"
#include "../skylake.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(skylake)

namespace veknor {
namespace {

constexpr float epsilon = 1e-7f;  // bits 0x33D6BF95
constexpr float ln2 = 0.6931472f;
constexpr float half_ln2 = 0.34657359f;

struct js_sums {
    __m512 p, q;
};
inline js_sums add_lanes(js_sums const& x, js_sums const& y) noexcept {
    return {_mm512_add_ps(x.p, y.p), _mm512_add_ps(x.q, y.q)};
}

}  // namespace
}  // namespace veknor

extern "C" {

// f32 x16 lanes. p' = p + eps and q' = q + eps; ratio = p' * (14-bit
// reciprocal of q' refined by one Newton-Raphson step); p' * log2 estimate of
// the ratio accumulated by a fused step. Masked last block, whose zero lanes
// add eps * log2(~1); reduction by halving in f32, then one multiplication by
// ln 2. Differs from serial: polynomial log2 accurate everywhere (serial: a
// series accurate near 1 only), eps kept in the weight, f32 ratio.
void veknor_kl_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    float const sum = reduce_add_f32x16(accumulate_blocks<16, __m512>(
        n, load_full, load_part,
        [](__m512& sum, __m512 p, __m512 q) {
            __m512 const eps = _mm512_set1_ps(epsilon);
            p = _mm512_add_ps(p, eps), q = _mm512_add_ps(q, eps);
            __m512 const r = _mm512_rcp14_ps(q);
            __m512 const reciprocal = _mm512_fnmadd_ps(r, _mm512_mul_ps(r, q), _mm512_add_ps(r, r));
            sum = _mm512_fmadd_ps(p, log2_estimate_f32x16(_mm512_mul_ps(p, reciprocal)), sum);
        },
        a, b));
    *result = double(sum * ln2);
}

// f32 x16 lanes. M = (p + q) / 2 and its unrefined 14-bit reciprocal w;
// p * log2(p * w) and q * log2(q * w) go by fused steps into two accumulators,
// each term only where its own weight is at least eps or a NaN (so that a
// NaN reaches the sum; the zero lanes of the masked last block are skipped).
// Reduction by halving in f32; s = sum * ln 2 / 2, clamped at 0; f32 square
// root.
// Testing each term on its own keeps disjoint supports apart: P = (1, 0),
// Q = (0, 1) gives sqrt(ln 2), not 0.
void veknor_js_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    js_sums const sum = accumulate_blocks<16, js_sums>(
        n, load_full, load_part,
        [](js_sums& sum, __m512 p, __m512 q) {
            __m512 const eps = _mm512_set1_ps(epsilon);
            __m512 const w = _mm512_rcp14_ps(_mm512_mul_ps(_mm512_add_ps(p, q), _mm512_set1_ps(0.5f)));
            __mmask16 const p_counts = _mm512_cmp_ps_mask(p, eps, _CMP_NLT_UQ);
            __mmask16 const q_counts = _mm512_cmp_ps_mask(q, eps, _CMP_NLT_UQ);
            sum.p = _mm512_mask3_fmadd_ps(p, log2_estimate_f32x16(_mm512_mul_ps(p, w)), sum.p, p_counts);
            sum.q = _mm512_mask3_fmadd_ps(q, log2_estimate_f32x16(_mm512_mul_ps(q, w)), sum.q, q_counts);
        },
        a, b);
    *result = double(sqrt_f32(clamp_divergence(reduce_add_f32x16(_mm512_add_ps(sum.p, sum.q)) * half_ln2)));
}

}  // extern "C"

VEKNOR_TARGET_END
