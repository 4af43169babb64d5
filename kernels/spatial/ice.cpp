// AVX-512 VNNI cosine, squared Euclidean and Euclidean distances over i8 and u8.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(ice)

namespace veknor {
namespace {

// The bodies below are inlined into their kernels (l2sq and l2 share
// squared_distance): a call would cost short inputs more than the work.

// ab, aa and bb from the offset products of (x, y), (x, x) and (y, y) and the
// byte sums of x and y.
template <bool bytes_are_signed, typename element>
__attribute__((always_inline)) inline double cosine(element const* a, element const* b, std::uint64_t n) noexcept {
    std::int64_t s[5];
    accumulate_exactly<64>(
        n, s,
        [](lane_sums<5>& sum, __m512i x, __m512i y) {
            sum.sum[0] = add_offset_products(sum.sum[0], x, y, bytes_are_signed);
            sum.sum[1] = add_offset_products(sum.sum[1], x, x, bytes_are_signed);
            sum.sum[2] = add_offset_products(sum.sum[2], y, y, bytes_are_signed);
            sum.sum[3] = add_bytes(sum.sum[3], x, bytes_are_signed);
            sum.sum[4] = add_bytes(sum.sum[4], y, bytes_are_signed);
        },
        a, b);
    std::int64_t const ab = exact_products(s[0], s[3], s[4], bytes_are_signed);
    std::int64_t const aa = exact_products(s[1], s[3], s[3], bytes_are_signed);
    std::int64_t const bb = exact_products(s[2], s[4], s[4], bytes_are_signed);
    return double(cosine_distance_f32(float(ab), float(aa), float(bb)));
}

// The results of l2sq (the exact sum) and l2 (its f32 square root).
template <bool root>
inline double finish_squared(std::int64_t sum) noexcept {
    return root ? double(sqrt_f32(float(sum))) : double(sum);
}

// d = |x - y| as an unsigned byte and t = d XOR 128, which reads as the
// signed byte d - 128. VPDPBUSD adds d * t and 128 * t, so that each byte of
// a block adds (d + 128) * (d - 128) = d^2 - 2^14 exactly, four per lane and
// instruction; the zero bytes of a masked block add -2^14 as well. The total
// is put right by 2^14 for each byte of the ceil(n / 64) blocks.
template <bool bytes_are_signed, bool root, typename element>
__attribute__((noinline)) void long_squared_distance(element const* a, element const* b, std::uint64_t n,
                                                     veknor_distance_t* result) noexcept {
    std::int64_t s[1];
    accumulate_exactly<64>(
        n, s,
        [](lane_sums<1>& sum, __m512i x, __m512i y) {
            __m512i const d = absolute_difference(x, y, bytes_are_signed), t = offset_by_128(d);
            sum.sum[0] = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(sum.sum[0], d, t), _mm512_set1_epi8(char(0x80)), t);
        },
        a, b);
    static_assert(exact_chunk % 64 == 0, "the chunks together have as many blocks as the whole input");
    std::int64_t const blocks = std::int64_t((n + 63) / 64);
    *result = finish_squared<root>(s[0] + blocks * 64 * 16384);
}

// Short inputs: d = |x - y| widened to 16 bits by interleaving it with zero
// bytes (a sum does not care in which lane a term sits), squared and added in
// pairs by VPMADDWD and VPDPWSSD, the low and the high halves of a block into
// sums of their own; exact without any correction, at most 2 * 255^2 per lane
// and block. Up to 32 bytes are one 256-bit block, with eight lanes to
// reduce; up to 64 one 512-bit block. The longer walk stays out of line (and
// is jumped to), so that a short call does not pay for its registers.
inline __m256i squares_of_halves(__m256i d) noexcept {
    __m256i const low = _mm256_unpacklo_epi8(d, _mm256_setzero_si256());
    __m256i const high = _mm256_unpackhi_epi8(d, _mm256_setzero_si256());
    return _mm256_dpwssd_epi32(_mm256_madd_epi16(low, low), high, high);
}
inline __m512i squares_of_halves(__m512i d) noexcept {
    __m512i const low = _mm512_unpacklo_epi8(d, _mm512_setzero_si512());
    __m512i const high = _mm512_unpackhi_epi8(d, _mm512_setzero_si512());
    return _mm512_dpwssd_epi32(_mm512_madd_epi16(low, low), high, high);
}

template <bool bytes_are_signed, bool root, typename element>
__attribute__((always_inline)) inline void squared_distance(element const* a, element const* b, std::uint64_t n,
                                                            veknor_distance_t* result) noexcept {
    if (n > short_input) return long_squared_distance<bytes_are_signed, root>(a, b, n, result);
    std::int32_t sum;
    if (n <= 32) {
        __mmask32 const mask = tail_mask_x32(n);
        sum = reduce_add_i32x8(squares_of_halves(absolute_difference(
            _mm256_maskz_loadu_epi8(mask, a), _mm256_maskz_loadu_epi8(mask, b), bytes_are_signed)));
    } else if (n <= 64) {
        sum = reduce_add_i32x16(
            squares_of_halves(absolute_difference(load_first(a, n), load_first(b, n), bytes_are_signed)));
    } else {
        lane_sums<2> const s = accumulate_short<2>(
            n,
            [](lane_sums<2>& sum, __m512i x, __m512i y) {
                __m512i const d = absolute_difference(x, y, bytes_are_signed), zero = _mm512_setzero_si512();
                __m512i const low = _mm512_unpacklo_epi8(d, zero), high = _mm512_unpackhi_epi8(d, zero);
                sum.sum[0] = _mm512_dpwssd_epi32(sum.sum[0], low, low);
                sum.sum[1] = _mm512_dpwssd_epi32(sum.sum[1], high, high);
            },
            a, b);
        sum = reduce_add_i32x16(_mm512_add_epi32(s.sum[0], s.sum[1]));
    }
    *result = finish_squared<root>(sum);
}

}  // namespace
}  // namespace veknor

extern "C" {

// 64 bytes per block into 16 x 32-bit lanes per sum; masked last block.
// cos: VPDPBUSD adds four exact byte products per lane, one operand offset by
// 128 and the offset taken back exactly from byte sums; l2sq, l2: d = |a - b|
// in bytes, squared by VPDPBUSD as (d + 128) * (d - 128) and put right by
// 2^14 per byte of every block at the end; up to 256 bytes (short_input),
// d widened to 16 bits and squared by VPDPWSSD, with nothing to put right.
// The 32-bit sums are reduced and added to 64-bit totals often enough to be
// exact at every length (a plain 32-bit total is exact up to n = 33025, for
// i8 cosine 131071); short l2sq and l2 reduce once in 32 bits. l2sq writes
// the exact sum, as serial; l2 the f32 square root of the sum rounded to f32;
// cosine takes the sums rounded to f32, VRSQRTPS plus one Newton-Raphson step
// in f32 (serial: estimate).
void veknor_cos_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine<true>(a, b, n);
}
void veknor_l2sq_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor::squared_distance<true, false>(a, b, n, result);
}
void veknor_l2_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor::squared_distance<true, true>(a, b, n, result);
}
void veknor_cos_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine<false>(a, b, n);
}
void veknor_l2sq_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor::squared_distance<false, false>(a, b, n, result);
}
void veknor_l2_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor::squared_distance<false, true>(a, b, n, result);
}

}  // extern "C"

VEKNOR_TARGET_END
