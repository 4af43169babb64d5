// The scalar intersection count of two sorted sets: the whole of the serial
// kernels, and the short-input and remainder paths of the accelerated ones.
// Baseline code with internal linkage; include it before any target region.
#pragma once

#include <veknor.h>

#include <cstdint>

namespace veknor {
namespace {

// Very unequal sizes switch from the linear merge to galloping search, whose
// cost grows with the smaller set and only logarithmically with the larger.
constexpr std::uint64_t galloping_factor = 64;

template <typename member>
std::uint64_t intersect_by_merge(member const* small, std::uint64_t s, member const* large,
                                 std::uint64_t l) noexcept {
    std::uint64_t count = 0, i = 0, j = 0;
    while (i < s && j < l) {
        member const x = small[i], y = large[j];
        count += x == y;
        if (x < y) ++i;
        else ++j;
    }
    return count;
}

template <typename member>
std::uint64_t intersect_by_galloping(member const* small, std::uint64_t s, member const* large,
                                     std::uint64_t l) noexcept {
    std::uint64_t count = 0, lo = 0;  // lo never moves back
    for (std::uint64_t i = 0; i < s; ++i) {
        member const x = small[i];
        std::uint64_t hi = lo + 1 < l ? lo + 1 : l;
        while (hi < l && large[hi] < x) {
            lo = hi;
            hi = 2 * hi < l ? 2 * hi : l;
        }
        while (lo < hi) {  // first position in [lo, hi) not below x
            std::uint64_t const mid = lo + (hi - lo) / 2;
            if (large[mid] < x) lo = mid + 1;
            else hi = mid;
        }
        count += lo < l && large[lo] == x;
    }
    return count;
}

// The smaller set has fewer members; on a tie it is a.
template <typename member>
std::uint64_t intersect_scalar(member const* a, member const* b, std::uint64_t a_length,
                               std::uint64_t b_length) noexcept {
    bool const a_is_smaller = a_length <= b_length;
    member const* small = a_is_smaller ? a : b;
    member const* large = a_is_smaller ? b : a;
    std::uint64_t const s = a_is_smaller ? a_length : b_length;
    std::uint64_t const l = a_is_smaller ? b_length : a_length;
    if (l < galloping_factor * s) return intersect_by_merge(small, s, large, l);
    return intersect_by_galloping(small, s, large, l);
}

}  // namespace
}  // namespace veknor
