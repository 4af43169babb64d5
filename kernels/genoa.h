// Helpers of the genoa level (AVX-512 BF16 on top of skylake's F, BW, VL and
// BMI2), for the kernels/*/genoa.cpp files only. Include after all system
// headers: the body sits in this level's target region with internal linkage.
#pragma once

#include "avx512_intrinsics.h"

#include <cstdint>
#include "levels.h"

VEKNOR_TARGET_BEGIN(genoa)

namespace veknor {
namespace {

#include "avx512.h"

// bf16 blocks of 32 elements: 16 pairs, one per 32-bit lane.
// (Generic lambdas: a plain one would come with a function-pointer thunk
// compiled outside this target region.)
auto const load_full = [](auto const* p) noexcept { return _mm512_loadu_si512(p); };
auto const load_full_streaming = [](auto const* p) noexcept { return load_halves(p); };
auto const load_part = [](auto const* p, std::uint64_t r) noexcept {
    return _mm512_maskz_loadu_epi16(tail_mask_x32(r), p);
};

// VDPBF16PS: each f32 lane adds the two exact products of its pair of bf16
// values, rounding to nearest even whatever MXCSR says; subnormal inputs and
// results count as zero.
inline __m512 add_pair_products(__m512 sum, __m512i x, __m512i y) noexcept {
    return _mm512_dpbf16_ps(sum, reinterpret_cast<__m512bh>(x), reinterpret_cast<__m512bh>(y));
}
auto const pair_product_step = [](auto& sum, auto x, auto y) noexcept { sum = add_pair_products(sum, x, y); };

// Complex bf16 values, one per 32-bit lane (real part in the lower half):
// the sign of the imaginary part flipped, and the two parts exchanged.
inline __m512i conjugate(__m512i v) noexcept { return _mm512_xor_si512(v, _mm512_set1_epi32(int(0x80000000u))); }
inline __m512i swap_parts(__m512i v) noexcept { return _mm512_rol_epi32(v, 16); }

// The two sums of the complex kernels, P for the real parts and Q for the
// imaginary parts, and their four chains merged lane by lane.
struct complex_sums {
    __m512 p, q;
};
inline complex_sums add_lanes(complex_sums const& x, complex_sums const& y) noexcept {
    return {_mm512_add_ps(x.p, y.p), _mm512_add_ps(x.q, y.q)};
}

// x - y per bf16 element, the difference taken in f32 (even elements widened
// by a shift, odd ones by clearing the low half) and cut back to bf16 by
// keeping its upper 16 bits, i.e. rounded toward zero; interleaved as pairs.
inline __m512i truncated_difference(__m512i x, __m512i y) noexcept {
    __m512i const upper = _mm512_set1_epi32(int(0xFFFF0000u));
    __m512 const even =
        _mm512_sub_ps(_mm512_castsi512_ps(_mm512_slli_epi32(x, 16)), _mm512_castsi512_ps(_mm512_slli_epi32(y, 16)));
    __m512 const odd =
        _mm512_sub_ps(_mm512_castsi512_ps(_mm512_and_si512(x, upper)), _mm512_castsi512_ps(_mm512_and_si512(y, upper)));
    return _mm512_mask_blend_epi16(0xAAAAAAAAu, _mm512_srli_epi32(_mm512_castps_si512(even), 16),
                                   _mm512_castps_si512(odd));
}

}  // namespace
}  // namespace veknor

VEKNOR_TARGET_END
