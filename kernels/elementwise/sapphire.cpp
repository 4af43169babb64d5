// Scaled multiply-add and weighted sum in half precision (AVX-512 FP16), for
// f16, i8 and u8 vectors. The weights are rounded once from f64 to f16
// (alpha16, beta16); every product and sum is rounded to f16, so any
// intermediate beyond 65504 becomes an infinity. The alpha term is rounded on
// its own and the beta term fused with the addition:
//   fma:  q = (a * b) * alpha16, result = c * beta16 + q (fused)
//   wsum: q = alpha16 * a,       result = b * beta16 + q (fused)
// Blocks of 32 f16 or 64 byte elements, the last one under a mask that
// neither reads nor writes past element n - 1; a block is read completely
// before it is stored, so the result may be an input. Differs from serial by
// half-precision weights and arithmetic, IEEE f16 inputs and results
// (infinities stay infinities), and bytes rounded to nearest even after
// saturation (serial rounds ties away from zero).

#include "../kernels.h"
#include "../sapphire.h"

VEKNOR_TARGET_BEGIN(sapphire)

using namespace veknor;

namespace {

struct weights16 {
    f16x32 alpha, beta;
};

weights16 weights_of(double alpha, double beta) noexcept {
    return {broadcast_f16x32(half_from_f64(alpha)), broadcast_f16x32(half_from_f64(beta))};
}

f16x32 scaled_multiply_add(weights16 w, f16x32 a, f16x32 b, f16x32 c) noexcept {
    return fmadd_f16x32(c, w.beta, mul_f16x32(mul_f16x32(a, b), w.alpha));
}

// How the weighted sum treats the whole call, from the f64 weights: the sum
// branch (alpha = beta = 1), the scale branches (beta = 0: b never read;
// else alpha = 0: a never read; -0 counts as 0), or the general branch.
enum class wsum_branch { sum, scale_a, scale_b, general };

wsum_branch branch_of(double alpha, double beta) noexcept {
    if (alpha == 1 && beta == 1) return wsum_branch::sum;
    if (beta == 0) return wsum_branch::scale_a;
    if (alpha == 0) return wsum_branch::scale_b;
    return wsum_branch::general;
}

// One weighted-sum value in half precision; the unread operand of a scale
// branch is a zero vector here and never enters the arithmetic.
f16x32 weighted_sum(wsum_branch branch, weights16 w, f16x32 a, f16x32 b) noexcept {
    switch (branch) {
        case wsum_branch::sum:
            return add_f16x32(a, b);
        case wsum_branch::scale_a:
            return mul_f16x32(w.alpha, a);
        case wsum_branch::scale_b:
            return mul_f16x32(w.beta, b);
        case wsum_branch::general:
            break;
    }
    return fmadd_f16x32(b, w.beta, mul_f16x32(w.alpha, a));
}

// Calls store_block(i, mask) for every block of `width` elements: full blocks
// with an all-ones mask, then the last n mod width elements.
template <typename mask_type, typename block_function>
void each_output_block(std::size_t n, std::size_t width, mask_type (*tail_mask)(std::size_t),
                       block_function&& store_block) noexcept {
    std::size_t i = 0;
    for (; i + width <= n; i += width) store_block(i, mask_type(~mask_type(0)));
    if (i < n) store_block(i, tail_mask(n - i));
}

// An operand is read only where the call uses it; a null operand reads as
// zeros and never enters the arithmetic.
f16x32 load_if_used(mask32 m, veknor_f16_t const* p) noexcept { return p ? load_f16x32(m, p) : zero_f16x32(); }

// Bytes enter as exact halves and leave rounded to nearest even, saturated
// to the byte range first (infinities included).
template <bool signed_bytes>
f16x32 lower_half_of(bytes64 v) noexcept {
    return signed_bytes ? lower_i8_as_f16x32(v) : lower_u8_as_f16x32(v);
}
template <bool signed_bytes>
f16x32 upper_half_of(bytes64 v) noexcept {
    return signed_bytes ? upper_i8_as_f16x32(v) : upper_u8_as_f16x32(v);
}
template <bool signed_bytes>
f16x32 saturate(f16x32 x) noexcept {
    half const lowest = signed_bytes ? 0xD800 : 0x0000;   // -128 or 0
    half const highest = signed_bytes ? 0x57F0 : 0x5BF8;  // 127 or 255
    return min_f16x32(max_f16x32(x, broadcast_f16x32(lowest)), broadcast_f16x32(highest));
}

// 64 bytes of each used operand per block, computed as two halves of 32 lanes.
template <bool signed_bytes, typename compute>
void bytes_elementwise(void const* const (&operands)[3], std::size_t n, void* result, compute&& value) noexcept {
    each_output_block(n, 64, tail_mask64, [&](std::size_t i, mask64 m) {
        f16x32 lower[3], upper[3];
        for (std::size_t k = 0; k < 3; ++k) {
            lower[k] = upper[k] = zero_f16x32();
            if (!operands[k]) continue;
            bytes64 const bytes = load_bytes64(m, static_cast<std::uint8_t const*>(operands[k]) + i);
            lower[k] = lower_half_of<signed_bytes>(bytes), upper[k] = upper_half_of<signed_bytes>(bytes);
        }
        bytes64 const out =
            bytes_from_f16x32(saturate<signed_bytes>(value(lower)), saturate<signed_bytes>(value(upper)));
        store_bytes64(static_cast<std::uint8_t*>(result) + i, m, out);
    });
}

template <bool signed_bytes, typename byte>
void fma_bytes(byte const* a, byte const* b, byte const* c, std::size_t n, double alpha, double beta,
               byte* result) noexcept {
    weights16 const w = weights_of(alpha, beta);
    void const* const operands[3] = {a, b, c};
    bytes_elementwise<signed_bytes>(operands, n, result,
                                    [&](f16x32 const* x) { return scaled_multiply_add(w, x[0], x[1], x[2]); });
}

template <bool signed_bytes, typename byte>
void wsum_bytes(byte const* a, byte const* b, std::size_t n, double alpha, double beta, byte* result) noexcept {
    wsum_branch const branch = branch_of(alpha, beta);
    if (branch == wsum_branch::sum) {
        // Exact integer sums, saturated, 64 bytes at a time.
        each_output_block(n, 64, tail_mask64, [&](std::size_t i, mask64 m) {
            bytes64 const x = load_bytes64(m, a + i), y = load_bytes64(m, b + i);
            store_bytes64(result + i, m, signed_bytes ? add_saturate_i8x64(x, y) : add_saturate_u8x64(x, y));
        });
        return;
    }
    weights16 const w = weights_of(alpha, beta);
    void const* const operands[3] = {branch == wsum_branch::scale_b ? nullptr : a,
                                     branch == wsum_branch::scale_a ? nullptr : b, nullptr};
    bytes_elementwise<signed_bytes>(operands, n, result,
                                    [&](f16x32 const* x) { return weighted_sum(branch, w, x[0], x[1]); });
}

}  // namespace

