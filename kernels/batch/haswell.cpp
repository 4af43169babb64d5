// AVX2 batch tiles over f64, f32, f16 and bf16: dot, cosine, squared
// Euclidean and Euclidean distance for a rectangle of pairs, for processors
// without AVX-512.
//
// Numerics of every pair: f32 lanes (f64 for f64 rows), fused, one
// accumulator of 8 (4) lanes over the row's blocks in order, the last
// partial block masked (f32, f64) or zero-padded (f16, bf16), reduced by
// halving (lane l + lane l + 4, then + 2, + 1). f16 converts by F16C (IEEE:
// exponent 31 is infinity or NaN, unlike serial), bf16 by shift. Squared
// distances square the differences; cosine takes the row norms summed the
// same way and finishes in f64 with correctly rounded roots; Euclidean
// distance is the f64 root of the squared distance. Differs from serial by
// the order of summation and the finishing roots, and from the pairwise
// haswell kernels by the order of summation (one chain per pair, not two)
// and the cosine's roots (correctly rounded, not refined estimates).
//
// One order per pair, as in the AVX-512 tiles (avx512_tiles.h): a pair's
// value does not depend on the tile shape, the rectangle or the thread that
// computes it. A tile is 12 pairs, 12 accumulators: 3 x 4 (three a rows in
// registers against four b rows, 7 loads per 12 fused steps; 12 chains keep
// both FMA units busy through their latency, which 8 did not); 2 x 4 and
// 1 x 8 for the last a rows and 8 x 1 for a single b row. A pair at the
// edge is computed by the full tile with its missing rows replaced by the
// last row (their results are dropped).

#include "../kernels.h"
#include "../haswell.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

// ---- tile shapes --------------------------------------------------------------

// rows x columns pairs, 8 or 12 in all. Accumulator v = i * columns + j
// holds the pair (i, j), the natural order of the results.
template <int tile_rows, int tile_columns>
struct tile_shape {
    static constexpr int rows = tile_rows, columns = tile_columns, pairs = rows * columns;
    static_assert(pairs == 8 || pairs == 12, "8 or 12 pairs per tile");
};

// ---- transposed reductions ----------------------------------------------------

// 8 accumulators of 8 f32 lanes: lane L of the result is the halving sum of
// v[2L] (L < 4) or v[2(L - 4) + 1] (L >= 4): the 128-bit halves added, then
// lanes q + 2, then q + 1.
inline __m256 transpose_reduce_f32x8(__m256 const* v) noexcept {
    __m256 t[4];
    for (int p = 0; p < 4; ++p)
        t[p] = _mm256_add_ps(_mm256_permute2f128_ps(v[2 * p], v[2 * p + 1], 0x20),
                             _mm256_permute2f128_ps(v[2 * p], v[2 * p + 1], 0x31));
    __m256 const u0 = _mm256_add_ps(_mm256_shuffle_ps(t[0], t[1], 0x44), _mm256_shuffle_ps(t[0], t[1], 0xEE));
    __m256 const u1 = _mm256_add_ps(_mm256_shuffle_ps(t[2], t[3], 0x44), _mm256_shuffle_ps(t[2], t[3], 0xEE));
    return _mm256_add_ps(_mm256_shuffle_ps(u0, u1, 0x88), _mm256_shuffle_ps(u0, u1, 0xDD));
}

// The same tree for 4 accumulators: lanes 0, 4, 1, 5 hold the sums of v[0],
// v[1], v[2], v[3] (the other lanes repeat them).
inline __m256 transpose_reduce_f32x4(__m256 const* v) noexcept {
    __m256 const t0 = _mm256_add_ps(_mm256_permute2f128_ps(v[0], v[1], 0x20), _mm256_permute2f128_ps(v[0], v[1], 0x31));
    __m256 const t1 = _mm256_add_ps(_mm256_permute2f128_ps(v[2], v[3], 0x20), _mm256_permute2f128_ps(v[2], v[3], 0x31));
    __m256 const u = _mm256_add_ps(_mm256_shuffle_ps(t0, t1, 0x44), _mm256_shuffle_ps(t0, t1, 0xEE));
    return _mm256_add_ps(_mm256_shuffle_ps(u, u, 0x88), _mm256_shuffle_ps(u, u, 0xDD));
}

