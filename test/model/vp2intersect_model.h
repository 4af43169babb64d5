// Software model of the vector operations of the turin level
// (kernels/turin.h), for the model build of the turin kernels (VEKNOR_MODEL):
// the same names and meaning on any x86-64 processor. Loads read exactly
// their 16 members; VP2INTERSECTD yields both masks. Test-only.
#pragma once

#include <veknor.h>

#include <cstdint>
#include <cstring>

namespace veknor {
namespace {

struct u32x16 {
    std::uint32_t lane[16];
};
using mask16 = std::uint16_t;

inline u32x16 load_u32x16(veknor_u32_t const* p) noexcept {
    u32x16 v;
    std::memcpy(v.lane, p, sizeof v.lane);
    return v;
}
inline u32x16 load_u16_as_u32x16(veknor_u16_t const* p) noexcept {
    u32x16 v;
    for (int k = 0; k < 16; ++k) {
        veknor_u16_t member;
        std::memcpy(&member, p + k, sizeof member);
        v.lane[k] = member;
    }
    return v;
}

struct intersection_masks {
    mask16 of_a, of_b;
};
inline intersection_masks intersect_u32x16(u32x16 a, u32x16 b) noexcept {
    intersection_masks masks{0, 0};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            if (a.lane[i] == b.lane[j]) {
                masks.of_a |= mask16(1u << i);
                masks.of_b |= mask16(1u << j);
            }
    return masks;
}

inline mask16 at_most_u32x16(u32x16 x, std::uint32_t bound) noexcept {
    mask16 m = 0;
    for (int k = 0; k < 16; ++k)
        if (x.lane[k] <= bound) m |= mask16(1u << k);
    return m;
}

inline unsigned count_bits16(mask16 m) noexcept {
    unsigned count = 0;
    for (; m; m &= mask16(m - 1)) ++count;
    return count;
}
inline unsigned bit_length16(mask16 m) noexcept {
    unsigned length = 0;
    for (; m; m >>= 1) ++length;
    return length;
}

}  // namespace
}  // namespace veknor
