// Helpers of the ice level (AVX-512 VNNI, IFMA, VBMI2, BITALG, VPOPCNTDQ on
// top of skylake's F, BW, VL and BMI2), for the kernels/*/ice.cpp files only.
// Include after all system headers: the body sits in this level's target
// region with internal linkage.
#pragma once

#include "avx512_intrinsics.h"

#include <cstdint>
#include "levels.h"

VEKNOR_TARGET_BEGIN(ice)

namespace veknor {
namespace {

#include "avx512.h"

// Bytes, signed or unsigned: 64 per block, as they are. Every kernel here
// reads a block by several instructions, so full blocks are kept in a
// register (in_register).
inline __m512i load_block(std::uint8_t const* p) noexcept { return in_register(_mm512_loadu_si512(p)); }
inline __m512i load_block(std::int8_t const* p) noexcept { return in_register(_mm512_loadu_si512(p)); }
inline __m512i load_first(std::uint8_t const* p, std::uint64_t r) noexcept {
    return _mm512_maskz_loadu_epi8(tail_mask_x64(r), p);
}
inline __m512i load_first(std::int8_t const* p, std::uint64_t r) noexcept {
    return _mm512_maskz_loadu_epi8(tail_mask_x64(r), p);
}
auto const load_full = [](auto const* p) noexcept { return load_block(p); };
auto const load_full_streaming = [](auto const* p) noexcept { return in_register(load_halves(p)); };
auto const load_part = [](auto const* p, std::uint64_t r) noexcept { return load_first(p, r); };

// VPDPBUSD multiplies unsigned bytes of x by signed bytes of y and adds each
// four exact products into a 32-bit lane. Products of two signed or two
// unsigned bytes go through it with one operand offset by 128, which flipping
// the top bit does: an i8 value v reads as the u8 value v + 128, a u8 value v
// as the i8 value v - 128. The offset is taken back exactly at the end from a
// plain byte sum: x . y = (x + 128) . y - 128 * sum(y) for i8 and
// x . y = x . (y - 128) + 128 * sum(x) for u8. Zero bytes of a masked block
// add nothing to any of these sums.
inline __m512i offset_by_128(__m512i bytes) noexcept { return _mm512_xor_si512(bytes, _mm512_set1_epi8(char(0x80))); }
inline __m512i add_offset_products(__m512i lanes, __m512i x, __m512i y, bool bytes_are_signed) noexcept {
    return bytes_are_signed ? _mm512_dpbusd_epi32(lanes, offset_by_128(x), y)
                            : _mm512_dpbusd_epi32(lanes, x, offset_by_128(y));
}
inline __m512i add_bytes(__m512i lanes, __m512i bytes, bool bytes_are_signed) noexcept {
    __m512i const ones = _mm512_set1_epi8(1);
    return bytes_are_signed ? _mm512_dpbusd_epi32(lanes, ones, bytes) : _mm512_dpbusd_epi32(lanes, bytes, ones);
}
// The exact x . y from the offset products and the byte sums of x and y.
inline std::int64_t exact_products(std::int64_t offset_products, std::int64_t sum_of_x, std::int64_t sum_of_y,
                                   bool bytes_are_signed) noexcept {
    return bytes_are_signed ? offset_products - 128 * sum_of_y : offset_products + 128 * sum_of_x;
}

// |x - y| of signed or unsigned bytes as an unsigned byte, exact in 0 ...
// 255: the larger minus the smaller byte, the subtraction wrapping into the
// unsigned range.
inline __m512i absolute_difference(__m512i x, __m512i y, bool bytes_are_signed) noexcept {
    return bytes_are_signed ? _mm512_sub_epi8(_mm512_max_epi8(x, y), _mm512_min_epi8(x, y))
                            : _mm512_sub_epi8(_mm512_max_epu8(x, y), _mm512_min_epu8(x, y));
}

inline __m256i absolute_difference(__m256i x, __m256i y, bool bytes_are_signed) noexcept {
    return bytes_are_signed ? _mm256_sub_epi8(_mm256_max_epi8(x, y), _mm256_min_epi8(x, y))
                            : _mm256_sub_epi8(_mm256_max_epu8(x, y), _mm256_min_epu8(x, y));
}

inline std::int32_t reduce_add_i32x8(__m256i v) noexcept {
    __m128i const x4 = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    __m128i const x2 = _mm_add_epi32(x4, _mm_unpackhi_epi64(x4, x4));
    __m128i const x1 = _mm_add_epi32(x2, _mm_shuffle_epi32(x2, 1));
    return std::int32_t(_mm_cvtsi128_si32(x1));
}

// `count` integer sums, each in sixteen 32-bit lanes.
template <int count>
struct lane_sums {
    __m512i sum[count];
};
template <int count>
lane_sums<count> add_lanes(lane_sums<count> const& x, lane_sums<count> const& y) noexcept {
    lane_sums<count> total;
    for (int k = 0; k < count; ++k) total.sum[k] = _mm512_add_epi32(x.sum[k], y.sum[k]);
    return total;
}

// The integer reductions: 32-bit lanes, exact for every length. The input is
// walked in chunks of at most 2^14 bytes. The products that one byte adds to
// a sum are at most 255^2 in magnitude together, so every partial sum within
// a chunk, in a lane or across the lanes and the accumulators, stays below
// 2^30: each chunk is reduced in 32-bit integers and added to a 64-bit total.
// (Without the chunks, 32-bit sums would wrap beyond n = 131071 for i8 and
// 33025 for u8.) Kernels with many sums use two accumulators per sum instead
// of four, which keeps them all in registers.
constexpr std::uint64_t exact_chunk = std::uint64_t(1) << 14;

template <std::uint64_t block, int count, std::size_t chains = (count < 3 ? 4 : 2), typename step_type,
          typename... element>
__attribute__((always_inline)) inline void accumulate_exactly(std::uint64_t n, std::int64_t (&result)[count],
                                                              step_type step, element const*... inputs) noexcept {
    for (std::int64_t& total : result) total = 0;
    bool const streaming = streams_from_memory<std::uint8_t>(n);
    std::uint64_t i = 0;
    do {
        std::uint64_t const length = n - i < exact_chunk ? n - i : exact_chunk;
        lane_sums<count> const sums =
            streaming ? accumulate_blocks<block, lane_sums<count>, chains>(length, load_full_streaming, load_part, step,
                                                                           (inputs + i)...)
                      : accumulate_blocks<block, lane_sums<count>, chains>(length, load_full, load_part, step,
                                                                           (inputs + i)...);
        for (int k = 0; k < count; ++k) result[k] += reduce_add_i32x16(sums.sum[k]);
        i += length;
    } while (i < n);
}

// Inputs of up to short_input bytes skip the chunks: their sums stay far
// inside 32 bits (256 squared byte differences add up to less than 2^24), so
// the kernels combine their accumulators lane by lane and reduce once in
// 32-bit integers, with no 64-bit totals and no correction of an offset.
// This fixed cost is most of the time of a call at these lengths.
constexpr std::uint64_t short_input = 256;

// The walk of accumulate_blocks for n <= short_input: one accumulator (of
// `count` sums), full blocks, then the last one under a mask.
template <int count, typename step_type, typename... element>
__attribute__((always_inline)) inline lane_sums<count> accumulate_short(std::uint64_t n, step_type step,
                                                                        element const*... inputs) noexcept {
    static_assert(short_input <= 4 * 64, "one accumulator: the walk's four chains start beyond four blocks");
    return accumulate_blocks<64, lane_sums<count>>(n, load_full, load_part, step, inputs...);
}

}  // namespace
}  // namespace veknor

VEKNOR_TARGET_END
