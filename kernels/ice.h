// Helpers of the ice level (AVX-512 VNNI, IFMA, VBMI2, BITALG, VPOPCNTDQ on
// top of skylake's F, BW, VL and BMI2), for the kernels/*/ice.cpp files only.
// Include after all system headers: the body sits in this level's target
// region with internal linkage.
#pragma once

#include "avx512_intrinsics.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target( \
    "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512vnni,avx512ifma,avx512vbmi2,avx512bitalg,avx512vpopcntdq")

namespace veknor {
namespace {

#include "avx512.h"

// Signed bytes: 32 per block, sign-extended to 16-bit lanes.
inline __m512i load_block(veknor_i8_t const* p) noexcept {
    return _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p)));
}
inline __m512i load_first(veknor_i8_t const* p, std::uint64_t r) noexcept {
    return _mm512_cvtepi8_epi16(_mm256_maskz_loadu_epi8(tail_mask_x32(r), p));
}
// Unsigned bytes: 64 per block, as they are.
inline __m512i load_block(veknor_u8_t const* p) noexcept { return _mm512_loadu_si512(p); }
inline __m512i load_first(veknor_u8_t const* p, std::uint64_t r) noexcept {
    return _mm512_maskz_loadu_epi8(tail_mask_x64(r), p);
}
auto const load_full = [](auto const* p) noexcept { return load_block(p); };
auto const load_part = [](auto const* p, std::uint64_t r) noexcept { return load_first(p, r); };

// Unsigned bytes zero-extended to 16 bits, in two halves. The halves take
// the bytes of each 128-bit lane in another order, which no sum depends on.
inline __m512i low_bytes_to_u16(__m512i bytes) noexcept {
    return _mm512_unpacklo_epi8(bytes, _mm512_setzero_si512());
}
inline __m512i high_bytes_to_u16(__m512i bytes) noexcept {
    return _mm512_unpackhi_epi8(bytes, _mm512_setzero_si512());
}

// `count` integer sums, each in sixteen 32-bit lanes.
template <int count>
struct lane_sums {
    __m512i sum[count];
};

// The integer reductions: 32-bit lanes, exact for every length. The input is
// walked in chunks short enough that no lane can leave the 32-bit range (at
// most 2^18 elements, so at most 8193 blocks of 32 and fewer of 64, each
// adding at most 2 * 255^2 to a lane), and after every chunk the lanes are
// folded into 64-bit totals. The fold costs a few instructions per 2^18
// elements.
constexpr std::uint64_t exact_chunk = std::uint64_t(1) << 18;

template <std::uint64_t block, int count, typename step_type, typename... element>
void accumulate_exactly(std::uint64_t n, std::int64_t (&result)[count], step_type step,
                        element const*... inputs) noexcept {
    __m512i totals[count] = {};
    std::uint64_t i = 0;
    do {
        std::uint64_t const length = n - i < exact_chunk ? n - i : exact_chunk;
        lane_sums<count> sums[4] = {};
        accumulate_blocks<block>(length, sums, load_full, load_part, step, (inputs + i)...);
        for (lane_sums<count> const& chain : sums)
            for (int k = 0; k < count; ++k) totals[k] = fold_i32x16_into_i64x8(chain.sum[k], totals[k]);
        i += length;
    } while (i < n);
    for (int k = 0; k < count; ++k) result[k] = reduce_add_i64x8(totals[k]);
}

}  // namespace
}  // namespace veknor

#pragma GCC pop_options