// 4 accumulators of 4 f64 lanes: their halving sums (halves added, then
// lane 0 + lane 1), in order.
inline __m256d transpose_reduce_f64x4(__m256d const* v) noexcept {
    __m256d const t01 = _mm256_add_pd(_mm256_permute2f128_pd(v[0], v[1], 0x20), _mm256_permute2f128_pd(v[0], v[1], 0x31));
    __m256d const t23 = _mm256_add_pd(_mm256_permute2f128_pd(v[2], v[3], 0x20), _mm256_permute2f128_pd(v[2], v[3], 0x31));
    // [v0 v2 v1 v3]
    return _mm256_permute4x64_pd(_mm256_add_pd(_mm256_unpacklo_pd(t01, t23), _mm256_unpackhi_pd(t01, t23)), 0xD8);
}

// The lanes of transpose_reduce_f32x8 (and x4) that hold v[0], v[1], ...
alignas(32) constexpr std::int32_t transposed_lanes[8] = {0, 4, 1, 5, 2, 6, 3, 7};

inline __m256d widen_low(__m256 x) noexcept { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
inline __m256d widen_high(__m256 x) noexcept { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }

// The pair sums of a tile as doubles, in natural order: group g holds the
// pairs o = 4g .. 4g + 3.
template <int pairs>
struct pair_sums {
    __m256d group[pairs / 4];
};

template <int pairs>
inline pair_sums<pairs> natural_sums(__m256 const* accumulators) noexcept {
    __m256i const lanes = _mm256_load_si256(reinterpret_cast<__m256i const*>(transposed_lanes));
    __m256 const first = _mm256_permutevar8x32_ps(transpose_reduce_f32x8(accumulators), lanes);
    if constexpr (pairs == 8) {
        return {{widen_low(first), widen_high(first)}};
    } else {
        __m256 const last = _mm256_permutevar8x32_ps(transpose_reduce_f32x4(accumulators + 8), lanes);
        return {{widen_low(first), widen_high(first), widen_low(last)}};
    }
}

template <int pairs>
inline pair_sums<pairs> natural_sums(__m256d const* accumulators) noexcept {
    if constexpr (pairs == 8)
        return {{transpose_reduce_f64x4(accumulators), transpose_reduce_f64x4(accumulators + 4)}};
    else
        return {{transpose_reduce_f64x4(accumulators), transpose_reduce_f64x4(accumulators + 4),
                 transpose_reduce_f64x4(accumulators + 8)}};
}

// ---- steps of the measures ----------------------------------------------------

struct product_step {
    template <typename vector>
    static void step(vector& sum, vector x, vector y) noexcept { sum = fmadd(x, y, sum); }
};

// The differences are squared directly: no norm expansion, which cancels
// for near neighbours.
struct difference_step {
    template <typename vector>
    static void step(vector& sum, vector x, vector y) noexcept {
        vector const d = sub(x, y);
        sum = fmadd(d, d, sum);
    }
};

template <typename blocks>
using vector_of = decltype(blocks::load(nullptr));

inline void clear(__m256& x) noexcept { x = _mm256_setzero_ps(); }
inline void clear(__m256d& x) noexcept { x = _mm256_setzero_pd(); }

// ---- accumulation over the blocks of the rows -------------------------------

// The pairs of a tile, each summed over its blocks in order, the last
// partial block masked or zero-padded: accumulators[i * columns + j] for
// the pair (i, j).
template <typename shape, typename blocks, typename step_type, typename element, typename vector>
__attribute__((always_inline)) inline void accumulate_pairs(element const* const* a, element const* const* b,
                                                            std::uint64_t n, vector* accumulators) noexcept {
    constexpr int rows = shape::rows, columns = shape::columns;
    constexpr std::uint64_t width = blocks::width;
    std::uint64_t const full = n - n % width;
    if constexpr (rows == 1) {
        // One row of a against 8 of b: each b row from start to end in turn,
        // so that b is read in order (two rows interleaved took twice the
        // time of a scan from memory). The same steps per pair as any shape.
#pragma GCC unroll 8
        for (int j = 0; j < columns; ++j) {
            std::uint64_t k = 0;
            for (; k < full; k += width) step_type::step(accumulators[j], blocks::load(a[0] + k), blocks::load(b[j] + k));
            if (k < n)
                step_type::step(accumulators[j], blocks::load_padded(a[0] + k, n - k), blocks::load_padded(b[j] + k, n - k));
        }
        return;
    }
    std::uint64_t k = 0;
    for (; k < full; k += width) {
        vector y[columns];
#pragma GCC unroll 8
        for (int j = 0; j < columns; ++j) y[j] = blocks::load(b[j] + k);
#pragma GCC unroll 8
        for (int i = 0; i < rows; ++i) {
            vector const x = blocks::load(a[i] + k);
#pragma GCC unroll 8
            for (int j = 0; j < columns; ++j) step_type::step(accumulators[i * columns + j], x, y[j]);
        }
    }
    if (k < n) {
        vector y[columns];
#pragma GCC unroll 8
        for (int j = 0; j < columns; ++j) y[j] = blocks::load_padded(b[j] + k, n - k);
#pragma GCC unroll 8
        for (int i = 0; i < rows; ++i) {
            vector const x = blocks::load_padded(a[i] + k, n - k);
#pragma GCC unroll 8
            for (int j = 0; j < columns; ++j) step_type::step(accumulators[i * columns + j], x, y[j]);
        }
    }
}

// The same sum for 8 rows with themselves (norms): every row's chain is the
// chain of its pair with itself in any tile; each row from start to end.
template <typename blocks, typename element>
inline pair_sums<8> sum_self(element const* const* r, std::uint64_t n) noexcept {
    using vector = vector_of<blocks>;
    constexpr std::uint64_t width = blocks::width;
    std::uint64_t const full = n - n % width;
    vector accumulators[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        clear(accumulators[v]);
        std::uint64_t k = 0;
        for (; k < full; k += width) {
            vector const x = blocks::load(r[v] + k);
            product_step::step(accumulators[v], x, x);
        }
        if (k < n) {
            vector const x = blocks::load_padded(r[v] + k, n - k);
            product_step::step(accumulators[v], x, x);
        }
    }
    return natural_sums<8>(accumulators);
}

template <typename shape, typename blocks, typename step_type, typename element>
inline pair_sums<shape::pairs> sum_pairs(element const* const* a, element const* const* b, std::uint64_t n) noexcept {
    using vector = vector_of<blocks>;
    vector accumulators[shape::pairs];
#pragma GCC unroll 12
    for (int v = 0; v < shape::pairs; ++v) clear(accumulators[v]);
    accumulate_pairs<shape, blocks, step_type>(a, b, n, accumulators);
    return natural_sums<shape::pairs>(accumulators);
}

// ---- finishing steps ----------------------------------------------------------

// What each row contributes to the cosine of its pairs: its norm (the chain
// of its pair with itself in any tile) and the correctly rounded 1 / sqrt of
// it. Rows are filled 8 at a time, and 8 more slots cleared, so that a tile
// at the edge reads defined values.
template <std::uint64_t rows>
struct norm_columns {
    static constexpr std::uint64_t capacity = rows + 16;
    alignas(32) double norm[capacity];
    alignas(32) double root[capacity];
};

// 8 norms and their reciprocal roots, both correctly rounded.
inline void store_norms(pair_sums<8> const& norms, double* norm, double* root) noexcept {
    __m256d const one = _mm256_set1_pd(1.0);
    for (int g = 0; g < 2; ++g) {
        _mm256_storeu_pd(norm + 4 * g, norms.group[g]);
        _mm256_storeu_pd(root + 4 * g, _mm256_div_pd(one, _mm256_sqrt_pd(norms.group[g])));
    }
}

// The norms of 8 rows and their reciprocal roots.
template <typename blocks, typename element>
void fill_norms(element const* const* r, std::uint64_t n, double* norm, double* root) noexcept {
    store_norms(sum_self<blocks>(r, n), norm, root);
}

// One row of a against 8 rows of b, each b row's norm summed beside its
// product with a (the chain of sum_self, then fill_norms' roots): a scan of
// one query reads b once instead of twice.
template <typename blocks, typename element>
pair_sums<8> one_row_with_b_norms(element const* a, element const* const* b, std::uint64_t n, double* norm,
                                  double* root) noexcept {
    using vector = vector_of<blocks>;
    constexpr std::uint64_t width = blocks::width;
    std::uint64_t const full = n - n % width;
    vector ab[8], bb[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        clear(ab[j]), clear(bb[j]);
        std::uint64_t k = 0;
        for (; k < full; k += width) {
            vector const y = blocks::load(b[j] + k);
            product_step::step(ab[j], blocks::load(a + k), y);
            product_step::step(bb[j], y, y);
        }
        if (k < n) {
            vector const y = blocks::load_padded(b[j] + k, n - k);
            product_step::step(ab[j], blocks::load_padded(a + k, n - k), y);
            product_step::step(bb[j], y, y);
        }
    }
    store_norms(natural_sums<8>(bb), norm, root);
    return natural_sums<8>(ab);
}

// Cosine distance from a dot product and the two rows' terms, in f64:
// 0 when both norms are 0, 1 when only the dot product is 0, otherwise
// 1 - ab / (|a| |b|) through each row's reciprocal root, clamped below at 0
// (a NaN passes: VMAXPD returns its second operand when one is a NaN).
inline __m256d cosine_from(__m256d ab, __m256d a_norm, __m256d a_root, __m256d b_norm, __m256d b_root) noexcept {
    __m256d const zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    __m256d const similarity = _mm256_mul_pd(_mm256_mul_pd(ab, a_root), b_root);
    __m256d distance = _mm256_max_pd(zero, _mm256_sub_pd(one, similarity));
    distance = _mm256_blendv_pd(distance, one, _mm256_cmp_pd(ab, zero, _CMP_EQ_OQ));
    __m256d const both_zero =
        _mm256_and_pd(_mm256_cmp_pd(a_norm, zero, _CMP_EQ_OQ), _mm256_cmp_pd(b_norm, zero, _CMP_EQ_OQ));
    return _mm256_blendv_pd(distance, zero, both_zero);
}

// The four terms of a column for the pairs o = 4g .. 4g + 3 of a tile whose
// first row in the column is `first`: consecutive rows where the pairs'
// rows (or columns) differ, one row broadcast where they share it.
template <typename shape, bool of_a>
inline __m256d terms_of(double const* column, std::uint64_t first, int g) noexcept {
    constexpr int columns = shape::columns;
    if constexpr (of_a) {
        if constexpr (columns == 1) return _mm256_loadu_pd(column + first + 4 * g);
        else return _mm256_broadcast_sd(column + first + 4 * g / columns);
    } else {
        if constexpr (columns == 1) return _mm256_broadcast_sd(column + first);
        else return _mm256_loadu_pd(column + first + 4 * g % columns);
    }
}

// ---- the four measures --------------------------------------------------------

// `kernel` supplies, for the rows' blocks:
//   static constexpr bool norms_needed;
//   template <shape> static pair_sums<shape::pairs> pairs(a rows, b rows, n);
//   template <shape> static __m256d finish(__m256d sums of o = 4g .. 4g + 3, g, terms);
template <typename shape>
struct tile_terms {
    std::uint64_t i0, j0;  // the tile's first a row and b row in the pass
    double const* a_norm; double const* a_root;
    double const* b_norm; double const* b_root;
};

template <typename blocks, typename step_type>
struct float_pairs {
    using rows = blocks;
    static constexpr bool norms_needed = false;
    static constexpr bool b_norms_beside_pairs = false;  // pairs_and_b_norms for 1 x 8
    template <typename shape, typename element>
    static pair_sums<shape::pairs> pairs(element const* const* a, element const* const* b, std::uint64_t n) noexcept {
        return sum_pairs<shape, blocks, step_type>(a, b, n);
    }
    template <typename shape>
    static __m256d finish(__m256d x, int, tile_terms<shape> const&) noexcept { return x; }
};

template <typename blocks>
using dot_tile = float_pairs<blocks, product_step>;
template <typename blocks>
using l2sq_tile = float_pairs<blocks, difference_step>;

template <typename blocks>
struct l2_tile : l2sq_tile<blocks> {
    template <typename shape>
    static __m256d finish(__m256d x, int, tile_terms<shape> const&) noexcept { return _mm256_sqrt_pd(x); }
};

template <typename blocks>
struct cos_tile : dot_tile<blocks> {
    static constexpr bool norms_needed = true;
    static constexpr bool b_norms_beside_pairs = true;
    template <typename element>
    static pair_sums<8> pairs_and_b_norms(element const* a, element const* const* b, std::uint64_t n, double* norm,
                                          double* root) noexcept {
        return one_row_with_b_norms<blocks>(a, b, n, norm, root);
    }
    template <typename shape>
    static __m256d finish(__m256d ab, int g, tile_terms<shape> const& t) noexcept {
        return cosine_from(ab, terms_of<shape, true>(t.a_norm, t.i0, g), terms_of<shape, true>(t.a_root, t.i0, g),
                           terms_of<shape, false>(t.b_norm, t.j0, g), terms_of<shape, false>(t.b_root, t.j0, g));
    }
};

// ---- the walk of a rectangle ------------------------------------------------

// The 1 x 8 pairs of a kernel with the b rows' norms written beside them
// where it has that form (the walk calls this for those kernels only).
template <typename kernel, typename element>
pair_sums<8> pairs_beside_b_norms(element const* a, element const* const* b, std::uint64_t n, double* norm,
                                  double* root) noexcept {
    if constexpr (kernel::b_norms_beside_pairs)
        return kernel::pairs_and_b_norms(a, b, n, norm, root);
    else
        return kernel::template pairs<tile_shape<1, 8>>(&a, b, n);
}

// Rows of b visited at a time: they stay in the level-2 cache (256 KiB on
// the processors this level is for) while every tile row of a passes over
// them.
constexpr std::uint64_t pass_bytes = std::uint64_t(192) << 10;
constexpr std::uint64_t max_pass_rows = 256, a_pass_rows = 64;

//   out + i * out_stride (bytes) + j = measure(a + i * a_stride, b + j * b_stride)
// for i < a_count, j < b_count.
template <typename kernel>
void walk_rectangle(void const* a_data, std::uint64_t a_stride, std::uint64_t a_count, void const* b_data,
                    std::uint64_t b_stride, std::uint64_t b_count, std::uint64_t n, double* out,
                    std::uint64_t out_stride) noexcept {
    using blocks = typename kernel::rows;
    using element = typename blocks::element;
    if (a_count == 0 || b_count == 0) return;
    auto const a_row = [&](std::uint64_t i) {
        return reinterpret_cast<element const*>(static_cast<std::uint8_t const*>(a_data) + i * a_stride);
    };
    auto const b_row = [&](std::uint64_t j) {
        return reinterpret_cast<element const*>(static_cast<std::uint8_t const*>(b_data) + j * b_stride);
    };
    auto const out_row = [&](std::uint64_t i) {
        return reinterpret_cast<double*>(reinterpret_cast<std::uint8_t*>(out) + i * out_stride);
    };
    std::uint64_t const row_bytes = n != 0 ? n * sizeof(element) : 1;
    std::uint64_t pass_rows = pass_bytes / row_bytes / 8 * 8;
    pass_rows = pass_rows < 8 ? 8 : pass_rows > max_pass_rows ? max_pass_rows : pass_rows;

    norm_columns<a_pass_rows> a_terms;
    norm_columns<max_pass_rows> b_terms;
    // Norms of rows [first, first + count), 8 at a time, the last group
    // padded with repeats of the last row.
    auto const fill_terms = [&](auto row_at, std::uint64_t first, std::uint64_t count, auto& terms) {
        for (std::uint64_t r = 0; r < count; r += 8) {
            element const* rows[8];
            for (std::uint64_t k = 0; k < 8; ++k) rows[k] = row_at(first + (r + k < count ? r + k : count - 1));
            fill_norms<blocks>(rows, n, terms.norm + r, terms.root + r);
        }
        std::uint64_t const filled = (count + 7) / 8 * 8;
        for (std::uint64_t r = filled; r < filled + 8; ++r) terms.norm[r] = terms.root[r] = 0;
    };

    // The terms of a rectangle's a rows, when they fit one block of them,
    // are filled in the first pass and kept for the others.
    for (std::uint64_t b0 = 0; b0 < b_count; b0 += pass_rows) {
        std::uint64_t const b_rows = b_count - b0 < pass_rows ? b_count - b0 : pass_rows;
        // The next pass's rows, requested into the level-2 cache line by line
        // in order while this one is computed (one row of a reads each b row
        // in order already).
        if (a_count > 1)
            for (std::uint64_t j = b0 + pass_rows; j < b0 + 2 * pass_rows && j < b_count; ++j)
                for (std::uint64_t line = 0; line < row_bytes; line += 64)
                    _mm_prefetch(reinterpret_cast<char const*>(b_row(j)) + line, _MM_HINT_T1);
        // One row of a against many b rows: each tile of 1 x 8 sums its b
        // rows' norms itself, beside their products.
        bool const b_norms_in_tiles = kernel::b_norms_beside_pairs && a_count == 1 && b_rows > 1;
        if (kernel::norms_needed && !b_norms_in_tiles) fill_terms(b_row, b0, b_rows, b_terms);
        for (std::uint64_t a0 = 0; a0 < a_count; a0 += a_pass_rows) {
            std::uint64_t const a_rows = a_count - a0 < a_pass_rows ? a_count - a0 : a_pass_rows;
            if (kernel::norms_needed && (b0 == 0 || a_count > a_pass_rows)) fill_terms(a_row, a0, a_rows, a_terms);

            // One tile: the pairs of rows i0 + i, j0 + j that exist are stored.
            auto const tile = [&](auto shape, std::uint64_t i0, std::uint64_t j0) {
                using shape_type = decltype(shape);
                constexpr int rows = shape_type::rows, columns = shape_type::columns;
                element const* pa[rows];
                element const* pb[columns];
                for (int i = 0; i < rows; ++i) pa[i] = a_row(a0 + (i0 + i < a_rows ? i0 + i : a_rows - 1));
                for (int j = 0; j < columns; ++j) pb[j] = b_row(b0 + (j0 + j < b_rows ? j0 + j : b_rows - 1));
                constexpr int groups = shape_type::pairs / 4;
                pair_sums<shape_type::pairs> sums;
                if constexpr (rows == 1)
                    sums = b_norms_in_tiles ? pairs_beside_b_norms<kernel>(pa[0], pb, n, b_terms.norm + j0, b_terms.root + j0)
                                            : kernel::template pairs<shape_type>(pa, pb, n);
                else
                    sums = kernel::template pairs<shape_type>(pa, pb, n);
                tile_terms<shape_type> const terms{i0, j0, a_terms.norm, a_terms.root, b_terms.norm, b_terms.root};
                __m256d values[groups];
#pragma GCC unroll 3
                for (int g = 0; g < groups; ++g) values[g] = kernel::finish(sums.group[g], g, terms);
                std::uint64_t const valid_columns = b_rows - j0 < std::uint64_t(columns) ? b_rows - j0 : columns;
                std::uint64_t const valid_rows = a_rows - i0 < std::uint64_t(rows) ? a_rows - i0 : rows;
                if constexpr (columns == 4) {
                    for (std::uint64_t i = 0; i < valid_rows; ++i)
                        _mm256_maskstore_pd(out_row(a0 + i0 + i) + b0 + j0, tail_mask_x4(valid_columns), values[i]);
                } else if constexpr (columns == 8) {
                    double* const target = out_row(a0 + i0) + b0 + j0;
                    _mm256_maskstore_pd(target, tail_mask_x4(valid_columns < 4 ? valid_columns : 4), values[0]);
                    if (valid_columns > 4) _mm256_maskstore_pd(target + 4, tail_mask_x4(valid_columns - 4), values[1]);
                } else {
                    alignas(32) double results[8];
                    _mm256_store_pd(results, values[0]);
                    _mm256_store_pd(results + 4, values[1]);
                    for (std::uint64_t i = 0; i < valid_rows; ++i) out_row(a0 + i0 + i)[b0 + j0] = results[i];
                }
            };

            if (b_rows == 1) {
                for (std::uint64_t i0 = 0; i0 < a_rows; i0 += 8) tile(tile_shape<8, 1>{}, i0, 0);
                continue;
            }
            std::uint64_t i0 = 0;
            for (; i0 + 2 < a_rows; i0 += 3)
                for (std::uint64_t j0 = 0; j0 < b_rows; j0 += 4) tile(tile_shape<3, 4>{}, i0, j0);
            if (i0 + 1 < a_rows)
                for (std::uint64_t j0 = 0; j0 < b_rows; j0 += 4) tile(tile_shape<2, 4>{}, i0, j0);
            else if (i0 < a_rows)
                for (std::uint64_t j0 = 0; j0 < b_rows; j0 += 8) tile(tile_shape<1, 8>{}, i0, j0);
        }
    }
}

}  // namespace
}  // namespace veknor

