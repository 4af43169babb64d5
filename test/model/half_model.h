// Exact binary16 arithmetic for the software models of the AVX-512 FP16
// instructions: every result is computed exactly (in 128-bit fixed point) and
// rounded once in the rounding mode of MXCSR, read when the operation runs,
// with subnormals and IEEE overflow, as the instructions define it. NaNs
// follow the x86 rules: the first NaN operand is passed on, quieted, and an
// invalid operation gives the default NaN. Portable code: it runs on any
// x86-64 processor. Test-only.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace veknor::model {

using half = std::uint16_t;  // a binary16 bit pattern
using wide = __int128;
using unsigned_wide = unsigned __int128;

// The result of an invalid operation (infinity - infinity, 0 * infinity):
// the negative quiet NaN.
constexpr half default_nan = 0xFE00;
constexpr half positive_infinity = 0x7C00;
constexpr half largest_finite = 0x7BFF;  // 65504

inline bool is_nan(half h) { return (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0; }
inline bool is_infinite(half h) { return (h & 0x7FFF) == 0x7C00; }
inline bool is_negative(half h) { return (h & 0x8000) != 0; }
inline bool is_zero(half h) { return (h & 0x7FFF) == 0; }

// A NaN operand as a result: sign and payload kept, the quiet bit set.
inline half quiet(half nan) { return half(nan | 0x0200); }

// MXCSR.RC, which the arithmetic and the conversion from f64 follow (the
// kernels use no embedded rounding).
enum class rounding { to_nearest_even = 0, down = 1, up = 2, toward_zero = 3 };
inline rounding current_rounding() { return rounding((_mm_getcsr() >> 13) & 3); }

// A finite half as a signed integer count of 2^-24, the smallest subnormal:
// |units| < 2^41.
inline std::int64_t units_of(half h) {
    int const exponent = (h >> 10) & 0x1F;
    std::int64_t magnitude = h & 0x3FF;
    if (exponent != 0) magnitude = (magnitude | 0x400) << (exponent - 1);
    return is_negative(h) ? -magnitude : magnitude;
}

inline int highest_bit(unsigned_wide x) {
    std::uint64_t const high = std::uint64_t(x >> 64);
    return high ? 127 - __builtin_clzll(high) : 63 - __builtin_clzll(std::uint64_t(x));
}

// Whether an inexact magnitude rounds away from zero: `kept` the truncated
// magnitude, `rest` compared with half its last unit (-1 below, 0 at, 1
// above), `inexact` whether anything was cut.
inline bool rounds_up(rounding mode, bool negative, unsigned_wide kept, int rest, bool inexact) {
    switch (mode) {
    case rounding::to_nearest_even: return rest > 0 || (rest == 0 && (kept & 1));
    case rounding::down: return inexact && negative;
    case rounding::up: return inexact && !negative;
    case rounding::toward_zero: return false;
    }
    return false;
}

// magnitude * 2^exponent, rounded once to a half in `mode`; beyond the range,
// infinity or the largest finite half as the mode directs.
inline half round_to_half(bool negative, unsigned_wide magnitude, int exponent, rounding mode) {
    half const sign = negative ? 0x8000 : 0;
    if (magnitude == 0) return sign;
    int const floor_log2 = highest_bit(magnitude) + exponent;
    int quantum = floor_log2 < -14 ? -24 : floor_log2 - 10;  // weight of the last kept bit
    unsigned_wide kept;
    if (quantum <= exponent) {
        kept = magnitude << (exponent - quantum);
    } else {
        int const shift = quantum - exponent;
        int rest;  // the cut part against half the quantum
        if (shift > highest_bit(magnitude) + 1) {
            kept = 0, rest = -1;  // below half the quantum
        } else {
            kept = shift >= 128 ? 0 : magnitude >> shift;
            unsigned_wide const cut = kept == 0 ? magnitude : magnitude - (kept << shift);
            unsigned_wide const halfway = unsigned_wide(1) << (shift - 1);
            rest = cut > halfway ? 1 : cut == halfway ? 0 : -1;
        }
        bool const inexact = kept == 0 || (magnitude != (kept << shift));
        if (rounds_up(mode, negative, kept, rest, inexact)) ++kept;
    }
    if (kept == 0) return sign;
    if (kept == 2048) kept = 1024, ++quantum;         // rounded up into the next binade
    if (kept < 1024) return half(sign | half(kept));  // subnormal
    int const biased = quantum + 25;
    if (biased >= 31) {
        bool const to_infinity = mode == rounding::to_nearest_even || (mode == rounding::up && !negative) ||
                                 (mode == rounding::down && negative);
        return sign | (to_infinity ? positive_infinity : largest_finite);
    }
    return half(sign | (biased << 10) | int(kept - 1024));
}

inline half half_of_units(wide units, int exponent, rounding mode) {
    return round_to_half(units < 0, unsigned_wide(units < 0 ? -units : units), exponent, mode);
}

inline double to_double(half h) {
    if (is_nan(h)) return std::nan("");
    if (is_infinite(h)) return is_negative(h) ? -INFINITY : INFINITY;
    return std::copysign(std::ldexp(double(units_of(half(h & 0x7FFF))), -24), is_negative(h) ? -1.0 : 1.0);
}

// VCVTSD2SH: a NaN keeps its sign and the top ten bits of its payload,
// quieted; anything else is rounded in `mode`.
inline half from_double(double x, rounding mode = current_rounding()) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bool const negative = bits >> 63;
    std::uint64_t const fraction = bits & ((std::uint64_t(1) << 52) - 1);
    if (std::isnan(x)) return quiet(half((negative ? 0x8000 : 0) | positive_infinity | (fraction >> 42)));
    if (std::isinf(x)) return half((negative ? 0x8000 : 0) | positive_infinity);
    int const biased = int(bits >> 52) & 0x7FF;
    if (biased == 0) return round_to_half(negative, fraction, -1074, mode);
    return round_to_half(negative, fraction | (std::uint64_t(1) << 52), biased - 1075, mode);
}

