// Vector operations of the turin level (AVX-512 VP2INTERSECT): blocks of 16
// set members in 32-bit lanes.
//
// Include after every system header and after ../kernels.h and the scalar
// headers; the kernel files open the level's target region themselves.
//
// The turin kernels are written against the operations below only. The tests
// build the same kernel sources a second time with VEKNOR_MODEL defined,
// against a software model of these operations
// (test/model/vp2intersect_model.h); the library itself never sees that build.
#pragma once

#include "avx512_intrinsics.h"

#include <cstdint>

#include "levels.h"

#if defined(VEKNOR_MODEL)
#include "vp2intersect_model.h"
#else
VEKNOR_TARGET_BEGIN(turin)

namespace veknor {
namespace {

using u32x16 = __m512i;
using mask16 = __mmask16;

// Full loads of 16 members; u16 members are zero-extended to 32 bits.
inline u32x16 load_u32x16(veknor_u32_t const* p) noexcept { return _mm512_loadu_si512(p); }
inline u32x16 load_u16_as_u32x16(veknor_u16_t const* p) noexcept {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p)));
}

// VP2INTERSECTD: of_a has a bit for every lane of a equal to some lane of b,
// of_b the same for b.
struct intersection_masks {
    mask16 of_a, of_b;
};
inline intersection_masks intersect_u32x16(u32x16 a, u32x16 b) noexcept {
    intersection_masks masks;
    _mm512_2intersect_epi32(a, b, &masks.of_a, &masks.of_b);
    return masks;
}

// Lanes whose member is at most `bound`, unsigned.
inline mask16 at_most_u32x16(u32x16 x, std::uint32_t bound) noexcept {
    return _mm512_cmple_epu32_mask(x, _mm512_set1_epi32(int(bound)));
}

inline unsigned count_bits16(mask16 m) noexcept { return unsigned(_mm_popcnt_u32(m)); }
// The position of the highest set bit plus one; 0 for an empty mask.
inline unsigned bit_length16(mask16 m) noexcept { return 32u - unsigned(_lzcnt_u32(m)); }

}  // namespace
}  // namespace veknor

VEKNOR_TARGET_END
#endif
