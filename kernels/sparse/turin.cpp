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

// Below `fallback` members on both sides the scalar count runs alone. The
// block loop runs while more than one block remains on both sides, and skips
// only to positions from which more than one block remains, so no load reads
// past either array.
template <typename member>
double intersect_blocks(member const* a, member const* b, std::uint64_t a_length, std::uint64_t b_length,
                        std::uint64_t fallback) noexcept {
    if (a_length < fallback && b_length < fallback) return double(intersect_scalar(a, b, a_length, b_length));
    std::uint64_t pa = 0, pb = 0, count = 0;
    while (a_length - pa > block && b_length - pb > block) {
        // Skip whole blocks that lie entirely below the other one.
        member const b_first = b[pb];
        while (a[pa + block - 1] < b_first && a_length - pa > 2 * block) pa += block;
        while (b[pb + block - 1] < a[pa] && b_length - pb > 2 * block) pb += block;
        u32x16 const block_a = load_block(a + pa), block_b = load_block(b + pb);
        count += count_bits16(intersect_u32x16(block_a, block_b).of_a);
        // Consume the members up to the other block's last one: a sorted
        // block's comparison mask is a run of low bits.
        std::uint32_t const a_last = a[pa + block - 1], b_last = b[pb + block - 1];
        pa += bit_length16(at_most_u32x16(block_a, b_last));
        pb += bit_length16(at_most_u32x16(block_b, a_last));
    }
    return double(count) + double(intersect_scalar(a + pa, b + pb, a_length - pa, b_length - pb));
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
