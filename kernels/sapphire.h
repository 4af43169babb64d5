// Vector operations of the sapphire level (AVX-512 FP16): 32 half-precision
// lanes per 512-bit register, every result rounded once to binary16.
//
// Include after every system header and after ../kernels.h and ../scalar.h;
// the kernel files open the level's target region themselves.
//
// The sapphire kernels are written against the operations below only. The
// tests build the same kernel sources a second time with VEKNOR_MODEL
// defined, against a software model of these operations
// (test/model/fp16_model.h), so that they run on processors without
// AVX-512 FP16; the library itself never sees that build.
#pragma once

#include "avx512_intrinsics.h"

#include <cstddef>
#include <cstdint>

#include "levels.h"

#if defined(VEKNOR_MODEL)
#include "fp16_model.h"
#else
VEKNOR_TARGET_BEGIN(sapphire)

namespace veknor {
namespace {

using half = std::uint16_t;  // a binary16 bit pattern
using f16x32 = __m512h;
using bytes64 = __m512i;
using mask32 = __mmask32;
using mask64 = __mmask64;

// The lowest r lanes, r from 0 to the full width.
inline mask32 tail_mask32(std::size_t r) noexcept { return _bzhi_u32(0xFFFFFFFFu, unsigned(r)); }
inline mask64 tail_mask64(std::size_t r) noexcept { return _bzhi_u64(~0ull, r); }

// Masked loads read as zero, and never touch, the lanes outside the mask.
inline f16x32 load_f16x32(half const* p) noexcept { return _mm512_castsi512_ph(_mm512_loadu_si512(p)); }
inline f16x32 load_f16x32(mask32 m, half const* p) noexcept {
    return _mm512_castsi512_ph(_mm512_maskz_loadu_epi16(m, p));
}
inline void store_f16x32(half* p, f16x32 v) noexcept { _mm512_storeu_si512(p, _mm512_castph_si512(v)); }
inline void store_f16x32(half* p, mask32 m, f16x32 v) noexcept {
    _mm512_mask_storeu_epi16(p, m, _mm512_castph_si512(v));
}
inline f16x32 zero_f16x32() noexcept { return _mm512_setzero_ph(); }
inline f16x32 broadcast_f16x32(half h) noexcept { return _mm512_castsi512_ph(_mm512_set1_epi16(short(h))); }

inline f16x32 add_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_add_ph(a, b); }
inline f16x32 sub_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_sub_ph(a, b); }
inline f16x32 mul_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_mul_ph(a, b); }
// a * b + c, rounded once.
inline f16x32 fmadd_f16x32(f16x32 a, f16x32 b, f16x32 c) noexcept { return _mm512_fmadd_ph(a, b, c); }
// The same in the lanes of m; the other lanes keep c.
inline f16x32 fmadd_f16x32(mask32 m, f16x32 a, f16x32 b, f16x32 c) noexcept {
    return _mm512_mask3_fmadd_ph(a, b, c, m);
}
// a < b ? a : b and a > b ? a : b lane by lane: b wherever either is a NaN.
inline f16x32 min_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_min_ph(a, b); }
inline f16x32 max_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_max_ph(a, b); }

// floor(log2 |x|) as a half, and |x| scaled into [1, 2) or [0.5, 1) with the
// sign of x; exact for every finite non-zero x, subnormals included.
inline f16x32 exponent_f16x32(f16x32 x) noexcept { return _mm512_getexp_ph(x); }
inline f16x32 mantissa_1_2_f16x32(f16x32 x) noexcept {
    return _mm512_getmant_ph(x, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
}
inline f16x32 mantissa_half_1_f16x32(f16x32 x) noexcept {
    return _mm512_getmant_ph(x, _MM_MANT_NORM_p5_1, _MM_MANT_SIGN_src);
}
// Approximate 1 / x, relative error below 2^-11 + 2^-14.
inline f16x32 reciprocal_estimate_f16x32(f16x32 x) noexcept { return _mm512_rcp_ph(x); }

inline mask32 greater_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_cmp_ph_mask(a, b, _CMP_GT_OQ); }
// Not a <= b: true where a > b or either is a NaN.
inline mask32 not_at_most_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_cmp_ph_mask(a, b, _CMP_NLE_UQ); }
inline mask32 ordered_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_cmp_ph_mask(a, b, _CMP_ORD_Q); }
// a != b: true where they differ or either is a NaN.
inline mask32 different_f16x32(f16x32 a, f16x32 b) noexcept { return _mm512_cmp_ph_mask(a, b, _CMP_NEQ_UQ); }

// Complex values occupy lane pairs, real part in the lower lane: flip the
// sign of every imaginary part, or exchange the two parts of every value.
inline f16x32 conjugate_f16x32(f16x32 x) noexcept {
    return _mm512_castsi512_ph(_mm512_xor_si512(_mm512_castph_si512(x), _mm512_set1_epi32(int(0x80000000u))));
}
inline f16x32 swap_parts_f16x32(f16x32 x) noexcept {
    return _mm512_castsi512_ph(_mm512_rol_epi32(_mm512_castph_si512(x), 16));
}

