// AVX-512 Hamming and Jaccard distances over packed bits, counted by VPOPCNTQ.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(ice)

namespace veknor {
namespace {

// Walks n bytes in 64-byte blocks and hands each pair of blocks to count.
// Up to 256 bytes there is no loop: zero to three full blocks, then one
// block of the remaining 1 to 64 bytes under a mask (none for n = 0). Longer
// inputs loop over full blocks while 64 bytes or more remain, then mask the
// remaining n mod 64 bytes. Masked-off bytes read as zero and count nothing.
//   load(p): a full block at p.
template <typename load_type, typename count_type>
void count_blocks(veknor_b8_t const* a, veknor_b8_t const* b, std::uint64_t n, load_type load,
                  count_type count) noexcept {
    std::uint64_t i = 0;
    if (n <= 256) {
        if (n > 64) count(load(a), load(b)), i = 64;
        if (n > 128) count(load(a + 64), load(b + 64)), i = 128;
        if (n > 192) count(load(a + 128), load(b + 128)), i = 192;
    } else {
        for (; i + 128 <= n; i += 128) {
            count(load(a + i), load(b + i));
            count(load(a + i + 64), load(b + i + 64));
        }
        if (i + 64 <= n) count(load(a + i), load(b + i)), i += 64;
    }
    __mmask64 const last = tail_mask_x64(n - i);
    count(_mm512_maskz_loadu_epi8(last, a + i), _mm512_maskz_loadu_epi8(last, b + i));
}

// Hamming reads each block once, so its loads may be folded into the XOR;
// Jaccard reads each twice (AND, OR) and takes load_full, which keeps the
// block in a register instead of loading it twice.
auto const load_foldable = [](auto const* p) noexcept { return _mm512_loadu_si512(p); };

// count_blocks with load, or by halves (load_halves) if the inputs stream
// from memory.
auto const load_streaming = [](auto const* p) noexcept { return in_register(load_halves(p)); };
template <typename load_type, typename count_type>
__attribute__((always_inline)) inline void count_blocks_sized(veknor_b8_t const* a, veknor_b8_t const* b,
                                                              std::uint64_t n, load_type load,
                                                              count_type count) noexcept {
    if (streams_from_memory<veknor_b8_t>(n))
        count_blocks(a, b, n, load_streaming, count);
    else
        count_blocks(a, b, n, load, count);
}

// The horizontal sums of two vectors of 64-bit counts, reduced side by side
// and converted exactly to f64 without leaving the vector registers: a count
// c < 2^52 is the f64 with the bits of 2^52 OR c, less 2^52 (bit counts of
// any addressable input are far below 2^52). Saves the trip through general
// registers at the end of the kernel, whose latency shows on short inputs.
inline void sum_counts(__m512i x, __m512i y, double& sum_of_x, double& sum_of_y) noexcept {
    __m512i const pairs = _mm512_add_epi64(_mm512_unpacklo_epi64(x, y), _mm512_unpackhi_epi64(x, y));
    __m256i const x4 = _mm256_add_epi64(_mm512_castsi512_si256(pairs), _mm512_extracti64x4_epi64(pairs, 1));
    __m128i const x2 = _mm_add_epi64(_mm256_castsi256_si128(x4), _mm256_extracti128_si256(x4, 1));
    __m128d const two_to_52 = _mm_set1_pd(4503599627370496.0);
    __m128d const sums = _mm_sub_pd(_mm_or_pd(_mm_castsi128_pd(x2), two_to_52), two_to_52);
    sum_of_x = _mm_cvtsd_f64(sums), sum_of_y = _mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums));
}

}  // namespace
}  // namespace veknor

extern "C" {

// Per-lane 64-bit counts of the XOR, summed horizontally once; identical to
// the serial and haswell kernels for every input.
void veknor_hamming_b8_ice(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    __m512i differing = _mm512_setzero_si512();
    count_blocks_sized(a, b, n, load_foldable, [&](__m512i x, __m512i y) {
        differing = _mm512_add_epi64(differing, _mm512_popcnt_epi64(_mm512_xor_si512(x, y)));
    });
    *result = double(std::uint64_t(reduce_add_i64x8(differing)));
}

// Per-lane 64-bit counts of the AND and the OR, summed side by side and
// converted exactly; an empty union gives 1, otherwise 1 - intersection /
// union in f64. Identical to serial and haswell.
void veknor_jaccard_b8_ice(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    __m512i intersection = _mm512_setzero_si512(), union_ = _mm512_setzero_si512();
    count_blocks_sized(a, b, n, load_full, [&](__m512i x, __m512i y) {
        intersection = _mm512_add_epi64(intersection, _mm512_popcnt_epi64(_mm512_and_si512(x, y)));
        union_ = _mm512_add_epi64(union_, _mm512_popcnt_epi64(_mm512_or_si512(x, y)));
    });
    double both, either;
    sum_counts(intersection, union_, both, either);
    *result = either == 0 ? 1.0 : 1.0 - both / either;
}

}  // extern "C"

VEKNOR_TARGET_END
