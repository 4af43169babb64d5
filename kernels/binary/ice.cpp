// AVX-512 Hamming and Jaccard distances over packed bits, counted by VPOPCNTQ.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>

#pragma GCC push_options
#pragma GCC target( \
    "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512vnni,avx512ifma,avx512vbmi2,avx512bitalg,avx512vpopcntdq")

namespace veknor {
namespace {

// Walks n bytes in 64-byte blocks and hands each pair of blocks to count.
// Up to 256 bytes there is no loop: zero to three full blocks, then one
// block of the remaining 1 to 64 bytes under a mask (none for n = 0). Longer
// inputs loop over full blocks while 64 bytes or more remain, then mask the
// remaining n mod 64 bytes. Masked-off bytes read as zero and count nothing.
// Full blocks are kept in registers: Jaccard reads each twice (AND, OR).
template <typename count_type>
void count_blocks(veknor_b8_t const* a, veknor_b8_t const* b, std::uint64_t n, count_type count) noexcept {
    auto const load = [](auto const* p) { return in_register(_mm512_loadu_si512(p)); };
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

}  // namespace
}  // namespace veknor

extern "C" {

// Per-lane 64-bit counts of the XOR, summed horizontally once; identical to
// the serial and haswell kernels for every input.
void veknor_hamming_b8_ice(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    __m512i differing = _mm512_setzero_si512();
    count_blocks(a, b, n, [&](__m512i x, __m512i y) {
        differing = _mm512_add_epi64(differing, _mm512_popcnt_epi64(_mm512_xor_si512(x, y)));
    });
    *result = double(std::uint64_t(reduce_add_i64x8(differing)));
}

// Per-lane 64-bit counts of the AND and the OR; an empty union gives 1,
// otherwise 1 - intersection / union in f64. Identical to serial and haswell.
void veknor_jaccard_b8_ice(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    __m512i intersection = _mm512_setzero_si512(), union_ = _mm512_setzero_si512();
    count_blocks(a, b, n, [&](__m512i x, __m512i y) {
        intersection = _mm512_add_epi64(intersection, _mm512_popcnt_epi64(_mm512_and_si512(x, y)));
        union_ = _mm512_add_epi64(union_, _mm512_popcnt_epi64(_mm512_or_si512(x, y)));
    });
    std::uint64_t const both = std::uint64_t(reduce_add_i64x8(intersection));
    std::uint64_t const either = std::uint64_t(reduce_add_i64x8(union_));
    *result = either == 0 ? 1.0 : 1.0 - double(both) / double(either);
}

}  // extern "C"

#pragma GCC pop_options
