// Shared pieces of the haswell level (AVX2, FMA, F16C, POPCNT): the pieces of
// every AVX2 level (avx2.h: masks, horizontal sums, finishing steps, the walk
// of the reductions), the blocks of each element type as f32 or f64 lanes,
// zero-padded blocks, and the exact sums of byte products. Included by
// kernels/*/haswell.cpp only, after every system header; everything here has
// internal linkage and is compiled for the haswell target alone, so no copy
// can be shared with code of another level.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "scalar.h"
#include "levels.h"

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

#include "avx2.h"

// ---- blocks of each element type ------------------------------------------------

// The first r (0 <= r <= 8) 16-bit values of p in a block padded with zeros,
// built on the stack so that nothing past p[r - 1] is read.
// Copied in pieces of 8, 4, 2 and 1 values, each a fixed-size move.
inline __m128i load_u16x8_padded(std::uint16_t const* p, veknor_size_t r) noexcept {
    alignas(16) std::uint16_t block[8] = {};
    if (r & 8) return _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
    veknor_size_t copied = 0;
    if (r & 4) std::memcpy(block, p, 8), copied = 4;
    if (r & 2) std::memcpy(block + copied, p + copied, 4), copied += 2;
    if (r & 1) block[copied] = p[copied];
    return _mm_load_si128(reinterpret_cast<__m128i const*>(block));
}

// bfloat16 to single, exact: the 16 bits become the upper half of each lane.
inline __m256 bf16x8_to_f32(__m128i h) noexcept {
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
}

// Per element type, as the walk (avx2.h) reads them: load(p) widens the
// `width` elements at p; load_pair(p) the next two blocks, in an order of
// lanes that is the same for every operand (so lane-wise products pair the
// right elements); load_padded(p, r) the first r elements with zeros after,
// reading nothing past p[r - 1]; value(x) widens one element the same way.
struct f64_blocks {
    using element = veknor_f64_t;
    static constexpr veknor_size_t width = 4;
    static __m256d load(element const* p) noexcept { return _mm256_loadu_pd(p); }
    static f64x4_pair load_pair(element const* p) noexcept { return {load(p), load(p + 4)}; }
    static __m256d load_padded(element const* p, veknor_size_t r) noexcept {
        return _mm256_maskload_pd(p, tail_mask_x4(r));
    }
};
struct f32_blocks {
    using element = veknor_f32_t;
    static constexpr veknor_size_t width = 8;
    static float value(element x) noexcept { return x; }
    static __m256 load(element const* p) noexcept { return _mm256_loadu_ps(p); }
    static f32x8_pair load_pair(element const* p) noexcept { return {load(p), load(p + 8)}; }
    static __m256 load_padded(element const* p, veknor_size_t r) noexcept {
        return _mm256_maskload_ps(p, tail_mask_x8(r));
    }
};
// IEEE half to single: infinities and NaNs stay infinities and NaNs.
struct f16_blocks {
    using element = veknor_f16_t;
    static constexpr veknor_size_t width = 8;
    static float value(element x) noexcept { return _cvtsh_ss(x); }
    static __m256 load(element const* p) noexcept {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p)));
    }
    static f32x8_pair load_pair(element const* p) noexcept { return {load(p), load(p + 8)}; }
    static __m256 load_padded(element const* p, veknor_size_t r) noexcept {
        return _mm256_cvtph_ps(load_u16x8_padded(p, r));
    }
};
struct bf16_blocks {
    using element = veknor_bf16_t;
    static constexpr veknor_size_t width = 8;
    static float value(element x) noexcept { return bf16_to_f32(x); }
    static __m256 load(element const* p) noexcept {
        return bf16x8_to_f32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p)));
    }
    // One unpack per 8 values: elements 0-3 and 8-11 first, 4-7 and 12-15 second.
    static f32x8_pair load_pair(element const* p) noexcept {
        __m256i const x = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p));
        __m256i const zero = _mm256_setzero_si256();
        return {_mm256_castsi256_ps(_mm256_unpacklo_epi16(zero, x)),
                _mm256_castsi256_ps(_mm256_unpackhi_epi16(zero, x))};
    }
    static __m256 load_padded(element const* p, veknor_size_t r) noexcept {
        return bf16x8_to_f32(load_u16x8_padded(p, r));
    }
};

