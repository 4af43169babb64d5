// Hamming and Jaccard distances over packed bits with the POPCNT instruction:
// 64-bit words, then the last n mod 8 bytes one by one. Counts are unsigned
// 64-bit, so every length is exact; results equal the serial kernels'.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "../kernels.h"
#include "../scalar.h"
#include "../haswell.h"

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

inline std::uint64_t load_word(veknor_b8_t const* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline std::uint64_t popcount(std::uint64_t x) noexcept { return std::uint64_t(_mm_popcnt_u64(x)); }

// Four words per step into independent counters, so that the counts do not
// wait on one another.
inline std::uint64_t count_differing_bits(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n) noexcept {
    std::uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    veknor_size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        c0 += popcount(load_word(a + i) ^ load_word(b + i));
        c1 += popcount(load_word(a + i + 8) ^ load_word(b + i + 8));
        c2 += popcount(load_word(a + i + 16) ^ load_word(b + i + 16));
        c3 += popcount(load_word(a + i + 24) ^ load_word(b + i + 24));
    }
    for (; i + 8 <= n; i += 8) c0 += popcount(load_word(a + i) ^ load_word(b + i));
    for (; i < n; ++i) c1 += popcount(std::uint64_t(a[i] ^ b[i]));
    return (c0 + c1) + (c2 + c3);
}

struct intersection_and_union {
    std::uint64_t intersection, union_;
};

inline intersection_and_union count_and_or_bits(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n) noexcept {
    std::uint64_t and0 = 0, and1 = 0, or0 = 0, or1 = 0;
    veknor_size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        std::uint64_t const x0 = load_word(a + i), y0 = load_word(b + i);
        std::uint64_t const x1 = load_word(a + i + 8), y1 = load_word(b + i + 8);
        and0 += popcount(x0 & y0), or0 += popcount(x0 | y0);
        and1 += popcount(x1 & y1), or1 += popcount(x1 | y1);
    }
    if (i + 8 <= n) {
        std::uint64_t const x = load_word(a + i), y = load_word(b + i);
        and0 += popcount(x & y), or0 += popcount(x | y);
        i += 8;
    }
    for (; i < n; ++i) and1 += popcount(std::uint64_t(a[i] & b[i])), or1 += popcount(std::uint64_t(a[i] | b[i]));
    return {and0 + and1, or0 + or1};
}

}  // namespace
}  // namespace veknor

using namespace veknor;

extern "C" {

void veknor_hamming_b8_haswell(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(count_differing_bits(a, b, n));
}

// 1 - |a & b| / |a | b| in f64; an empty union gives 1.
void veknor_jaccard_b8_haswell(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    intersection_and_union const counts = count_and_or_bits(a, b, n);
    *result = counts.union_ == 0 ? 1.0 : 1.0 - double(counts.intersection) / double(counts.union_);
}

}  // extern "C"

VEKNOR_TARGET_END
