// AVX-512 BF16 batch tiles: dot product and cosine distance over bf16 for a
// rectangle of pairs. (Squared and plain Euclidean distance over bf16 take
// the skylake tiles: their differences are formed in f32.)
//
// Numerics of every pair: VDPBF16PS into f32 lanes, each lane adding the two
// exact products of its pair of elements (subnormal inputs and products count
// as zero, rounding to nearest even); one accumulator of 16 lanes over the
// row's blocks of 32 elements in order, the last block masked, reduced by
// halving (kernels/batch/avx512_tiles.h). Cosine takes the row norms summed
// the same way and finishes in f64 with correctly rounded roots. Differs from
// serial by the order of summation, the flushed subnormals and the roots.

#include "../kernels.h"
#include "../genoa.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(genoa)

namespace veknor {
namespace {

#include "avx512_tiles.h"

// Blocks of 32 bf16 elements, 16 pairs, one per f32 lane.
struct bf16_pair_rows {
    using scalar = std::uint16_t;
    using vector = __m512;
    static constexpr std::uint64_t lanes = 32;
    static vector zero() noexcept { return _mm512_setzero_ps(); }
    static __m512i load(scalar const* p) noexcept { return _mm512_loadu_si512(p); }
    static __m512i load_first(scalar const* p, std::uint64_t r) noexcept {
        return _mm512_maskz_loadu_epi16(tail_mask_x32(r), p);
    }
};

template <typename rows>
struct bf16_pair_step : rows {
    static __m512i left(__m512i x) noexcept { return x; }
    static void step(__m512& sum, __m512i x, __m512i y) noexcept { sum = add_pair_products(sum, x, y); }
};

using dot_bf16 = float_pairs<bf16_pair_rows, bf16_pair_step>;

struct cos_bf16 : dot_bf16 {
    static constexpr bool row_terms_needed = true;
    static void terms(scalar const* const* r, std::uint64_t n, term_slots out) noexcept {
        self_norm_terms<bf16_pair_step<bf16_pair_rows>>(r, n, out);
    }
    static pair_sums pairs_and_b_terms(scalar const* a, scalar const* const* b, std::uint64_t n,
                                       term_slots b_out) noexcept {
        return one_row_with_b_norms<bf16_pair_step<bf16_pair_rows>>(a, b, n, b_out);
    }
    template <typename shape>
    static pair_sums finish(pair_sums ab, tile_terms<shape> const& t) noexcept {
        return cosine_from_terms(ab, t);
    }
};

}  // namespace
}  // namespace veknor

#define VEKNOR_TILE_DEFINITION(metric, tile)                                                               \
    extern "C" void veknor_##metric##_bf16_tile_genoa(void const* a, veknor_size_t a_stride,                \
                                                      veknor_size_t a_count, void const* b,                  \
                                                      veknor_size_t b_stride, veknor_size_t b_count,         \
                                                      veknor_size_t n, veknor_distance_t* result,            \
                                                      veknor_size_t result_stride) {                         \
        veknor::walk_rectangle<veknor::tile>(a, a_stride, a_count, b, b_stride, b_count, n, result,         \
                                             result_stride);                                                 \
    }
VEKNOR_TILE_DEFINITION(dot, dot_bf16)  // veknor_dot_bf16_tile_genoa
VEKNOR_TILE_DEFINITION(cos, cos_bf16)  // veknor_cos_bf16_tile_genoa
#undef VEKNOR_TILE_DEFINITION

VEKNOR_TARGET_END
