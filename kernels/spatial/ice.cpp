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

// d = |x - y| as an unsigned byte and t = d XOR 128, which reads as the
// signed byte d - 128. VPDPBUSD adds d * t and 128 * t, so that each byte of
// a block adds (d + 128) * (d - 128) = d^2 - 2^14 exactly, four per lane and
// instruction; the zero bytes of a masked block add -2^14 as well. The total
// is put right by 2^14 for each byte of the ceil(n / 64) blocks.
template <bool bytes_are_signed, typename element>
__attribute__((always_inline)) inline std::int64_t squared_distance(element const* a, element const* b,
                                                                    std::uint64_t n) noexcept {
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
    return s[0] + blocks * 64 * 16384;
}

}  // namespace
}  // namespace veknor

extern "C" {

// 64 bytes per block into 16 x 32-bit lanes per sum; masked last block.
// cos: VPDPBUSD adds four exact byte products per lane, one operand offset by
// 128 and the offset taken back exactly from byte sums; l2sq, l2: d = |a - b|
// in bytes, squared by VPDPBUSD as (d + 128) * (d - 128) and put right by
// 2^14 per byte of every block at the end. The 32-bit sums are reduced and
// added to 64-bit totals often enough to be exact at every length (a plain
// 32-bit total is exact up to n = 33025, for i8 cosine 131071). l2sq writes
// the exact sum, as serial; l2 the f32 square root of the sum rounded to f32;
// cosine takes the sums rounded to f32, VRSQRTPS plus one Newton-Raphson step
// in f32 (serial: estimate).
void veknor_cos_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine<true>(a, b, n);
}
void veknor_l2sq_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::squared_distance<true>(a, b, n));
}
void veknor_l2_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::sqrt_f32(float(veknor::squared_distance<true>(a, b, n))));
}
void veknor_cos_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine<false>(a, b, n);
}
void veknor_l2sq_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::squared_distance<false>(a, b, n));
}
void veknor_l2_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::sqrt_f32(float(veknor::squared_distance<false>(a, b, n))));
}

}  // extern "C"

VEKNOR_TARGET_END
