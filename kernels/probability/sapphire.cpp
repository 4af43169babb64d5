// Kullback-Leibler divergence and Jensen-Shannon distance in half precision
// (AVX-512 FP16): 32 f16 lanes, the base-2 logarithm estimate evaluated in
// f16 (exponent-extract, mantissa-normalise, degree-5 polynomial with the
// coefficients rounded to f16), the FP16 approximate reciprocal without
// refinement, f16 accumulators reduced by halving in f16, the natural-log
// factor and the square root applied once in f32.
//
// The guard against zero and tiny weights. In f16 the epsilon 1e-7 of the
// f32 kernels is a subnormal whose reciprocal overflows, and so is the
// reciprocal of any divisor below about 1.5e-5. Instead:
//  - a term takes part only where its weight is positive (threshold 0, so
//    subnormal weights count too); zero weights and the zero-filled lanes of
//    the last block leave the accumulators untouched (masked fused adds),
//    which is exact in the limit p log p -> 0;
//  - the reciprocal is taken of the divisor's mantissa in [0.5, 1), never of
//    the divisor itself: it lies in (1, 2], cannot overflow, and the
//    divisor's exponent is subtracted inside the logarithm, exactly;
//  - a zero or negative divisor q of the divergence is raised to 2^-24, the
//    smallest positive half, the f16 counterpart of the f32 epsilon: p
//    against q = 0 gives the finite term p (log2 p + 24).
// So no zero element ever yields an infinite or NaN term, and every other
// finite weight of a distribution keeps its ratio in range.
//
// Beyond distributions. An element whose weights are equal adds exactly 0 in
// both kernels (p log(p / p)), so identical inputs give 0 whatever their
// size. Otherwise half-precision overflow gives infinities, never a finite
// value: where p + q exceeds 65504 the midpoint of the Jensen-Shannon term
// is infinite and so is the distance (its terms are -infinity there, which
// the clamp at 0 would read as "identical"); a Kullback-Leibler term gives
// +infinity where p times the reciprocal of the divisor's mantissa exceeds
// 65504. An infinite q gives -infinity, the limit of p log(p / q) (the
// logarithm of +0, no invalid operation), and an infinite p +infinity; an
// infinite weight in the Jensen-Shannon distance gives NaN, unless the other
// weight is the same infinity. A NaN weight gives NaN.

#include "../kernels.h"
#include "../scalar.h"
#include "../sapphire.h"

VEKNOR_TARGET_BEGIN(sapphire)

using namespace veknor;

namespace {

constexpr float ln2 = 0.6931472f;
constexpr float half_ln2 = 0.34657359f;

// Coefficients of the log2 mantissa polynomial rounded to the nearest f16.
constexpr half log2_c0 = 0x423B, log2_c1 = 0xC2A6, log2_c2 = 0x4133;
constexpr half log2_c3 = 0xBCED, log2_c4 = 0x3517, log2_c5 = 0xA868;

// log2(x) - offset for positive x: (m - 1) P(m) + (e - offset) with e, m the
// exponent and [1, 2) mantissa of x, P by fused steps. e - offset is an exact
// small integer; the last step rounds once.
f16x32 log2_minus(f16x32 x, f16x32 offset) noexcept {
    f16x32 const exponent = sub_f16x32(exponent_f16x32(x), offset);
    f16x32 const m = mantissa_1_2_f16x32(x);
    f16x32 p = broadcast_f16x32(log2_c5);
    p = fmadd_f16x32(p, m, broadcast_f16x32(log2_c4));
    p = fmadd_f16x32(p, m, broadcast_f16x32(log2_c3));
    p = fmadd_f16x32(p, m, broadcast_f16x32(log2_c2));
    p = fmadd_f16x32(p, m, broadcast_f16x32(log2_c1));
    p = fmadd_f16x32(p, m, broadcast_f16x32(log2_c0));
    return fmadd_f16x32(sub_f16x32(m, broadcast_f16x32(half_one)), p, exponent);
}

}  // namespace

extern "C" {

// Per lane, where p > 0 or either weight is a NaN (which then reaches the
// sum), and p != q: with q' = max(q, 2^-24) = m 2^(e + 1),
// m in [0.5, 1): log2(p / q') = log2(p * rcp(m)) - (e + 1), and p times it
// fused into an f16 accumulator. Masked last block; reduction by halving in
// f16; times ln 2 in f32. Differs from serial by the polynomial logarithm
// (accurate over the whole range), f16 arithmetic and the guard above in
// place of the epsilon.
void veknor_kl_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    f16x32 const zero = zero_f16x32(), one = broadcast_f16x32(half_one);
    f16x32 const smallest = broadcast_f16x32(half_smallest);
    f16x32 sum = zero;
    each_block_f16x32(a, b, n, [&](f16x32 p, f16x32 q) {
        f16x32 const divisor = max_f16x32(smallest, q);  // a NaN q stays NaN
        f16x32 const scaled = mul_f16x32(p, reciprocal_estimate_f16x32(mantissa_half_1_f16x32(divisor)));
        f16x32 const log_ratio = log2_minus(scaled, add_f16x32(exponent_f16x32(divisor), one));
        mask32 const counts = (not_at_most_f16x32(p, zero) | ~ordered_f16x32(p, q)) & different_f16x32(p, q);
        sum = fmadd_f16x32(counts, p, log_ratio, sum);
    });
    *result = double(f32_from_half(reduce_add_f16x32(sum)) * ln2);
}

// Per lane, with S = p + q = m 2^(e + 1), m in [0.5, 1), so that the midpoint
// is M = m 2^e: w = rcp(m), log2(p / M) = log2(p w) - e, likewise for q. The
// p term takes part where p > 0, the q term where q > 0, each on its own, so
// disjoint distributions still count, and both only where p != q; a NaN
// weight takes part, so that it reaches the sum (a NaN in the other weight
// makes w a NaN). Two f16 accumulators added lane by lane, reduced by
// halving in f16; times ln 2 / 2, clamped at 0, and the correctly rounded
// square root in f32. Differs from serial as the divergence does.
void veknor_js_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    f16x32 const zero = zero_f16x32();
    f16x32 sum_p = zero, sum_q = zero;
    each_block_f16x32(a, b, n, [&](f16x32 p, f16x32 q) {
        f16x32 const total = add_f16x32(p, q);
        f16x32 const w = reciprocal_estimate_f16x32(mantissa_half_1_f16x32(total));
        f16x32 const exponent = exponent_f16x32(total);
        mask32 const unequal = different_f16x32(p, q);
        sum_p = fmadd_f16x32(not_at_most_f16x32(p, zero) & unequal, p, log2_minus(mul_f16x32(p, w), exponent), sum_p);
        sum_q = fmadd_f16x32(not_at_most_f16x32(q, zero) & unequal, q, log2_minus(mul_f16x32(q, w), exponent), sum_q);
    });
    float const divergence = f32_from_half(reduce_add_f16x32(add_f16x32(sum_p, sum_q))) * half_ln2;
    // -infinity is an overflow (an infinite midpoint): +infinity, not the 0 of the clamp.
    float const infinity = __builtin_inff();
    *result = double(divergence == -infinity ? infinity : sqrt_f32(clamp_divergence(divergence)));
}

}  // extern "C"

VEKNOR_TARGET_END