// The sum of the 32 lanes by halving, upper half onto lower half, every
// addition rounded to half precision.
inline half reduce_add_f16x32(f16x32 x) noexcept {
    __m256h const upper16 = _mm256_castsi256_ph(_mm512_extracti64x4_epi64(_mm512_castph_si512(x), 1));
    __m256h const sum16 = _mm256_add_ph(_mm512_castph512_ph256(x), upper16);
    __m128h const upper8 = _mm_castsi128_ph(_mm256_extracti128_si256(_mm256_castph_si256(sum16), 1));
    __m128h const sum8 = _mm_add_ph(_mm256_castph256_ph128(sum16), upper8);
    __m128h const sum4 = _mm_add_ph(sum8, _mm_castsi128_ph(_mm_srli_si128(_mm_castph_si128(sum8), 8)));
    __m128h const sum2 = _mm_add_ph(sum4, _mm_castsi128_ph(_mm_srli_si128(_mm_castph_si128(sum4), 4)));
    __m128h const sum1 = _mm_add_ph(sum2, _mm_castsi128_ph(_mm_srli_si128(_mm_castph_si128(sum2), 2)));
    return half(_mm_cvtsi128_si32(_mm_castph_si128(sum1)));
}

// IEEE conversions: an f64 rounded once to half precision (current rounding
// mode); a half widened exactly, infinities and NaNs kept.
inline half half_from_f64(double x) noexcept {
    return half(_mm_cvtsi128_si32(_mm_castph_si128(_mm_cvtsd_sh(_mm_setzero_ph(), _mm_set_sd(x)))));
}
inline float f32_from_half(half h) noexcept { return _cvtsh_ss(h); }

// Bytes, 64 per register. Every byte value is exact in half precision.
inline bytes64 load_bytes64(void const* p) noexcept { return _mm512_loadu_si512(p); }
inline bytes64 load_bytes64(mask64 m, void const* p) noexcept { return _mm512_maskz_loadu_epi8(m, p); }
inline void store_bytes64(void* p, bytes64 v) noexcept { _mm512_storeu_si512(p, v); }
inline void store_bytes64(void* p, mask64 m, bytes64 v) noexcept { _mm512_mask_storeu_epi8(p, m, v); }
inline f16x32 lower_i8_as_f16x32(bytes64 v) noexcept {
    return _mm512_cvtepi16_ph(_mm512_cvtepi8_epi16(_mm512_castsi512_si256(v)));
}
inline f16x32 upper_i8_as_f16x32(bytes64 v) noexcept {
    return _mm512_cvtepi16_ph(_mm512_cvtepi8_epi16(_mm512_extracti64x4_epi64(v, 1)));
}
inline f16x32 lower_u8_as_f16x32(bytes64 v) noexcept {
    return _mm512_cvtepi16_ph(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
}
inline f16x32 upper_u8_as_f16x32(bytes64 v) noexcept {
    return _mm512_cvtepi16_ph(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
}
// Rounds every lane to an integer (current rounding mode, ties to even by
// default) and keeps its low byte: exact for values already in byte range.
inline bytes64 bytes_from_f16x32(f16x32 lower, f16x32 upper) noexcept {
    __m256i const low = _mm512_cvtepi16_epi8(_mm512_cvtph_epi16(lower));
    __m256i const high = _mm512_cvtepi16_epi8(_mm512_cvtph_epi16(upper));
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}
inline bytes64 add_saturate_i8x64(bytes64 a, bytes64 b) noexcept { return _mm512_adds_epi8(a, b); }
inline bytes64 add_saturate_u8x64(bytes64 a, bytes64 b) noexcept { return _mm512_adds_epu8(a, b); }

// Scalar single precision for the finishing steps (square roots: generic.h).
// Approximate 1 / sqrt(x), relative error at most 1.5 * 2^-12.
inline float reciprocal_sqrt_estimate_f32(float x) noexcept { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }
// c - a * b, rounded once.
inline float negated_fmadd_f32(float a, float b, float c) noexcept {
    return _mm_cvtss_f32(_mm_fnmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

}  // namespace
}  // namespace veknor

VEKNOR_TARGET_END
#endif

// Pieces shared by the sapphire kernels, written once against the operations
// above.
VEKNOR_TARGET_BEGIN(sapphire)

namespace veknor {
namespace {

#include "generic.h"

constexpr half half_zero = 0x0000;
constexpr half half_one = 0x3C00;
constexpr half half_smallest = 0x0001;  // 2^-24, the smallest positive half

inline double f64_from_half(half h) noexcept { return double(f32_from_half(h)); }

inline half const* halves_of(veknor_f16c_t const* values) noexcept { return reinterpret_cast<half const*>(values); }

// Calls step(x, y) on every block of 32 halves of a and b: full blocks, then
// the last n mod 32 halves loaded under a mask, zeros in the other lanes.
template <typename step_type>
inline void each_block_f16x32(half const* a, half const* b, std::size_t n, step_type&& step) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) step(load_f16x32(a + i), load_f16x32(b + i));
    if (i < n) {
        mask32 const tail = tail_mask32(n - i);
        step(load_f16x32(tail, a + i), load_f16x32(tail, b + i));
    }
}

}  // namespace
}  // namespace veknor

VEKNOR_TARGET_END
