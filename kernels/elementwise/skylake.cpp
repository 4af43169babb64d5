// AVX-512 scaled multiply-add and weighted sum over f64, f32 and bf16.

#include "../kernels.h"
#include "../skylake.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(skylake)

namespace veknor {
namespace {

// bf16 blocks of 16 elements, computed in f32: widened exactly (the bits in
// the upper half), narrowed as f32_to_bf16 does (add 0x8000, keep the upper
// half: to nearest, ties away from zero), through 16-bit masked moves.
inline __m512 widen_bf16(__m256i bits) noexcept {
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16));
}
inline __m256i narrow_to_bf16(__m512 x) noexcept {
    __m512i const rounded = _mm512_add_epi32(_mm512_castps_si512(x), _mm512_set1_epi32(0x8000));
    return _mm512_cvtepi32_epi16(_mm512_srli_epi32(rounded, 16));
}
inline __m512 load_block(veknor_bf16_t const* p) noexcept {
    return widen_bf16(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p)));
}
inline __m512 load_first(veknor_bf16_t const* p, std::uint64_t r) noexcept {
    return widen_bf16(_mm256_maskz_loadu_epi16(tail_mask_x16(r), p));
}
inline void store_block(veknor_bf16_t* p, __m512 x) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), narrow_to_bf16(x));
}
inline void store_first(veknor_bf16_t* p, std::uint64_t r, __m512 x) noexcept {
    _mm256_mask_storeu_epi16(p, tail_mask_x16(r), narrow_to_bf16(x));
}

// The element-wise operations store as they read: their loads gain from
// being read in halves as soon as the operands leave the L2, beyond 512 KiB
// each. bf16 blocks are read by 256-bit loads already.
constexpr std::uint64_t storing_streaming_bytes = std::uint64_t(512) << 10;
inline __m512 load_block_halves(veknor_bf16_t const* p) noexcept { return load_block(p); }

// result = op(inputs) block by block: full blocks first (read in halves if
// the inputs stream from memory), then one masked block of the remaining n
// mod `block` elements. Each block is read whole before it is stored, so the
// result may be one of the inputs.
template <std::uint64_t block, typename element, typename op_type, typename... input>
void transform_blocks(std::uint64_t n, op_type op, element* result, input const*... inputs) noexcept {
    std::uint64_t i = 0;
    if (streams_from_memory<element>(n, storing_streaming_bytes))
        for (; i + block <= n; i += block) store_block(result + i, op(load_block_halves(inputs + i)...));
    else
        for (; i + block <= n; i += block) store_block(result + i, op(load_block(inputs + i)...));
    if (i < n) store_first(result + i, n - i, op(load_first(inputs + i, n - i)...));
}

// p = a * b and q = p * alpha rounded to the working precision, then
// c * beta + q fused.
template <std::uint64_t block, typename element, typename scalar>
void scaled_multiply_add(element const* a, element const* b, element const* c, std::uint64_t n, scalar alpha,
                         scalar beta, element* result) noexcept {
    auto const alpha_lanes = splat(alpha), beta_lanes = splat(beta);
    transform_blocks<block>(
        n, [=](auto x, auto y, auto z) { return fmadd(z, beta_lanes, mul(mul(x, y), alpha_lanes)); }, result, a, b, c);
}

// The branch is chosen on the f64 weights; the arithmetic uses them in the
// working precision. Sum: a + b. Scale: alpha * a (beta = 0) or beta * b
// (alpha = 0), the other vector unread. General: alpha * a rounded, then
// b * beta added by one fused step.
template <std::uint64_t block, typename element, typename scalar>
void weighted_sum(element const* a, element const* b, std::uint64_t n, double alpha, double beta,
                  element* result) noexcept {
    auto const alpha_lanes = splat(scalar(alpha)), beta_lanes = splat(scalar(beta));
    if (alpha == 1 && beta == 1)
        transform_blocks<block>(
            n, [](auto x, auto y) { return add(x, y); }, result, a, b);
    else if (beta == 0)
        transform_blocks<block>(
            n, [=](auto x) { return mul(alpha_lanes, x); }, result, a);
    else if (alpha == 0)
        transform_blocks<block>(
            n, [=](auto y) { return mul(beta_lanes, y); }, result, b);
    else
        transform_blocks<block>(
            n, [=](auto x, auto y) { return fmadd(y, beta_lanes, mul(alpha_lanes, x)); }, result, a, b);
}

}  // namespace
}  // namespace veknor

extern "C" {

// f64 x8 lanes, f64 weights; masked last block, same arithmetic as the full
// blocks. Differs from serial only by fusing the beta term with the sum.
void veknor_fma_f64_skylake(veknor_f64_t const* a, veknor_f64_t const* b, veknor_f64_t const* c, veknor_size_t n,
                            veknor_f64_t alpha, veknor_f64_t beta, veknor_f64_t* result) {
    veknor::scaled_multiply_add<8>(a, b, c, n, alpha, beta, result);
}
void veknor_wsum_f64_skylake(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_f64_t alpha,
                             veknor_f64_t beta, veknor_f64_t* result) {
    veknor::weighted_sum<8, veknor_f64_t, double>(a, b, n, alpha, beta, result);
}

// f32 x16 lanes, weights rounded once to f32, all arithmetic in f32 with the
// beta term fused; masked last block. Differs from serial, which applies the
// f64 weights in f64 and rounds each term to f32.
void veknor_fma_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_f32_t const* c, veknor_size_t n,
                            veknor_f64_t alpha, veknor_f64_t beta, veknor_f32_t* result) {
    veknor::scaled_multiply_add<16>(a, b, c, n, float(alpha), float(beta), result);
}
void veknor_wsum_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_f64_t alpha,
                             veknor_f64_t beta, veknor_f32_t* result) {
    veknor::weighted_sum<16, veknor_f32_t, float>(a, b, n, alpha, beta, result);
}

// bf16: as f32 on the exactly widened values, each result rounded to bf16 as
// f32_to_bf16 does, in full and masked blocks alike.
void veknor_fma_bf16_skylake(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c, veknor_size_t n,
                             veknor_f64_t alpha, veknor_f64_t beta, veknor_bf16_t* result) {
    veknor::scaled_multiply_add<16>(a, b, c, n, float(alpha), float(beta), result);
}
void veknor_wsum_bf16_skylake(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_f64_t alpha,
                              veknor_f64_t beta, veknor_bf16_t* result) {
    veknor::weighted_sum<16, veknor_bf16_t, float>(a, b, n, alpha, beta, result);
}

}  // extern "C"

VEKNOR_TARGET_END
