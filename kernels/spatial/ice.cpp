// AVX-512 VNNI cosine, squared Euclidean and Euclidean distances over i8 and u8.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target( \
    "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512vnni,avx512ifma,avx512vbmi2,avx512bitalg,avx512vpopcntdq")

namespace veknor {
namespace {

// Sums ab, aa, bb of sign-extended i8: 32 per block, VPDPWSSD per sum.
double cosine_i8(veknor_i8_t const* a, veknor_i8_t const* b, std::uint64_t n) noexcept {
    std::int64_t s[3];
    accumulate_exactly<32>(
        n, s,
        [](lane_sums<3>& sum, __m512i x, __m512i y) {
            sum.sum[0] = _mm512_dpwssd_epi32(sum.sum[0], x, y);
            sum.sum[1] = _mm512_dpwssd_epi32(sum.sum[1], x, x);
            sum.sum[2] = _mm512_dpwssd_epi32(sum.sum[2], y, y);
        },
        a, b);
    return double(cosine_distance_f32(float(s[0]), float(s[1]), float(s[2])));
}

// Differences of sign-extended i8 in 16 bits (exact, -255 ... 255), squared
// and added by VPDPWSSD.
std::int64_t squared_distance_i8(veknor_i8_t const* a, veknor_i8_t const* b, std::uint64_t n) noexcept {
    std::int64_t s[1];
    accumulate_exactly<32>(
        n, s,
        [](lane_sums<1>& sum, __m512i x, __m512i y) {
            __m512i const d = _mm512_sub_epi16(x, y);
            sum.sum[0] = _mm512_dpwssd_epi32(sum.sum[0], d, d);
        },
        a, b);
    return s[0];
}

// Sums ab, aa, bb of zero-extended u8: 64 per block in two halves,
// VPDPWSSDS per half and sum (its saturation is never reached: the lanes are
// folded long before).
double cosine_u8(veknor_u8_t const* a, veknor_u8_t const* b, std::uint64_t n) noexcept {
    std::int64_t s[6];
    accumulate_exactly<64>(
        n, s,
        [](lane_sums<6>& sum, __m512i x, __m512i y) {
            __m512i const x0 = low_bytes_to_u16(x), x1 = high_bytes_to_u16(x);
            __m512i const y0 = low_bytes_to_u16(y), y1 = high_bytes_to_u16(y);
            sum.sum[0] = _mm512_dpwssds_epi32(sum.sum[0], x0, y0);
            sum.sum[1] = _mm512_dpwssds_epi32(sum.sum[1], x1, y1);
            sum.sum[2] = _mm512_dpwssds_epi32(sum.sum[2], x0, x0);
            sum.sum[3] = _mm512_dpwssds_epi32(sum.sum[3], x1, x1);
            sum.sum[4] = _mm512_dpwssds_epi32(sum.sum[4], y0, y0);
            sum.sum[5] = _mm512_dpwssds_epi32(sum.sum[5], y1, y1);
        },
        a, b);
    return double(cosine_distance_f32(float(s[0] + s[1]), float(s[2] + s[3]), float(s[4] + s[5])));
}

// |a - b| of u8 from two saturating subtractions combined by OR,
// zero-extended in two halves, squared and added by VPDPWSSD.
std::int64_t squared_distance_u8(veknor_u8_t const* a, veknor_u8_t const* b, std::uint64_t n) noexcept {
    std::int64_t s[2];
    accumulate_exactly<64>(
        n, s,
        [](lane_sums<2>& sum, __m512i x, __m512i y) {
            __m512i const d = _mm512_or_si512(_mm512_subs_epu8(x, y), _mm512_subs_epu8(y, x));
            __m512i const d0 = low_bytes_to_u16(d), d1 = high_bytes_to_u16(d);
            sum.sum[0] = _mm512_dpwssd_epi32(sum.sum[0], d0, d0);
            sum.sum[1] = _mm512_dpwssd_epi32(sum.sum[1], d1, d1);
        },
        a, b);
    return s[0] + s[1];
}

}  // namespace
}  // namespace veknor

extern "C" {

// Integer sums in 32-bit lanes, folded into 64-bit totals often enough to be
// exact at every length (a plain 32-bit total is exact up to n = 33025, for
// i8 cosine 131071); masked last block. l2sq writes the exact sum; l2 the f32
// square root of the sum rounded to f32; cosine takes the sums rounded to
// f32, VRSQRTPS plus one Newton-Raphson step in f32 (serial: estimate).
void veknor_cos_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine_i8(a, b, n);
}
void veknor_l2sq_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::squared_distance_i8(a, b, n));
}
void veknor_l2_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::sqrt_f32(float(veknor::squared_distance_i8(a, b, n))));
}
void veknor_cos_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine_u8(a, b, n);
}
void veknor_l2sq_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::squared_distance_u8(a, b, n));
}
void veknor_l2_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::sqrt_f32(float(veknor::squared_distance_u8(a, b, n))));
}

}  // extern "C"

#pragma GCC pop_options
