// Inner products for AVX2 with FMA and F16C: 8 f32 lanes accumulated by fused
// multiply-add and summed in f64; bytes widened to 16 bits and multiplied in
// pairs into 32-bit lanes. Unaligned loads; nothing past element n - 1 is read.

#include <immintrin.h>

#include <cstdint>

#include "../kernels.h"
#include "../scalar.h"
#include "../haswell.h"

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

// Four chains hide the latency of the fused multiply-add; the blocks of 8
// they take are the same as with one.
auto const fused_product = [](auto& sum, auto x, auto y) noexcept { sum = _mm256_fmadd_ps(x, y, sum); };

// Every chain widened to f64 and summed in f64.
inline double reduce_dot_chains(__m256 const (&sums)[4]) noexcept {
    __m256d const sum = _mm256_add_pd(_mm256_add_pd(widen_add_f32x8(sums[0]), widen_add_f32x8(sums[1])),
                                      _mm256_add_pd(widen_add_f32x8(sums[2]), widen_add_f32x8(sums[3])));
    return reduce_add_f64x4(sum);
}

// Half and bfloat16 remainders: one zero-padded block per operand, through
// the second chain like a full block.
template <typename blocks>
double dot_with_padded_block(typename blocks::element const* a, typename blocks::element const* b,
                             veknor_size_t n) noexcept {
    __m256 sums[4] = {};
    veknor_size_t const i = accumulate_chains<blocks, 4>(n, sums, fused_product, a, b);
    sums[1] = _mm256_fmadd_ps(blocks::load_padded(a + i, n - i), blocks::load_padded(b + i, n - i), sums[1]);
    return reduce_dot_chains(sums);
}

// ---- bytes ------------------------------------------------------------------

// a[i] * b[i] of 16 bytes per step, widened to 16 bits.
template <typename byte, __m256i (*widen)(void const*)>
struct byte_products {
    static constexpr int count = 1;
    using element = byte;
    static void block(element const* a, element const* b, __m256i* lanes) noexcept {
        lanes[0] = add_pair_products(lanes[0], widen(a), widen(b));
    }
    static void block_x32(element const* a, element const* b, __m256i* low, __m256i* high) noexcept {
        block(a, b, low), block(a + 16, b + 16, high);
    }
    static void single(element a, element b, std::int32_t* sums) noexcept { sums[0] += std::int32_t(a) * b; }
};

// ---- complex ----------------------------------------------------------------

// Swaps the real and imaginary part of every value: (r, i) -> (i, r).
inline __m256 swap_parts(__m256 x) noexcept { return _mm256_permute_ps(x, 0xB1); }

struct complex_sum {
    double real, imag;
};

// The complex kernels over 4 values (8 scalars) per block, two chains: P
// collects (ar*br, ai*bi), Q collects (ar*bi, ai*br), both fused. For dot the
// odd lanes of P are negated, for vdot those of Q. Returns the sums in f64 and
// the number of complex values walked.
struct complex_lanes {
    __m256 p, q;
};

template <bool conjugate_a, typename blocks>
complex_sum complex_dot_blocks(typename blocks::element const* a, typename blocks::element const* b, veknor_size_t n,
                               veknor_size_t& done) noexcept {
    complex_lanes sums[2] = {};
    done = accumulate_chains<blocks, 2>(
               2 * n, sums,
               [](auto& sum, auto x, auto y) noexcept {
                   sum.p = _mm256_fmadd_ps(x, y, sum.p);
                   sum.q = _mm256_fmadd_ps(x, swap_parts(y), sum.q);
               },
               a, b) /
           2;
    __m256d p = _mm256_add_pd(widen_add_f32x8(sums[0].p), widen_add_f32x8(sums[1].p));
    __m256d q = _mm256_add_pd(widen_add_f32x8(sums[0].q), widen_add_f32x8(sums[1].q));
    // Lane pairs of widen_add_f32x8 keep their parity: f32 lanes k and k + 4
    // land in f64 lane k, so odd f64 lanes hold the odd f32 lanes.
    __m256d const odd = _mm256_castsi256_pd(_mm256_setr_epi64x(0, INT64_MIN, 0, INT64_MIN));
    if (conjugate_a)
        q = _mm256_xor_pd(q, odd);
    else
        p = _mm256_xor_pd(p, odd);
    return {reduce_add_f64x4(p), reduce_add_f64x4(q)};
}