#define VEKNOR_TILE_DEFINITION(metric, type, blocks)                                                         \
    extern "C" void veknor_##metric##_##type##_tile_haswell(                                                   \
        void const* a, veknor_size_t a_stride, veknor_size_t a_count, void const* b, veknor_size_t b_stride,   \
        veknor_size_t b_count, veknor_size_t n, veknor_distance_t* result, veknor_size_t result_stride) {      \
        veknor::walk_rectangle<veknor::metric##_tile<veknor::blocks>>(a, a_stride, a_count, b, b_stride,       \
                                                                      b_count, n, result, result_stride);      \
    }
#define VEKNOR_SPATIAL_TILES(type, blocks)                                                                     \
    VEKNOR_TILE_DEFINITION(dot, type, blocks) VEKNOR_TILE_DEFINITION(cos, type, blocks)                        \
    VEKNOR_TILE_DEFINITION(l2sq, type, blocks) VEKNOR_TILE_DEFINITION(l2, type, blocks)
// veknor_dot_f64_tile_haswell, veknor_cos_f64_tile_haswell,
// veknor_l2sq_f64_tile_haswell, veknor_l2_f64_tile_haswell
VEKNOR_SPATIAL_TILES(f64, f64_blocks)
// veknor_dot_f32_tile_haswell, veknor_cos_f32_tile_haswell,
// veknor_l2sq_f32_tile_haswell, veknor_l2_f32_tile_haswell
VEKNOR_SPATIAL_TILES(f32, f32_blocks)
// veknor_dot_f16_tile_haswell, veknor_cos_f16_tile_haswell,
// veknor_l2sq_f16_tile_haswell, veknor_l2_f16_tile_haswell
VEKNOR_SPATIAL_TILES(f16, f16_blocks)
// veknor_dot_bf16_tile_haswell, veknor_cos_bf16_tile_haswell,
// veknor_l2sq_bf16_tile_haswell, veknor_l2_bf16_tile_haswell
VEKNOR_SPATIAL_TILES(bf16, bf16_blocks)
#undef VEKNOR_SPATIAL_TILES
#undef VEKNOR_TILE_DEFINITION

VEKNOR_TARGET_END