// Single to bfloat16 by truncation: the upper 16 bits of each lane.
inline __m128i f32x8_to_bf16_truncated(__m256 x) noexcept {
    __m256i const upper = _mm256_srli_epi32(_mm256_castps_si256(x), 16);
    return _mm_packus_epi32(_mm256_castsi256_si128(upper), _mm256_extracti128_si256(upper, 1));
}

// Single to IEEE half, to nearest with ties to even whatever MXCSR says.
inline __m128i f32x8_to_f16(__m256 x) noexcept { return _mm256_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT); }

// ---- exact sums of byte products ----------------------------------------------

// 16 bytes widened to 16-bit lanes.
inline __m256i load_i8x16_as_i16(void const* p) noexcept {
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(static_cast<__m128i const*>(p)));
}
inline __m256i load_u8x16_as_i16(void const* p) noexcept {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(static_cast<__m128i const*>(p)));
}

// A pair product sum of 16-bit lanes (x0*y0 + x1*y1 per 32-bit lane) added
// into a 32-bit lane accumulator.
inline __m256i add_pair_products(__m256i sum, __m256i x, __m256i y) noexcept {
    return _mm256_add_epi32(sum, _mm256_madd_epi16(x, y));
}

// A 32-bit lane receives at most 2 * 255^2 per 16-byte step; folding the lanes
// into 64-bit totals every 16384 blocks of 32 bytes keeps them exact.
constexpr veknor_size_t blocks_between_folds = 16384;

template <int count>
struct integer_sums {
    std::int64_t value[count];
};

// Exact sums of `terms::count` integer terms over n byte pairs. terms::block
// adds the terms of 16 elements into 32-bit lane accumulators (through
// add_pair_products); terms::block_x32 those of 32 elements, one pair product
// per lane into each of two accumulator sets; terms::single adds one
// element's terms to 32-bit sums. Blocks of 32, one step of 16, then single
// elements.
template <typename terms>
integer_sums<terms::count> sum_integer_terms(typename terms::element const* a, typename terms::element const* b,
                                             veknor_size_t n) noexcept {
    constexpr int count = terms::count;
    __m256i total[count];
    for (int k = 0; k < count; ++k) total[k] = _mm256_setzero_si256();
    veknor_size_t i = 0;
    while (i + 32 <= n) {
        veknor_size_t const blocks = (n - i) / 32 < blocks_between_folds ? (n - i) / 32 : blocks_between_folds;
        veknor_size_t const end = i + 32 * blocks;
        __m256i low[count], high[count];
        for (int k = 0; k < count; ++k) low[k] = high[k] = _mm256_setzero_si256();
        for (; i < end; i += 32) terms::block_x32(a + i, b + i, low, high);
        for (int k = 0; k < count; ++k)
            total[k] = _mm256_add_epi64(total[k], _mm256_add_epi64(widen_add_i32x8(low[k]), widen_add_i32x8(high[k])));
    }
    if (i + 16 <= n) {
        __m256i lanes[count];
        for (int k = 0; k < count; ++k) lanes[k] = _mm256_setzero_si256();
        terms::block(a + i, b + i, lanes);
        for (int k = 0; k < count; ++k) total[k] = _mm256_add_epi64(total[k], widen_add_i32x8(lanes[k]));
        i += 16;
    }
    std::int32_t single[count] = {};
    for (; i < n; ++i) terms::single(a[i], b[i], single);
    integer_sums<count> sums;
    for (int k = 0; k < count; ++k) sums.value[k] = reduce_add_i64x4(total[k]) + single[k];
    return sums;
}

}  // namespace
}  // namespace veknor

VEKNOR_TARGET_END
