// Pieces shared by the portable kernels of every family: how an element
// becomes a number, and sums split into independent partials that the
// compiler can keep in vector lanes at the x86-64 baseline. Internal linkage
// only; include it before any target region.
#pragma once

#include <veknor.h>

#include <cstdint>

namespace veknor {
namespace {

// Independent partial sums per reduction: two SSE registers of f32, four of
// f64. Sixteen measured no faster.
constexpr int serial_lanes = 8;

// Adds the upper half of the partials to the lower half until one is left.
template <typename sum_type>
sum_type reduce_partials(sum_type (&partial)[serial_lanes]) noexcept {
    for (int width = serial_lanes / 2; width > 0; width /= 2)
        for (int k = 0; k < width; ++k) partial[k] += partial[k + width];
    return partial[0];
}

// Sum of term(i) over i < n, in serial_lanes partials. Give term its
// pointers by value: captured by reference they defeat the vectoriser.
template <typename sum_type, typename term_of>
sum_type sum_in_partials(veknor_size_t n, term_of term) noexcept {
    sum_type partial[serial_lanes] = {};
    veknor_size_t i = 0;
    for (; i + serial_lanes <= n; i += serial_lanes)
        for (int k = 0; k < serial_lanes; ++k) partial[k] += term(i + k);
    for (int k = 0; i < n; ++i, ++k) partial[k] += term(i);
    return reduce_partials(partial);
}

// Byte kernels: every product and squared difference is at most 255^2, so a
// 32-bit sum is exact over a block of this many elements; block sums add up
// in 64 bits, exact for any length memory can hold. Integer sums may be
// reassociated, so plain loops over a block vectorise.
constexpr veknor_size_t exact_int32_block = 32768;  // 32768 * 255^2 < 2^31

inline veknor_size_t min_size(veknor_size_t x, veknor_size_t y) noexcept { return x < y ? x : y; }

// f16 and bf16 share one storage type, so the conversion travels as a value.
auto const as_is = [](auto x) noexcept { return x; };
auto const from_f16 = [](veknor_f16_t x) noexcept { return f16_to_f32(x); };
auto const from_bf16 = [](veknor_bf16_t x) noexcept { return bf16_to_f32(x); };

}  // namespace
}  // namespace veknor