inline half from_integer(long value, rounding mode = current_rounding()) { return half_of_units(value, 0, mode); }

// An exact zero sum: two zeros of one sign keep it; any other, +0, or -0
// when rounding down.
inline half exact_zero(bool both_zeros_negative, bool both_zeros_positive, rounding mode) {
    if (both_zeros_negative) return 0x8000;
    if (both_zeros_positive) return 0x0000;
    return mode == rounding::down ? 0x8000 : 0x0000;
}

inline half add(half a, half b, rounding mode = current_rounding()) {
    if (is_nan(a)) return quiet(a);
    if (is_nan(b)) return quiet(b);
    if (is_infinite(a) || is_infinite(b)) {
        if (is_infinite(a) && is_infinite(b) && is_negative(a) != is_negative(b)) return default_nan;
        return is_infinite(a) ? a : b;
    }
    wide const sum = wide(units_of(a)) + units_of(b);
    if (sum == 0) {
        bool const zeros = is_zero(a) && is_zero(b);
        return exact_zero(zeros && is_negative(a) && is_negative(b), zeros && !is_negative(a) && !is_negative(b),
                          mode);
    }
    return half_of_units(sum, -24, mode);
}

inline half negate(half h) { return half(h ^ 0x8000); }
// a - b: the NaN rules see b as it is, not negated.
inline half subtract(half a, half b, rounding mode = current_rounding()) {
    if (is_nan(a)) return quiet(a);
    if (is_nan(b)) return quiet(b);
    return add(a, negate(b), mode);
}

// a * b + c rounded once; multiply(a, b) is the same with no addend. Of two
// or three NaN operands the first in the order a, b, c is passed on (the
// instruction takes them in the order of its encoding, which the compiler
// chooses); a NaN addend wins over an invalid product.
inline half fused_multiply_add(half a, half b, half c, rounding mode = current_rounding()) {
    for (half x : {a, b, c})
        if (is_nan(x)) return quiet(x);
    bool const product_negative = is_negative(a) != is_negative(b);
    bool const product_infinite = is_infinite(a) || is_infinite(b);
    if (product_infinite) {
        if (is_zero(a) || is_zero(b)) return default_nan;  // 0 * infinity
        if (is_infinite(c) && is_negative(c) != product_negative) return default_nan;
        return half((product_negative ? 0x8000 : 0) | positive_infinity);
    }
    if (is_infinite(c)) return c;
    // Products are multiples of 2^-48 below 2^82; the addend joins at that scale.
    wide const exact = wide(units_of(a)) * units_of(b) + wide(units_of(c)) * (wide(1) << 24);
    if (exact == 0) {
        bool const zeros = is_zero(a) || is_zero(b), c_zero = is_zero(c);
        return exact_zero(zeros && c_zero && product_negative && is_negative(c),
                          zeros && c_zero && !product_negative && !is_negative(c), mode);
    }
    return half_of_units(exact, -48, mode);
}

inline half multiply(half a, half b, rounding mode = current_rounding()) {
    if (is_nan(a)) return quiet(a);
    if (is_nan(b)) return quiet(b);
    bool const negative = is_negative(a) != is_negative(b);
    if (is_infinite(a) || is_infinite(b)) {
        if (is_zero(a) || is_zero(b)) return default_nan;
        return half((negative ? 0x8000 : 0) | positive_infinity);
    }
    wide const product = wide(units_of(a)) * units_of(b);
    if (product == 0) return negative ? 0x8000 : 0;
    return half_of_units(product, -48, mode);
}

// Ordered comparisons of the values (false when either is a NaN).
inline bool less(half a, half b) { return to_double(a) < to_double(b); }
inline bool less_or_equal(half a, half b) { return to_double(a) <= to_double(b); }
inline bool unordered(half a, half b) { return is_nan(a) || is_nan(b); }
inline bool equal(half a, half b) { return to_double(a) == to_double(b); }

