// AVX-512 VNNI inner products over i8 and u8.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(ice)

namespace veknor {
namespace {

template <bool bytes_are_signed, typename element>
__attribute__((noinline)) void long_dot_bytes(element const* a, element const* b, std::uint64_t n,
                                              veknor_distance_t* result) noexcept {
    std::int64_t total[2];  // offset products, byte sum of the operand that takes the offset back
    accumulate_exactly<64>(
        n, total,
        [](lane_sums<2>& s, __m512i x, __m512i y) {
            s.sum[0] = add_offset_products(s.sum[0], x, y, bytes_are_signed);
            s.sum[1] = add_bytes(s.sum[1], bytes_are_signed ? y : x, bytes_are_signed);
        },
        a, b);
    *result = double(exact_products(total[0], total[1], total[1], bytes_are_signed));
}

// Short inputs: the offset products P, and in a second sum Q what the offset
// adds to them, by VPDPBUSD as well: 128 * y for i8 (the unsigned byte 0x80
// times y), -128 * x for u8 (x times the signed byte 0x80). P - Q is x . y
// exactly in every lane, so one reduction in 32-bit integers gives the
// result. Up to 32 bytes are one 256-bit block, with eight lanes to reduce.
// The longer walk stays out of line (and is jumped to).
inline __m256i products_of_block(__m256i x, __m256i y, bool bytes_are_signed) noexcept {
    __m256i const offset = _mm256_set1_epi8(char(0x80)), zero = _mm256_setzero_si256();
    return bytes_are_signed ? _mm256_sub_epi32(_mm256_dpbusd_epi32(zero, _mm256_xor_si256(x, offset), y),
                                               _mm256_dpbusd_epi32(zero, offset, y))
                            : _mm256_sub_epi32(_mm256_dpbusd_epi32(zero, x, _mm256_xor_si256(y, offset)),
                                               _mm256_dpbusd_epi32(zero, x, offset));
}
inline void add_offset_terms(lane_sums<2>& s, __m512i x, __m512i y, bool bytes_are_signed) noexcept {
    __m512i const offset = _mm512_set1_epi8(char(0x80));
    s.sum[0] = add_offset_products(s.sum[0], x, y, bytes_are_signed);
    s.sum[1] = bytes_are_signed ? _mm512_dpbusd_epi32(s.sum[1], offset, y) : _mm512_dpbusd_epi32(s.sum[1], x, offset);
}

template <bool bytes_are_signed, typename element>
__attribute__((always_inline)) inline void dot_bytes(element const* a, element const* b, std::uint64_t n,
                                                     veknor_distance_t* result) noexcept {
    if (n > short_input) return long_dot_bytes<bytes_are_signed>(a, b, n, result);
    std::int32_t sum;
    if (n <= 32) {
        __mmask32 const mask = tail_mask_x32(n);
        sum = reduce_add_i32x8(
            products_of_block(_mm256_maskz_loadu_epi8(mask, a), _mm256_maskz_loadu_epi8(mask, b), bytes_are_signed));
    } else {
        lane_sums<2> const s = accumulate_short<2>(
            n, [](lane_sums<2>& s, __m512i x, __m512i y) { add_offset_terms(s, x, y, bytes_are_signed); }, a, b);
        sum = reduce_add_i32x16(_mm512_sub_epi32(s.sum[0], s.sum[1]));
    }
    *result = double(sum);
}

}  // namespace
}  // namespace veknor

extern "C" {

// 64 bytes per block; VPDPBUSD adds four exact products into each of 16 x
// 32-bit lanes, one operand offset by 128 and the offset taken back from the
// byte sum of the other; masked last block. The 32-bit sums are reduced and
// added to 64-bit totals often enough to stay exact at every length (a plain
// 32-bit total is exact up to n = 131071 for i8 and 33025 for u8); up to 256
// bytes the offset is taken back lane by lane and the lanes reduced once in
// 32 bits. Same value as serial.
void veknor_dot_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor::dot_bytes<true>(a, b, n, result);
}
void veknor_dot_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    veknor::dot_bytes<false>(a, b, n, result);
}

}  // extern "C"

VEKNOR_TARGET_END
