// Intersection sizes of sorted sets with AVX-512 VP2INTERSECT (turin): blocks
// of 16 members compared all against all by one instruction; u16 members are
// widened to 32-bit lanes first. Short inputs and whatever the block loop
// leaves over go through the scalar intersection. All variants count the
// same members as the serial kernels.

#include "../kernels.h"
#include "scalar_intersect.h"
#include "../turin.h"

VEKNOR_TARGET_BEGIN(turin)

using namespace veknor;

namespace {

constexpr std::uint64_t block = 16;

inline u32x16 load_block(veknor_u32_t const* p) noexcept { return load_u32x16(p); }
inline u32x16 load_block(veknor_u16_t const* p) noexcept { return load_u16_as_u32x16(p); }

#include "sorted_blocks.h"

// Blocks of 16 members; u16 members widened to 32-bit lanes.
template <typename member>
double intersect_blocks(member const* a, member const* b, std::uint64_t a_length, std::uint64_t b_length,
                        std::uint64_t fallback) noexcept {
    return intersect_sorted_blocks<block>(
        a, b, a_length, b_length, fallback, [](auto const* p) noexcept { return load_block(p); },
        [](auto x, auto y) noexcept { return std::uint64_t(count_bits16(intersect_u32x16(x, y).of_a)); },
        [](auto x, std::uint32_t bound) noexcept { return std::uint64_t(bit_length16(at_most_u32x16(x, bound))); });
}

}  // namespace

extern "C" {

// Fallback below 32 members, blocks of 16.
void veknor_intersect_u32_turin(veknor_u32_t const* a, veknor_u32_t const* b, veknor_size_t a_length,
                                veknor_size_t b_length, veknor_distance_t* result) {
    *result = intersect_blocks(a, b, a_length, b_length, 32);
}

// Fallback below 64 members, blocks of 16 widened to 32-bit lanes.
void veknor_intersect_u16_turin(veknor_u16_t const* a, veknor_u16_t const* b, veknor_size_t a_length,
                                veknor_size_t b_length, veknor_distance_t* result) {
    *result = intersect_blocks(a, b, a_length, b_length, 64);
}

// The seven-argument forms: p3 and p4 are never read.
void veknor_y_u16_turin(veknor_u16_t const* a, veknor_u16_t const* b, void const*, void const*, veknor_size_t a_length,
                        veknor_size_t b_length, veknor_distance_t* result) {
    *result = intersect_blocks(a, b, a_length, b_length, 64);
}
void veknor_z_u16_turin(veknor_u16_t const* a, veknor_u16_t const* b, void const*, void const*, veknor_size_t a_length,
                        veknor_size_t b_length, veknor_distance_t* result) {
    *result = intersect_blocks(a, b, a_length, b_length, 64);
}

}  // extern "C"

VEKNOR_TARGET_END
