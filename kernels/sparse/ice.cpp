// AVX-512 sizes of intersections of sorted u16 and u32 sets: blocks compared
// all against all by rotations, the short inputs and the rest counted by the
// scalar intersection.

#include "../kernels.h"
#include "scalar_intersect.h"
#include "../ice.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(ice)

namespace veknor {
namespace {

inline std::uint32_t rotate_left_16(std::uint32_t mask, int bits) noexcept {
    return ((mask << bits) | (mask >> (16 - bits))) & 0xFFFFu;
}
inline std::uint32_t rotate_left_32(std::uint32_t mask, int bits) noexcept {
    return (mask << bits) | (mask >> (32 - bits));
}

// The rotations of each group of four 32-bit lanes by one, two and three.
inline __m512i rotate_groups_1(__m512i v) noexcept { return _mm512_shuffle_epi32(v, _MM_PERM_ADCB); }
inline __m512i rotate_groups_2(__m512i v) noexcept { return _mm512_shuffle_epi32(v, _MM_PERM_BADC); }
inline __m512i rotate_groups_3(__m512i v) noexcept { return _mm512_shuffle_epi32(v, _MM_PERM_CBAD); }
// The register rotated by k 32-bit lanes: lane i holds lane (i + k) mod 16.
template <int k>
inline __m512i rotate_lanes(__m512i v) noexcept {
    return _mm512_alignr_epi32(v, v, k);
}

// u32, 16 lanes: a lane of x differs from every lane of the same 128-bit
// group of y and its three group rotations; x is then rotated across the
// register by 4, 8 and 12 lanes, and each mask rotated back into line.
// Returns the lanes of x equal to some lane of y.
inline std::uint32_t matches_u32(__m512i x, __m512i y) noexcept {
    __m512i const y1 = rotate_groups_1(y), y2 = rotate_groups_2(y), y3 = rotate_groups_3(y);
    auto const unmatched = [&](__m512i v) noexcept -> std::uint32_t {
        __mmask16 m = _mm512_cmpneq_epu32_mask(v, y);
        m = _mm512_mask_cmpneq_epu32_mask(m, v, y1);
        m = _mm512_mask_cmpneq_epu32_mask(m, v, y2);
        return _mm512_mask_cmpneq_epu32_mask(m, v, y3);
    };
    std::uint32_t const none = unmatched(x) & rotate_left_16(unmatched(rotate_lanes<4>(x)), 4) &
                               rotate_left_16(unmatched(rotate_lanes<8>(x)), 8) &
                               rotate_left_16(unmatched(rotate_lanes<12>(x)), 12);
    return ~none & 0xFFFFu;
}

// u16, 32 lanes: y in eight permutations, the four group rotations of its
// 32-bit pairs each as is and with the halves of every pair swapped, so that
// every lane of x meets all eight 16-bit lanes of its 128-bit group of y;
// x rotated by 8, 16 and 24 lanes (one to three 128-bit groups).
inline std::uint32_t matches_u16(__m512i x, __m512i y) noexcept {
    __m512i const y1 = rotate_groups_1(y), y2 = rotate_groups_2(y), y3 = rotate_groups_3(y);
    __m512i const z0 = _mm512_rol_epi32(y, 16), z1 = _mm512_rol_epi32(y1, 16);
    __m512i const z2 = _mm512_rol_epi32(y2, 16), z3 = _mm512_rol_epi32(y3, 16);
    auto const unmatched = [&](__m512i v) noexcept -> std::uint32_t {
        __mmask32 m = _mm512_cmpneq_epu16_mask(v, y);
        m = _mm512_mask_cmpneq_epu16_mask(m, v, y1);
        m = _mm512_mask_cmpneq_epu16_mask(m, v, y2);
        m = _mm512_mask_cmpneq_epu16_mask(m, v, y3);
        m = _mm512_mask_cmpneq_epu16_mask(m, v, z0);
        m = _mm512_mask_cmpneq_epu16_mask(m, v, z1);
        m = _mm512_mask_cmpneq_epu16_mask(m, v, z2);
        return _mm512_mask_cmpneq_epu16_mask(m, v, z3);
    };
    std::uint32_t const none = unmatched(x) & rotate_left_32(unmatched(rotate_lanes<4>(x)), 8) &
                               rotate_left_32(unmatched(rotate_lanes<8>(x)), 16) &
                               rotate_left_32(unmatched(rotate_lanes<12>(x)), 24);
    return ~none;
}

inline std::uint32_t matches(veknor_u32_t const*, __m512i x, __m512i y) noexcept { return matches_u32(x, y); }
inline std::uint32_t matches(veknor_u16_t const*, __m512i x, __m512i y) noexcept { return matches_u16(x, y); }

// The lanes of a sorted block that are at most `limit`: a run of low bits,
// counted as the position of its highest bit plus one.
inline std::uint64_t lanes_at_most(veknor_u32_t const*, __m512i block, veknor_u32_t limit) noexcept {
    return 32 - _lzcnt_u32(_mm512_cmple_epu32_mask(block, _mm512_set1_epi32(int(limit))));
}
inline std::uint64_t lanes_at_most(veknor_u16_t const*, __m512i block, veknor_u16_t limit) noexcept {
    return 32 - _lzcnt_u32(_mm512_cmple_epu16_mask(block, _mm512_set1_epi16(short(limit))));
}

#include "sorted_blocks.h"

// Blocks of 64 bytes: 32 u16 or 16 u32 members.
template <typename member>
double intersect(member const* a, member const* b, std::uint64_t a_length, std::uint64_t b_length,
                 std::uint64_t fallback) noexcept {
    member const* const type = nullptr;
    return intersect_sorted_blocks<64 / sizeof(member)>(
        a, b, a_length, b_length, fallback, [](auto const* p) noexcept { return _mm512_loadu_si512(p); },
        [=](auto x, auto y) noexcept { return std::uint64_t(_mm_popcnt_u32(matches(type, x, y))); },
        [=](auto x, member bound) noexcept { return lanes_at_most(type, x, bound); });
}

}  // namespace
}  // namespace veknor

extern "C" {

// u16: 32 members per block, scalar below 64 members on both sides.
void veknor_intersect_u16_ice(veknor_u16_t const* a, veknor_u16_t const* b, veknor_size_t a_length,
                              veknor_size_t b_length, veknor_distance_t* result) {
    *result = veknor::intersect(a, b, a_length, b_length, 64);
}

// u32: 16 members per block, scalar below 32 members on both sides.
void veknor_intersect_u32_ice(veknor_u32_t const* a, veknor_u32_t const* b, veknor_size_t a_length,
                              veknor_size_t b_length, veknor_distance_t* result) {
    *result = veknor::intersect(a, b, a_length, b_length, 32);
}

}  // extern "C"

VEKNOR_TARGET_END