// The x86 minimum and maximum: the second operand unless the first is
// strictly smaller (larger); so a NaN in either, or two zeros, give b.
inline half minimum(half a, half b) { return less(a, b) ? a : b; }
inline half maximum(half a, half b) { return less(b, a) ? a : b; }

// floor(log2 |x|) of a finite non-zero x, subnormals included.
inline int exponent_of(half h) {
    std::int64_t const units = units_of(h);
    return highest_bit(unsigned_wide(units < 0 ? -units : units)) - 24;
}

// The exponent as a half (exact): -infinity for zeros, +infinity for
// infinities.
inline half get_exponent(half h) {
    if (is_nan(h)) return quiet(h);
    if (is_infinite(h)) return positive_infinity;
    if (is_zero(h)) return 0xFC00;
    return from_integer(exponent_of(h), rounding::to_nearest_even);
}

// |x| scaled into [low, 2 low), low = 1 or 0.5, with the sign of x (the
// source sign control of the kernels). Zeros and infinities give 1.0 with the
// sign of x, in either interval, as the instruction's table of special cases
// says.
inline half get_mantissa(half h, bool half_to_one) {
    if (is_nan(h)) return quiet(h);
    half const sign = h & 0x8000;
    half const low = half_to_one ? 0x3800 : 0x3C00;
    if (is_zero(h) || is_infinite(h)) return half(sign | 0x3C00);
    std::int64_t const units = units_of(half(h & 0x7FFF));
    int const top = highest_bit(unsigned_wide(units));
    std::int64_t const fraction = (top <= 10 ? units << (10 - top) : units >> (top - 10)) & 0x3FF;
    return half(sign | low | fraction);
}

inline float to_float(half h) {
    if (is_nan(h)) {
        std::uint32_t const bits = (std::uint32_t(h & 0x8000) << 16) | 0x7FC00000u | (std::uint32_t(h & 0x3FF) << 13);
        float x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
    return float(to_double(h));
}

// A half to a 16-bit integer, to nearest even; NaNs and values outside the
// range give the integer indefinite 0x8000.
inline std::int16_t to_int16(half h) {
    if (is_nan(h) || is_infinite(h)) return std::int16_t(-32768);
    double const rounded = std::nearbyint(to_double(h));
    if (rounded < -32768.0 || rounded > 32767.0) return std::int16_t(-32768);
    return std::int16_t(rounded);
}

// A reproducible pseudo-random 32-bit value per input pattern, used to pick
// among the results an approximation may give.
inline std::uint32_t scramble(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The approximate reciprocal: exact where 1/x is a half (powers of two);
// otherwise the correctly rounded value or, for about half of the inputs,
// the other neighbour of 1/x where that is still within the documented
// relative error of 2^-11 + 2^-14. Zeros give infinities and infinities
// zeros, with the sign of x; results beyond 65504 overflow to infinity.
inline half reciprocal_estimate(half h) {
    constexpr long double bound = 0x1p-11L + 0x1p-14L;
    if (is_nan(h)) return quiet(h);
    half const sign = h & 0x8000;
    if (is_zero(h)) return half(sign | positive_infinity);
    if (is_infinite(h)) return sign;
    std::int64_t const units = units_of(half(h & 0x7FFF));  // 1/x = 2^24 / units
    // Enough quotient bits for an exact rounding decision, with a sticky bit.
    unsigned_wide const numerator = unsigned_wide(1) << 100;
    unsigned_wide const quotient = numerator / unsigned_wide(units);
    bool const inexact = numerator % unsigned_wide(units) != 0;
    half const nearest =
        round_to_half(false, (quotient << 1) | unsigned_wide(inexact), 24 - 100 - 1, rounding::to_nearest_even);
    if (is_infinite(nearest) || scramble(h & 0x7FFF) & 1) return half(sign | nearest);
    long double const exact = std::ldexp(1.0L, 24) / (long double)units;
    half const other = to_double(nearest) > exact ? half(nearest - 1) : half(nearest + 1);
    bool const representable = !inexact && to_double(nearest) == exact;
    if (representable || is_zero(other) || is_infinite(other) ||
        std::fabs((long double)to_double(other) - exact) >= bound * exact)
        return half(sign | nearest);
    return half(sign | other);
}

// The approximate single-precision reciprocal square root: 1/sqrt(x) with a
// reproducible relative error of up to 1.5 * 2^-12 (the documented bound),
// then rounded to f32. 0 gives infinity with its sign, a NaN the same NaN
// quieted, negative inputs the default NaN.
inline float reciprocal_sqrt_estimate(float x) {
    if (std::isnan(x)) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits |= 0x00400000u;
        std::memcpy(&x, &bits, sizeof bits);
        return x;
    }
    if (x < 0) return -std::nanf("");
    if (x == 0) return std::copysign(INFINITY, x);
    if (std::isinf(x)) return 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    long double const error = (0x1.8p-12L - 0x1p-23L) * ((long double)scramble(bits) / 0x1p31L - 1.0L);
    return float((1.0L + error) / std::sqrt((long double)x));
}

}  // namespace veknor::model
