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

// 64-bit words as blocks of the walk (avx2.h): counters per chain that do
// not wait on one another.
struct word_pair {
    std::uint64_t first, second;
};
struct word_blocks {
    static constexpr veknor_size_t width = 8;
    static std::uint64_t load(veknor_b8_t const* p) noexcept { return load_word(p); }
    static word_pair load_pair(veknor_b8_t const* p) noexcept { return {load(p), load(p + 8)}; }
};

// Four chains of words, the last n mod 8 bytes one by one into the second.
inline std::uint64_t count_differing_bits(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n) noexcept {
    std::uint64_t c[4] = {};
    veknor_size_t i = accumulate_chains<word_blocks, 4>(
        n, c, [](std::uint64_t& count, std::uint64_t x, std::uint64_t y) noexcept { count += popcount(x ^ y); }, a, b);
    for (; i < n; ++i) c[1] += popcount(std::uint64_t(a[i] ^ b[i]));
    return (c[0] + c[1]) + (c[2] + c[3]);
}

struct intersection_and_union {
    std::uint64_t intersection, union_;
};

// Two chains of words, the last bytes one by one into the second.
inline intersection_and_union count_and_or_bits(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n) noexcept {
    intersection_and_union c[2] = {};
    veknor_size_t i = accumulate_chains<word_blocks, 2>(
        n, c,
        [](intersection_and_union& count, std::uint64_t x, std::uint64_t y) noexcept {
            count.intersection += popcount(x & y), count.union_ += popcount(x | y);
        },
        a, b);
    for (; i < n; ++i)
        c[1].intersection += popcount(std::uint64_t(a[i] & b[i])), c[1].union_ += popcount(std::uint64_t(a[i] | b[i]));
    return {c[0].intersection + c[1].intersection, c[0].union_ + c[1].union_};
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