// f32c remainder: each term in f32 with its first product fused, widened and
// added in f64.
template <bool conjugate_a>
void complex_dot_f32c(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor_size_t i = 0;
    complex_sum sum = complex_dot_blocks<conjugate_a, f32_blocks>(reinterpret_cast<float const*>(a),
                                                                  reinterpret_cast<float const*>(b), n, i);
    for (; i < n; ++i) {
        float const ar = a[i].real, ai = a[i].imag, br = b[i].real, bi = b[i].imag;
        float const sign = conjugate_a ? 1.0f : -1.0f;
        sum.real += fused_f32(ar, br, sign * (ai * bi));
        sum.imag += fused_f32(ar, bi, -sign * (ai * br));
    }
    result[0] = sum.real, result[1] = sum.imag;
}

// f16c remainder: the scalars through f16_to_f32 (exponent 31 an ordinary
// binade), terms in f32 with the first product fused, summed in f32 and then
// added to the f64 totals.
template <bool conjugate_a>
void complex_dot_f16c(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor_size_t i = 0;
    complex_sum const sum = complex_dot_blocks<conjugate_a, f16_blocks>(reinterpret_cast<veknor_f16_t const*>(a),
                                                                        reinterpret_cast<veknor_f16_t const*>(b), n, i);
    float real = 0.0f, imag = 0.0f;
    for (; i < n; ++i) {
        float const ar = f16_to_f32(a[i].real), ai = f16_to_f32(a[i].imag);
        float const br = f16_to_f32(b[i].real), bi = f16_to_f32(b[i].imag);
        float const sign = conjugate_a ? 1.0f : -1.0f;
        real += fused_f32(ar, br, sign * (ai * bi));
        imag += fused_f32(ar, bi, -sign * (ai * br));
    }
    result[0] = sum.real + double(real), result[1] = sum.imag + double(imag);
}

}  // namespace
}  // namespace veknor

using namespace veknor;

extern "C" {

// f32 x8 lanes fused, summed in f64; remainder: products rounded to f32 (not
// fused), widened and added in f64. More accurate than serial (f64 final sum).
void veknor_dot_f32_haswell(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    __m256 sums[4] = {};
    veknor_size_t const i = accumulate_chains<f32_blocks, 4>(n, sums, fused_product, a, b);
    __m256 const products = _mm256_mul_ps(f32_blocks::load_padded(a + i, n - i), f32_blocks::load_padded(b + i, n - i));
    *result = reduce_dot_chains(sums) + reduce_add_f32x8_as_f64(products);
}

// f32 x8 lanes fused after the F16C conversion (binary16 infinities stay
// infinite, unlike serial); one zero-padded last block; summed in f64.
void veknor_dot_f16_haswell(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = dot_with_padded_block<f16_blocks>(a, b, n);
}

// f32 x8 lanes fused, exact bfloat16 widening; one zero-padded last block;
// summed in f64.
void veknor_dot_bf16_haswell(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n,
                             veknor_distance_t* result) {
    *result = dot_with_padded_block<bf16_blocks>(a, b, n);
}

// Exact integer sums: 16-bit pair products into 32-bit lanes, folded into
// 64-bit totals before they can overflow. Equal to serial for every n.
void veknor_dot_i8_haswell(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(sum_integer_terms<byte_products<veknor_i8_t, load_i8x16_as_i16>>(a, b, n).value[0]);
}
void veknor_dot_u8_haswell(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(sum_integer_terms<byte_products<veknor_u8_t, load_u8x16_as_i16>>(a, b, n).value[0]);
}

// Complex: two f32 x8 accumulators (a*b and a*swapped b) fused, summed in f64;
// the last n mod 4 values term by term. f16c converts its blocks with F16C and
// its remainder with f16_to_f32.
void veknor_dot_f32c_haswell(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_size_t n,
                             veknor_distance_t* result) {
    complex_dot_f32c<false>(a, b, n, result);
}
void veknor_vdot_f32c_haswell(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_size_t n,
                              veknor_distance_t* result) {
    complex_dot_f32c<true>(a, b, n, result);
}
void veknor_dot_f16c_haswell(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n,
                             veknor_distance_t* result) {
    complex_dot_f16c<false>(a, b, n, result);
}
void veknor_vdot_f16c_haswell(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n,
                              veknor_distance_t* result) {
    complex_dot_f16c<true>(a, b, n, result);
}

}  // extern "C"

VEKNOR_TARGET_END
