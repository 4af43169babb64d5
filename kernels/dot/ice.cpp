// AVX-512 VNNI inner products over i8 and u8.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target( \
    "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512vnni,avx512ifma,avx512vbmi2,avx512bitalg,avx512vpopcntdq")

extern "C" {

// 32 bytes per block sign-extended to 16 bits; VPDPWSSD adds each pair of
// exact products into 16 x 32-bit lanes; masked last block. The lanes are
// folded into 64-bit totals often enough to stay exact at every length (the
// 32-bit total of a plain reduction is exact up to n = 131071).
void veknor_dot_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    std::int64_t sum[1];
    accumulate_exactly<32>(
        n, sum, [](lane_sums<1>& s, __m512i x, __m512i y) { s.sum[0] = _mm512_dpwssd_epi32(s.sum[0], x, y); }, a,
        b);
    *result = double(sum[0]);
}

// 64 bytes per block zero-extended to 16 bits in two halves, one VPDPWSSD
// accumulator each; masked last block; exact at every length as above (the
// 32-bit total of a plain reduction is exact up to n = 33025).
void veknor_dot_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    std::int64_t sum[2];
    accumulate_exactly<64>(
        n, sum,
        [](lane_sums<2>& s, __m512i x, __m512i y) {
            s.sum[0] = _mm512_dpwssd_epi32(s.sum[0], low_bytes_to_u16(x), low_bytes_to_u16(y));
            s.sum[1] = _mm512_dpwssd_epi32(s.sum[1], high_bytes_to_u16(x), high_bytes_to_u16(y));
        },
        a, b);
    *result = double(sum[0] + sum[1]);
}

}  // extern "C"

#pragma GCC pop_options
