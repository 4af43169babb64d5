// Software model of the vector operations of the sapphire level
// (kernels/sapphire.h), for the model build of the sapphire kernels
// (VEKNOR_MODEL): the same names and meaning, lane by lane, on any x86-64
// processor. Half-precision results come from half_model.h, each rounded
// once in the rounding mode MXCSR holds when the operation runs; masked loads
// and stores touch exactly the lanes of their mask; reductions add in the
// kernels' halving order. Test-only.
#pragma once

#include "half_model.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veknor {
namespace {

using half = std::uint16_t;
// Lanes hold binary16 bit patterns, so integer operators on them are not arithmetic; values go
// through the model functions. Lane 0 sits at the lowest address. For complex data a pair takes
// two neighbouring lanes, the even one first.
struct f16x32 {
    half lane[32];
};
// The bytes carry no signedness: each operation that reads them decides between i8 and u8.
struct bytes64 {
    std::uint8_t lane[64];
};
using mask32 = std::uint32_t;
using mask64 = std::uint64_t;

// The first r lanes: r = 5 gives 0x1F, r = 0 an empty mask. Full width needs its own branch, since
// shifting a 32-bit value by 32 is undefined.
inline mask32 tail_mask32(std::size_t r) noexcept { return r >= 32 ? ~mask32(0) : (mask32(1) << r) - 1; }
inline mask64 tail_mask64(std::size_t r) noexcept { return r >= 64 ? ~mask64(0) : (mask64(1) << r) - 1; }

// The result is built in a separate vector, so lane_result may read any lane of its inputs, as
// swap_parts_f16x32 does.
template <typename operation>
inline f16x32 each_lane(operation&& lane_result) noexcept {
    f16x32 r;
    for (int k = 0; k < 32; ++k) r.lane[k] = lane_result(k);
    return r;
}

template <typename predicate>
inline mask32 each_lane_mask(predicate&& lane_test) noexcept {
    mask32 m = 0;
    for (int k = 0; k < 32; ++k)
        if (lane_test(k)) m |= mask32(1) << k;
    return m;
}

// The mask is tested before memory is touched, so p + k may lie past the end of the buffer for a
// lane that is off; such lanes become +0. Copying with memcpy allows an unaligned p.
inline f16x32 load_f16x32(mask32 m, half const* p) noexcept {
    return each_lane([&](int k) -> half {
        if (!(m >> k & 1)) return 0;
        half h;
        std::memcpy(&h, p + k, sizeof h);
        return h;
    });
}
inline f16x32 load_f16x32(half const* p) noexcept { return load_f16x32(~mask32(0), p); }
// Lanes that are off leave their memory as it was; they are not zeroed.
inline void store_f16x32(half* p, mask32 m, f16x32 v) noexcept {
    for (int k = 0; k < 32; ++k)
        if (m >> k & 1) std::memcpy(p + k, &v.lane[k], sizeof(half));
}
inline void store_f16x32(half* p, f16x32 v) noexcept { store_f16x32(p, ~mask32(0), v); }
// Takes a bit pattern, not a number: 1.0 is 0x3C00.
inline f16x32 broadcast_f16x32(half h) noexcept {
    return each_lane([&](int) { return h; });
}
inline f16x32 zero_f16x32() noexcept { return broadcast_f16x32(0); }

// MXCSR is read once per vector operation, as the instruction does.
inline f16x32 add_f16x32(f16x32 a, f16x32 b) noexcept {
    model::rounding const mode = model::current_rounding();
    return each_lane([&](int k) { return model::add(a.lane[k], b.lane[k], mode); });
}
inline f16x32 sub_f16x32(f16x32 a, f16x32 b) noexcept {
    model::rounding const mode = model::current_rounding();
    return each_lane([&](int k) { return model::subtract(a.lane[k], b.lane[k], mode); });
}
inline f16x32 mul_f16x32(f16x32 a, f16x32 b) noexcept {
    model::rounding const mode = model::current_rounding();
    return each_lane([&](int k) { return model::multiply(a.lane[k], b.lane[k], mode); });
}
// A lane that is off returns c bit for bit. That differs from a fused step on zeroed inputs, where
// rounding to nearest turns c = -0 into +0 and a NaN comes back quieted.
inline f16x32 fmadd_f16x32(mask32 m, f16x32 a, f16x32 b, f16x32 c) noexcept {
    model::rounding const mode = model::current_rounding();
    return each_lane([&](int k) {
        return m >> k & 1 ? model::fused_multiply_add(a.lane[k], b.lane[k], c.lane[k], mode) : c.lane[k];
    });
}
inline f16x32 fmadd_f16x32(f16x32 a, f16x32 b, f16x32 c) noexcept { return fmadd_f16x32(~mask32(0), a, b, c); }
// Operand order matters: with a NaN in a and 1 in b the result is 1, the other way round it is the
// NaN. One operand is returned unchanged, so no rounding mode is read.
inline f16x32 min_f16x32(f16x32 a, f16x32 b) noexcept {
    return each_lane([&](int k) { return model::minimum(a.lane[k], b.lane[k]); });
}
inline f16x32 max_f16x32(f16x32 a, f16x32 b) noexcept {
    return each_lane([&](int k) { return model::maximum(a.lane[k], b.lane[k]); });
}

// Pairs with mantissa_1_2_f16x32 to split a finite non-zero x: 6.0 gives exponent 2 and mantissa
// 1.5.
inline f16x32 exponent_f16x32(f16x32 x) noexcept {
    return each_lane([&](int k) { return model::get_exponent(x.lane[k]); });
}
inline f16x32 mantissa_1_2_f16x32(f16x32 x) noexcept {
    return each_lane([&](int k) { return model::get_mantissa(x.lane[k], false); });
}
// For 6.0 this gives 0.75, while exponent_f16x32 still gives 2; rebuilding x from the two takes
// the exponent plus one.
inline f16x32 mantissa_half_1_f16x32(f16x32 x) noexcept {
    return each_lane([&](int k) { return model::get_mantissa(x.lane[k], true); });
}
inline f16x32 reciprocal_estimate_f16x32(f16x32 x) noexcept {
    return each_lane([&](int k) { return model::reciprocal_estimate(x.lane[k]); });
}

inline mask32 greater_f16x32(f16x32 a, f16x32 b) noexcept {
    return each_lane_mask([&](int k) { return model::less(b.lane[k], a.lane[k]); });
}
// Not the same as greater_f16x32: a NaN in either operand sets the bit here and clears it there.
inline mask32 not_at_most_f16x32(f16x32 a, f16x32 b) noexcept {
    return each_lane_mask([&](int k) { return !model::less_or_equal(a.lane[k], b.lane[k]); });
}
inline mask32 ordered_f16x32(f16x32 a, f16x32 b) noexcept {
    return each_lane_mask([&](int k) { return !model::unordered(a.lane[k], b.lane[k]); });
}
// Values are compared, not bits: +0 and -0 count as equal, and a NaN differs even from itself.
inline mask32 different_f16x32(f16x32 a, f16x32 b) noexcept {
    return each_lane_mask([&](int k) { return !model::equal(a.lane[k], b.lane[k]); });
}

// Flips the sign bit of the odd lanes, the imaginary parts, without rounding.
inline f16x32 conjugate_f16x32(f16x32 x) noexcept {
    return each_lane([&](int k) { return k & 1 ? model::negate(x.lane[k]) : x.lane[k]; });
}
inline f16x32 swap_parts_f16x32(f16x32 x) noexcept {
    return each_lane([&](int k) { return x.lane[k ^ 1]; });
}

// Each pass folds the upper half onto the lower: lane 0 takes lane 16, then 8, 4, 2 and 1. Every
// addition rounds, so another order could change the result's bits. Working in place is sound
// because a pass writes only below width and reads its second operands from above it.
inline half reduce_add_f16x32(f16x32 x) noexcept {
    model::rounding const mode = model::current_rounding();
    for (int width = 16; width >= 1; width /= 2)
        for (int k = 0; k < width; ++k) x.lane[k] = model::add(x.lane[k], x.lane[k + width], mode);
    return x.lane[0];
}

// Rounds straight from f64; a detour through f32 could round twice.
inline half half_from_f64(double x) noexcept { return model::from_double(x); }
inline float f32_from_half(half h) noexcept { return model::to_float(h); }

inline bytes64 load_bytes64(mask64 m, void const* p) noexcept {
    bytes64 v;
    for (int k = 0; k < 64; ++k) {
        v.lane[k] = 0;
        if (m >> k & 1) std::memcpy(&v.lane[k], static_cast<std::uint8_t const*>(p) + k, 1);
    }
    return v;
}
inline bytes64 load_bytes64(void const* p) noexcept { return load_bytes64(~mask64(0), p); }
inline void store_bytes64(void* p, mask64 m, bytes64 v) noexcept {
    for (int k = 0; k < 64; ++k)
        if (m >> k & 1) std::memcpy(static_cast<std::uint8_t*>(p) + k, &v.lane[k], 1);
}
inline void store_bytes64(void* p, bytes64 v) noexcept { store_bytes64(p, ~mask64(0), v); }

// The cast gives the byte its sign: 0xFF becomes -1, where the u8 version gives 255. Integers up
// to 2048 are exact in a half, so the rounding mode cannot affect these conversions.
inline f16x32 lower_i8_as_f16x32(bytes64 v) noexcept {
    return each_lane([&](int k) { return model::from_integer(std::int8_t(v.lane[k])); });
}
inline f16x32 upper_i8_as_f16x32(bytes64 v) noexcept {
    return each_lane([&](int k) { return model::from_integer(std::int8_t(v.lane[32 + k])); });
}
inline f16x32 lower_u8_as_f16x32(bytes64 v) noexcept {
    return each_lane([&](int k) { return model::from_integer(v.lane[k]); });
}
inline f16x32 upper_u8_as_f16x32(bytes64 v) noexcept {
    return each_lane([&](int k) { return model::from_integer(v.lane[32 + k]); });
}
// Keeps the low byte of each 16-bit integer without saturating: 300 is 0x12C and becomes 44, -1
// becomes 0xFF. Inputs must already be within the range of the byte type. A NaN or an infinity
// converts to 0x8000 and so leaves 0.
inline bytes64 bytes_from_f16x32(f16x32 lower, f16x32 upper) noexcept {
    bytes64 v;
    for (int k = 0; k < 32; ++k) {
        v.lane[k] = std::uint8_t(model::to_int16(lower.lane[k]));
        v.lane[32 + k] = std::uint8_t(model::to_int16(upper.lane[k]));
    }
    return v;
}

// byte_result returns an int that is narrowed here, so it must bring its result into range itself.
template <typename combine>
inline bytes64 each_byte(bytes64 a, bytes64 b, combine&& byte_result) noexcept {
    bytes64 r;
    for (int k = 0; k < 64; ++k) r.lane[k] = std::uint8_t(byte_result(a.lane[k], b.lane[k]));
    return r;
}
inline bytes64 add_saturate_i8x64(bytes64 a, bytes64 b) noexcept {
    return each_byte(a, b, [](std::uint8_t x, std::uint8_t y) {
        // The sum is formed in int, where it cannot wrap: 100 + 100 is 200 and is clamped to 127.
        int const sum = std::int8_t(x) + std::int8_t(y);
        return sum > 127 ? 127 : sum < -128 ? -128 : sum;
    });
}
inline bytes64 add_saturate_u8x64(bytes64 a, bytes64 b) noexcept {
    return each_byte(a, b, [](std::uint8_t x, std::uint8_t y) { return x + y > 255 ? 255 : x + y; });
}

inline float reciprocal_sqrt_estimate_f32(float x) noexcept { return model::reciprocal_sqrt_estimate(x); }
// Computes c - a * b with a single rounding, so the low bits of the product survive when it nearly
// cancels c.
inline float negated_fmadd_f32(float a, float b, float c) noexcept { return std::fma(-a, b, c); }

}  // namespace
}  // namespace veknor