extern "C" {

void veknor_fma_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c, veknor_size_t n,
                             veknor_f64_t alpha, veknor_f64_t beta, veknor_f16_t* result) {
    weights16 const w = weights_of(alpha, beta);
    each_output_block(n, 32, tail_mask32, [&](std::size_t i, mask32 m) {
        f16x32 const x = load_f16x32(m, a + i), y = load_f16x32(m, b + i), z = load_f16x32(m, c + i);
        store_f16x32(result + i, m, scaled_multiply_add(w, x, y, z));
    });
}

void veknor_wsum_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_f64_t alpha,
                              veknor_f64_t beta, veknor_f16_t* result) {
    wsum_branch const branch = branch_of(alpha, beta);
    weights16 const w = weights_of(alpha, beta);
    each_output_block(n, 32, tail_mask32, [&](std::size_t i, mask32 m) {
        f16x32 const x = load_if_used(m, branch == wsum_branch::scale_b ? nullptr : a + i);
        f16x32 const y = load_if_used(m, branch == wsum_branch::scale_a ? nullptr : b + i);
        store_f16x32(result + i, m, weighted_sum(branch, w, x, y));
    });
}

void veknor_fma_i8_sapphire(veknor_i8_t const* a, veknor_i8_t const* b, veknor_i8_t const* c, veknor_size_t n,
                            veknor_f64_t alpha, veknor_f64_t beta, veknor_i8_t* result) {
    fma_bytes<true>(a, b, c, n, alpha, beta, result);
}
void veknor_fma_u8_sapphire(veknor_u8_t const* a, veknor_u8_t const* b, veknor_u8_t const* c, veknor_size_t n,
                            veknor_f64_t alpha, veknor_f64_t beta, veknor_u8_t* result) {
    fma_bytes<false>(a, b, c, n, alpha, beta, result);
}
void veknor_wsum_i8_sapphire(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_f64_t alpha,
                             veknor_f64_t beta, veknor_i8_t* result) {
    wsum_bytes<true>(a, b, n, alpha, beta, result);
}
void veknor_wsum_u8_sapphire(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_f64_t alpha,
                             veknor_f64_t beta, veknor_u8_t* result) {
    wsum_bytes<false>(a, b, n, alpha, beta, result);
}

}  // extern "C"

VEKNOR_TARGET_END
