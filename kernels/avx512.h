// Pieces shared by the AVX-512 levels: masks of the last block, horizontal
// sums, the finishing steps of the cosine distance and the logarithm, and the
// walk of the reductions over their blocks. They use AVX-512 F, BW and VL
// with BMI2 only.
//
// This file is not included on its own: each level header (skylake.h, ice.h,
// genoa.h) includes it inside its own target region and its own unnamed
// namespace, so every level compiles a private copy for its own instruction
// set and no copy can be shared with code of another level. No include guard
// for the same reason; a translation unit includes one level header only.

#include "generic.h"

// Masks of the last block: the low r bits set, r from 0 up to the full width.
// BZHI keeps r = width correct, where (1 << r) - 1 would be undefined.
inline __mmask8 tail_mask_x8(std::uint64_t r) noexcept { return __mmask8(_bzhi_u32(0xFFu, unsigned(r))); }
inline __mmask16 tail_mask_x16(std::uint64_t r) noexcept { return __mmask16(_bzhi_u32(0xFFFFu, unsigned(r))); }
inline __mmask32 tail_mask_x32(std::uint64_t r) noexcept { return __mmask32(_bzhi_u32(0xFFFFFFFFu, unsigned(r))); }
inline __mmask64 tail_mask_x64(std::uint64_t r) noexcept { return __mmask64(_bzhi_u64(~0ull, unsigned(r))); }

