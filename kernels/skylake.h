// Helpers of the skylake level (AVX-512 F, BW, VL with BMI2), for the
// kernels/*/skylake.cpp files only. Include after all system headers: the
// body sits in this level's target region with internal linkage.
#pragma once

#include "scalar.h"

#include "avx512_intrinsics.h"

#include <cstdint>
#include "levels.h"

VEKNOR_TARGET_BEGIN(skylake)

namespace veknor {
namespace {

#include "avx512.h"

// The f32 and f64 kernels share their code through these overloads: one
// 512-bit block of 16 f32 or 8 f64 lanes.
inline __m512 load_block(float const* p) noexcept { return _mm512_loadu_ps(p); }
inline __m512d load_block(double const* p) noexcept { return _mm512_loadu_pd(p); }
inline __m512 load_first(float const* p, std::uint64_t r) noexcept {
    return _mm512_maskz_loadu_ps(tail_mask_x16(r), p);
}
inline __m512d load_first(double const* p, std::uint64_t r) noexcept {
    return _mm512_maskz_loadu_pd(tail_mask_x8(r), p);
}
inline void store_first(float* p, std::uint64_t r, __m512 v) noexcept { _mm512_mask_storeu_ps(p, tail_mask_x16(r), v); }
inline void store_first(double* p, std::uint64_t r, __m512d v) noexcept {
    _mm512_mask_storeu_pd(p, tail_mask_x8(r), v);
}
inline void store_block(float* p, __m512 v) noexcept { _mm512_storeu_ps(p, v); }
inline void store_block(double* p, __m512d v) noexcept { _mm512_storeu_pd(p, v); }
inline __m512 splat(float x) noexcept { return _mm512_set1_ps(x); }
inline __m512d splat(double x) noexcept { return _mm512_set1_pd(x); }
inline __m512 add(__m512 x, __m512 y) noexcept { return _mm512_add_ps(x, y); }
inline __m512d add(__m512d x, __m512d y) noexcept { return _mm512_add_pd(x, y); }
inline __m512 sub(__m512 x, __m512 y) noexcept { return _mm512_sub_ps(x, y); }
inline __m512d sub(__m512d x, __m512d y) noexcept { return _mm512_sub_pd(x, y); }
inline __m512 mul(__m512 x, __m512 y) noexcept { return _mm512_mul_ps(x, y); }
inline __m512d mul(__m512d x, __m512d y) noexcept { return _mm512_mul_pd(x, y); }
inline __m512 fmadd(__m512 x, __m512 y, __m512 z) noexcept { return _mm512_fmadd_ps(x, y, z); }
inline __m512d fmadd(__m512d x, __m512d y, __m512d z) noexcept { return _mm512_fmadd_pd(x, y, z); }
inline float reduce_add(__m512 v) noexcept { return reduce_add_f32x16(v); }
inline double reduce_add(__m512d v) noexcept { return reduce_add_f64x8(v); }
// Exchanges the real and imaginary lanes of every complex value.
inline __m512 swap_parts(__m512 v) noexcept { return _mm512_permute_ps(v, 0xB1); }
inline __m512d swap_parts(__m512d v) noexcept { return _mm512_permute_pd(v, 0x55); }
// Flips the sign of the odd (imaginary) lanes.
inline __m512 negate_odd(__m512 v) noexcept {
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(v), _mm512_set1_epi64(0x8000000000000000ll)));
}
inline __m512d negate_odd(__m512d v) noexcept {
    return _mm512_castsi512_pd(_mm512_xor_si512(
        _mm512_castpd_si512(v),
        _mm512_set4_epi64(std::int64_t(0x8000000000000000ull), 0, std::int64_t(0x8000000000000000ull), 0)));
}

inline __m512 load_block_halves(float const* p) noexcept { return _mm512_castsi512_ps(load_halves(p)); }
inline __m512d load_block_halves(double const* p) noexcept { return _mm512_castsi512_pd(load_halves(p)); }

// The loaders of accumulate_blocks for f32 and f64 blocks; load_full_once
// for blocks that several instructions read; the _streaming forms for
// inputs beyond the caches.
auto const load_full = [](auto const* p) noexcept { return load_block(p); };
auto const load_full_once = [](auto const* p) noexcept { return in_register(load_block(p)); };
auto const load_full_streaming = [](auto const* p) noexcept { return load_block_halves(p); };
auto const load_full_once_streaming = [](auto const* p) noexcept { return in_register(load_block_halves(p)); };
auto const load_part = [](auto const* p, std::uint64_t r) noexcept { return load_first(p, r); };

template <typename scalar>
using vector_of = decltype(load_block(static_cast<scalar const*>(nullptr)));
template <typename scalar>
constexpr std::uint64_t lanes_of = 64 / sizeof(scalar);

// Complex blocks as interleaved (real, imaginary) lanes: P collects x * y
// lane by lane, Q collects x times y with its parts swapped. Flipping the odd
// lanes of P gives the real parts of the products, the sum of Q their
// imaginary parts.
template <typename scalar>
struct complex_sums {
    vector_of<scalar> p, q;
};
auto const complex_step = [](auto& sum, auto x, auto y) noexcept {
    sum.p = fmadd(x, y, sum.p);
    sum.q = fmadd(x, swap_parts(y), sum.q);
};
template <typename scalar>
complex_sums<scalar> add_lanes(complex_sums<scalar> const& x, complex_sums<scalar> const& y) noexcept {
    return {add(x.p, y.p), add(x.q, y.q)};
}

// Base-2 logarithm of positive x: the exponent from VGETEXPPS and a degree-5
// polynomial in the mantissa m in [1, 2) from VGETMANTPS, by fused steps;
// within about 1e-5 of log2, exact at powers of two.
inline __m512 log2_estimate_f32x16(__m512 x) noexcept {
    __m512 const exponent = _mm512_getexp_ps(x);
    __m512 const m = _mm512_getmant_ps(x, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
    __m512 p = _mm512_set1_ps(log2_c5);
    p = _mm512_fmadd_ps(p, m, _mm512_set1_ps(log2_c4));
    p = _mm512_fmadd_ps(p, m, _mm512_set1_ps(log2_c3));
    p = _mm512_fmadd_ps(p, m, _mm512_set1_ps(log2_c2));
    p = _mm512_fmadd_ps(p, m, _mm512_set1_ps(log2_c1));
    p = _mm512_fmadd_ps(p, m, _mm512_set1_ps(log2_c0));
    return _mm512_fmadd_ps(_mm512_sub_ps(m, _mm512_set1_ps(1.0f)), p, exponent);
}

}  // namespace
}  // namespace veknor

VEKNOR_TARGET_END
