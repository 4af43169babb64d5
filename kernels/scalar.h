// Scalar helpers shared by several kernel families, compiled for the x86-64
// baseline. Internal linkage only: include this before any target region, so
// that every level gets its own copy and none is merged with another's.
#pragma once

#include <veknor.h>

#include <cstdint>

namespace veknor {
namespace {

inline std::uint32_t bits_of(float x) noexcept { return veknor_f32_bits_(x); }
inline float float_of(std::uint32_t bits) noexcept { return veknor_f32_from_bits_(bits); }

// Narrowing of an f32 result to a signed byte: the range is tested first
// (NaN gives 127), then ties round away from zero by adding +-0.5 in f32 and
// truncating.
inline veknor_i8_t f32_to_i8(float s) noexcept {
    if (!(s <= 127.0f)) return 127;
    if (s < -128.0f) return -128;
    return veknor_i8_t(int(s + (s < 0.0f ? -0.5f : 0.5f)));
}

// Narrowing to an unsigned byte: NaN gives 255, negatives 0, ties round up.
inline veknor_u8_t f32_to_u8(float s) noexcept {
    if (!(s <= 255.0f)) return 255;
    if (s < 0.0f) return 0;
    return veknor_u8_t(int(s + 0.5f));
}

// A Jensen-Shannon divergence is never negative: a sum that the logarithm's
// approximation pushes just below zero (near-identical distributions, or the
// zero padding of an empty input) is read as 0 before its square root, which
// would otherwise give NaN. A NaN sum passes through.
inline float clamp_divergence(float s) noexcept { return s < 0.0f ? 0.0f : s; }

// Coefficients of the degree-5 mantissa polynomial of log2_estimate_f32.
constexpr float log2_c0 = 3.1157899f, log2_c1 = -3.324199f, log2_c2 = 2.5988452f;
constexpr float log2_c3 = -1.2315303f, log2_c4 = 0.31821337f, log2_c5 = -0.034436006f;

// Base-2 logarithm of a positive normal x from its exponent and a polynomial
// in its mantissa m in [1, 2): within about 1e-5 of log2 everywhere, exact at
// powers of two. Unfused here; accelerated kernels evaluate the same steps
// with fused multiply-adds.
inline float log2_estimate_f32(float x) noexcept {
    std::uint32_t const bits = bits_of(x);
    float const exponent = float(int((bits & 0x7F800000u) >> 23) - 127);
    float const m = float_of((bits & 0x007FFFFFu) | 0x3F800000u);
    float p = log2_c5;
    p = p * m + log2_c4;
    p = p * m + log2_c3;
    p = p * m + log2_c2;
    p = p * m + log2_c1;
    p = p * m + log2_c0;
    return (m - 1.0f) * p + exponent;
}

}  // namespace
}  // namespace veknor