// Inputs that stream from memory, beyond the caches (more than
// streaming_bytes each for the reductions), are read as two 256-bit halves
// per block: on Zen 4, from DRAM, that is 3 to 15 % faster than one 512-bit
// load per block (the load width alone: unrolling, chains and prefetching
// change nothing), while within the caches the one load is the faster. The
// lanes, and so the results, are the same either way.
constexpr std::uint64_t streaming_bytes = std::uint64_t(16) << 20;
template <typename element>
inline bool streams_from_memory(std::uint64_t n, std::uint64_t threshold = streaming_bytes) noexcept {
    return n * sizeof(element) > threshold;
}
inline __m512i load_halves(void const* p) noexcept {
    __m256i const low = _mm256_loadu_si256(static_cast<__m256i const*>(p));
    __m256i const high = _mm256_loadu_si256(static_cast<__m256i const*>(p) + 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// Horizontal sums by halving: the upper half is added onto the lower half
// until one lane is left.
inline float reduce_add_f32x16(__m512 v) noexcept {
    __m256 const upper = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
    __m256 const x8 = _mm256_add_ps(_mm512_castps512_ps256(v), upper);
    __m128 const x4 = _mm_add_ps(_mm256_castps256_ps128(x8), _mm256_extractf128_ps(x8, 1));
    __m128 const x2 = _mm_add_ps(x4, _mm_movehl_ps(x4, x4));
    __m128 const x1 = _mm_add_ss(x2, _mm_movehdup_ps(x2));
    return _mm_cvtss_f32(x1);
}

inline double reduce_add_f64x8(__m512d v) noexcept {
    __m256d const x4 = _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
    __m128d const x2 = _mm_add_pd(_mm256_castpd256_pd128(x4), _mm256_extractf128_pd(x4, 1));
    __m128d const x1 = _mm_add_sd(x2, _mm_unpackhi_pd(x2, x2));
    return _mm_cvtsd_f64(x1);
}

inline std::int64_t reduce_add_i64x8(__m512i v) noexcept {
    __m256i const x4 = _mm256_add_epi64(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    __m128i const x2 = _mm_add_epi64(_mm256_castsi256_si128(x4), _mm256_extracti128_si256(x4, 1));
    __m128i const x1 = _mm_add_epi64(x2, _mm_unpackhi_epi64(x2, x2));
    return std::int64_t(_mm_cvtsi128_si64(x1));
}

inline std::int32_t reduce_add_i32x16(__m512i v) noexcept {
    __m256i const x8 = _mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    __m128i const x4 = _mm_add_epi32(_mm256_castsi256_si128(x8), _mm256_extracti128_si256(x8, 1));
    __m128i const x2 = _mm_add_epi32(x4, _mm_unpackhi_epi64(x4, x4));
    __m128i const x1 = _mm_add_epi32(x2, _mm_shuffle_epi32(x2, 1));
    return std::int32_t(_mm_cvtsi128_si32(x1));
}

// Accumulators added lane by lane: the floating-point vectors here, the
// structures of several sums next to their definitions (found by argument-
// dependent lookup). merge_chains adds the chains of accumulate_blocks.
inline __m512 add_lanes(__m512 x, __m512 y) noexcept { return _mm512_add_ps(x, y); }
inline __m512d add_lanes(__m512d x, __m512d y) noexcept { return _mm512_add_pd(x, y); }
template <typename accumulator>
accumulator merge_chains(accumulator const (&sums)[2]) noexcept {
    return add_lanes(sums[0], sums[1]);
}
template <typename accumulator>
accumulator merge_chains(accumulator const (&sums)[4]) noexcept {
    return add_lanes(add_lanes(sums[0], sums[1]), add_lanes(sums[2], sums[3]));
}

// A block that several instructions read, kept in a register: without the
// empty asm, GCC folds the load into each of them and so loads the block once
// per use, and these kernels are bound by their loads.
template <typename vector>
inline vector in_register(vector v) noexcept {
    __asm__("" : "+v"(v));
    return v;
}

// The row-vector scheme of the real bilinear forms: row(i) gives the blocks
// of x_j * C_ij of row i summed lane by lane, and A += scale(i) * row(i) by
// one fused step, without reducing the row; one reduction by halving in f32
// at the end.
template <typename row_type, typename scale_type>
float sum_of_scaled_rows(std::uint64_t n, row_type row, scale_type scale) noexcept {
    __m512 total = _mm512_setzero_ps();
    for (std::uint64_t i = 0; i < n; ++i) total = _mm512_fmadd_ps(_mm512_set1_ps(scale(i)), row(i), total);
    return reduce_add_f32x16(total);
}

// total += a * t for complex a = (ar, ai) and t = (r, q) in f64: Im a * (q, r)
// rounded, then Re a * (r, q) -/+ it by one fused multiply-subtract/add.
inline void add_complex_product_f64(double (&total)[2], double ar, double ai, double r, double q) noexcept {
    __m128d const cross = _mm_mul_pd(_mm_set1_pd(ai), _mm_set_pd(r, q));
    __m128d const term = _mm_fmaddsub_pd(_mm_set1_pd(ar), _mm_set_pd(q, r), cross);
    total[0] += _mm_cvtsd_f64(term);
    total[1] += _mm_cvtsd_f64(_mm_unpackhi_pd(term, term));
}

// The cosine distance (generic.h): the reciprocal square roots of both norms
// come from one hardware estimate refined by one Newton-Raphson step,
// r = y * (1.5 - 0.5 * x * y^2), and t = 1 - ab * ra * rb with the last
// multiplication fused.
//
// In f64: the 14-bit estimate VRSQRT14PD, refined to about 6e-9.
inline double cosine_distance_f64(double ab, double aa, double bb) noexcept {
    return cosine_distance(ab, aa, bb, [](double ab, double aa, double bb) noexcept {
        __m128d const x = _mm_set_pd(bb, aa);
        __m128d const y = _mm_rsqrt14_pd(x);
        __m128d const xyy = _mm_mul_pd(_mm_mul_pd(x, y), y);
        __m128d const r = _mm_mul_pd(y, _mm_fmadd_pd(xyy, _mm_set1_pd(-0.5), _mm_set1_pd(1.5)));
        __m128d const ab_ra = _mm_mul_sd(_mm_set_sd(ab), r);
        return _mm_cvtsd_f64(_mm_fnmadd_sd(ab_ra, _mm_unpackhi_pd(r, r), _mm_set_sd(1.0)));
    });
}

// In f32: the 12-bit estimate VRSQRTPS, refined to about 2e-7.
inline float cosine_distance_f32(float ab, float aa, float bb) noexcept {
    return cosine_distance(ab, aa, bb, [](float ab, float aa, float bb) noexcept {
        __m128 const x = _mm_set_ps(0, 0, bb, aa);
        __m128 const y = _mm_rsqrt_ps(x);
        __m128 const xyy = _mm_mul_ps(_mm_mul_ps(x, y), y);
        __m128 const r = _mm_mul_ps(y, _mm_fnmadd_ps(xyy, _mm_set1_ps(0.5f), _mm_set1_ps(1.5f)));
        __m128 const ab_ra = _mm_mul_ss(_mm_set_ss(ab), r);
        return _mm_cvtss_f32(_mm_fnmadd_ss(ab_ra, _mm_movehdup_ps(r), _mm_set_ss(1.0f)));
    });
}

// The walk of the reductions over inputs of n elements each, returning the
// accumulator of all blocks. Inputs of up to `chains` blocks go through one
// accumulator, with nothing to merge. Longer inputs go through `chains` (two
// or four) independent accumulators in turn while `chains` full blocks
// remain, so that as many dependency chains are in flight; the remaining full
// blocks (fewer than `chains`) into the first ones; the last n mod `block`
// elements, if any, loaded under a mask, into the last one; and the chains
// merged lane by lane. Every element is read once and nothing past element
// n - 1 is touched (n = 0 reads nothing).
//   load(p): the block at p; load_first(p, r): the first r elements at p,
//   the other lanes zero; step(accumulator&, one block of each input).
// (Constant indices only: GCC keeps the accumulators in registers then.
// Always inlined: a call would cost more than the walk itself on short
// inputs, and its vector result would go through a realigned stack frame.)
template <std::uint64_t block, typename accumulator, std::size_t chains = 4, typename load_type,
          typename load_first_type, typename step_type, typename... element>
__attribute__((always_inline)) inline accumulator accumulate_blocks(std::uint64_t n, load_type load,
                                                                    load_first_type load_first, step_type step,
                                                                    element const*... inputs) noexcept {
    static_assert(chains == 2 || chains == 4, "two or four chains");
    std::uint64_t i = 0;
    if (n <= chains * block) {
        accumulator sum{};
        if (n <= block) {  // one block, whole or under a mask, without the bookkeeping of the loop
            if (n == block)
                step(sum, load(inputs)...);
            else if (n != 0)
                step(sum, load_first(inputs, n)...);
            return sum;
        }
        for (; i + block <= n; i += block) step(sum, load(inputs + i)...);
        if (i < n) step(sum, load_first(inputs + i, n - i)...);
        return sum;
    }
    accumulator sums[chains] = {};
    for (; i + chains * block <= n; i += chains * block) {
        step(sums[0], load(inputs + i)...);
        step(sums[1], load(inputs + i + block)...);
        if constexpr (chains == 4) {
            step(sums[2], load(inputs + i + 2 * block)...);
            step(sums[3], load(inputs + i + 3 * block)...);
        }
    }
    if (i + block <= n) {
        step(sums[0], load(inputs + i)...), i += block;
        if constexpr (chains == 4) {
            if (i + block <= n) {
                step(sums[1], load(inputs + i)...), i += block;
                if (i + block <= n) step(sums[2], load(inputs + i)...), i += block;
            }
        }
    }
    if (i < n) step(sums[chains - 1], load_first(inputs + i, n - i)...);
    return merge_chains(sums);
}

// accumulate_blocks reading full blocks by `load`, or by `load_streaming` if
// the inputs stream from memory.
template <std::uint64_t block, typename accumulator, std::size_t chains = 4, typename load_type,
          typename streaming_type, typename load_first_type, typename step_type, typename element,
          typename... more>
__attribute__((always_inline)) inline accumulator accumulate_blocks_sized(std::uint64_t n, load_type load,
                                                                          streaming_type load_streaming,
                                                                          load_first_type load_first, step_type step,
                                                                          element const* first,
                                                                          more const*... inputs) noexcept {
    if (streams_from_memory<element>(n))
        return accumulate_blocks<block, accumulator, chains>(n, load_streaming, load_first, step, first, inputs...);
    return accumulate_blocks<block, accumulator, chains>(n, load, load_first, step, first, inputs...);
}
