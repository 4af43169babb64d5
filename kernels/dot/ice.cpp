// AVX-512 VNNI inner products over i8 and u8.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(ice)

namespace veknor {
namespace {

template <bool bytes_are_signed, typename element>
double dot_bytes(element const* a, element const* b, std::uint64_t n) noexcept {
    std::int64_t total[2];  // offset products, byte sum of the operand that takes the offset back
    accumulate_exactly<64>(
        n, total,
        [](lane_sums<2>& s, __m512i x, __m512i y) {
            s.sum[0] = add_offset_products(s.sum[0], x, y, bytes_are_signed);
            s.sum[1] = add_bytes(s.sum[1], bytes_are_signed ? y : x, bytes_are_signed);
        },
        a, b);
    return double(exact_products(total[0], total[1], total[1], bytes_are_signed));
}

}  // namespace
}  // namespace veknor

extern "C" {

// 64 bytes per block; VPDPBUSD adds four exact products into each of 16 x
// 32-bit lanes, one operand offset by 128 and the offset taken back from the
// byte sum of the other; masked last block. The 32-bit sums are reduced and
// added to 64-bit totals often enough to stay exact at every length (a plain
// 32-bit total is exact up to n = 131071 for i8 and 33025 for u8); same value
// as serial.
void veknor_dot_i8_ice(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::dot_bytes<true>(a, b, n);
}
void veknor_dot_u8_ice(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::dot_bytes<false>(a, b, n);
}

}  // extern "C"

VEKNOR_TARGET_END
