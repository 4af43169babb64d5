// Pieces of the AVX-512 batch tiles (kernels/batch/{skylake,ice,genoa}.cpp):
// transposed reductions, the walk of a rectangle of pairs in register tiles,
// and the finishing steps of the measures.
//
// Not included on its own: each level's file includes it inside its own
// target region and unnamed namespace, after its level header, so every
// level compiles a private copy for its own instruction set (no include
// guard for that reason).
//
// One order per pair. A tile kernel computes, for every pair (a row, b row)
// of a rectangle, the same value whatever tile shape, rectangle or thread
// computes it: each pair has its own accumulator over the row's blocks in
// order (the last partial block loaded under a mask), reduced by the halving
// tree of reduce_add_f32x16 / reduce_add_f64x8. The transposed reductions
// below apply that tree to 16 (or 8) accumulators at once, so that a shape
// of 4 x 4 pairs, 1 x 16 or 16 x 1 gives every pair the same bits, and a
// pair at the edge of a rectangle is computed by the full tile with its
// missing rows replaced by the last row (their results are dropped).

// ---- transposed reductions --------------------------------------------------

// 16 accumulators of 16 32-bit lanes: lane 4c + m of the result is the
// halving sum of v[4m + c] (lane l + lane l+8, then +4, +2, +1). `add` adds
// two vectors as f32 or as i32 lanes.
template <typename adder>
inline __m512 transpose_reduce_x16(__m512 const* v, adder add) noexcept {
    __m512 s[8], t[4], u[2];
    for (int p = 0; p < 8; ++p)
        s[p] = add(_mm512_shuffle_f32x4(v[2 * p], v[2 * p + 1], 0x44), _mm512_shuffle_f32x4(v[2 * p], v[2 * p + 1], 0xEE));
    for (int q = 0; q < 4; ++q)
        t[q] = add(_mm512_shuffle_f32x4(s[2 * q], s[2 * q + 1], 0x88), _mm512_shuffle_f32x4(s[2 * q], s[2 * q + 1], 0xDD));
    for (int r = 0; r < 2; ++r) {
        __m512d const x = _mm512_castps_pd(t[2 * r]), y = _mm512_castps_pd(t[2 * r + 1]);
        u[r] = add(_mm512_castpd_ps(_mm512_unpacklo_pd(x, y)), _mm512_castpd_ps(_mm512_unpackhi_pd(x, y)));
    }
    return add(_mm512_shuffle_ps(u[0], u[1], 0x88), _mm512_shuffle_ps(u[0], u[1], 0xDD));
}
constexpr int transposed_lane_x16(int v) { return 4 * (v % 4) + v / 4; }

// 8 accumulators of 8 64-bit lanes: lane 2c + m is the halving sum of
// v[4m + c]; `add` adds as f64 or as i64 lanes.
template <typename adder>
inline __m512d transpose_reduce_x8(__m512d const* v, adder add) noexcept {
    __m512d s[4], t[2];
    for (int p = 0; p < 4; ++p)
        s[p] = add(_mm512_shuffle_f64x2(v[2 * p], v[2 * p + 1], 0x44), _mm512_shuffle_f64x2(v[2 * p], v[2 * p + 1], 0xEE));
    for (int q = 0; q < 2; ++q)
        t[q] = add(_mm512_shuffle_f64x2(s[2 * q], s[2 * q + 1], 0x88), _mm512_shuffle_f64x2(s[2 * q], s[2 * q + 1], 0xDD));
    return add(_mm512_unpacklo_pd(t[0], t[1]), _mm512_unpackhi_pd(t[0], t[1]));
}
constexpr int transposed_lane_x8(int v) { return 2 * (v % 4) + v / 4; }

inline __m512 add_f32(__m512 x, __m512 y) noexcept { return _mm512_add_ps(x, y); }
inline __m512 add_i32(__m512 x, __m512 y) noexcept {
    return _mm512_castsi512_ps(_mm512_add_epi32(_mm512_castps_si512(x), _mm512_castps_si512(y)));
}
inline __m512d add_f64(__m512d x, __m512d y) noexcept { return _mm512_add_pd(x, y); }
inline __m512d add_i64(__m512d x, __m512d y) noexcept {
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(x), _mm512_castpd_si512(y)));
}

// ---- tile shapes ------------------------------------------------------------

// rows x columns pairs, 16 in all. Accumulator v holds the pair (i, j) with
// v = j * rows + i; results come out in the natural order o = i * columns + j.
// b_streams: the b rows come from memory (one row of a against them, each
// read once), which the rows of f32 and f64 read as two 256-bit halves per
// block: on Zen 4 that reads memory faster than one 512-bit load (and the
// caches slower). The lanes, and so the bits, are the same.
template <int tile_rows, int tile_columns, bool b_streams = false>
struct tile_shape {
    static_assert(tile_rows * tile_columns == 16, "16 pairs per tile");
    static constexpr int rows = tile_rows, columns = tile_columns;
    static constexpr bool streams = b_streams;
    static constexpr int accumulator(int o) { return (o % columns) * rows + o / columns; }
};

// The 16 lane indices that put the transposed sums of a shape in natural
// order, for VPERMPS (32-bit lanes) or the two-source VPERMT2PD (64-bit
// lanes, two groups of 8).
template <typename shape>
struct natural_order {
    alignas(64) int x16[16];
    alignas(64) long long x8_low[8], x8_high[8];
    constexpr natural_order() : x16{}, x8_low{}, x8_high{} {
        for (int o = 0; o < 16; ++o) {
            int const v = shape::accumulator(o);
            x16[o] = transposed_lane_x16(v);
            long long const lane = (v / 8) * 8 + transposed_lane_x8(v % 8);
            (o < 8 ? x8_low[o] : x8_high[o - 8]) = lane;
        }
    }
};
template <typename shape>
constexpr natural_order<shape> natural_order_of{};

// 16 pair sums as doubles, in natural order: low = o 0..7, high = o 8..15.
struct pair_sums {
    __m512d low, high;
};

inline pair_sums operator+(pair_sums x, pair_sums y) noexcept {
    return {_mm512_add_pd(x.low, y.low), _mm512_add_pd(x.high, y.high)};
}

template <typename shape, typename adder>
inline __m512 natural_x16(__m512 const* accumulators, adder add) noexcept {
    return _mm512_permutexvar_ps(_mm512_load_si512(natural_order_of<shape>.x16),
                                 transpose_reduce_x16(accumulators, add));
}

template <typename shape, typename adder>
inline pair_sums natural_x8(__m512d const* accumulators, adder add) noexcept {
    __m512d const first = transpose_reduce_x8(accumulators, add), second = transpose_reduce_x8(accumulators + 8, add);
    return {_mm512_permutex2var_pd(first, _mm512_load_si512(natural_order_of<shape>.x8_low), second),
            _mm512_permutex2var_pd(first, _mm512_load_si512(natural_order_of<shape>.x8_high), second)};
}

template <typename shape>
inline pair_sums natural_sums(__m512 const* accumulators) noexcept {
    __m512 const r = natural_x16<shape>(accumulators, add_f32);
    return {_mm512_cvtps_pd(_mm512_castps512_ps256(r)),
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(r), 1)))};
}

template <typename shape>
inline pair_sums natural_sums(__m512d const* accumulators) noexcept {
    return natural_x8<shape>(accumulators, add_f64);
}

// ---- the walk of a rectangle ------------------------------------------------

// Rows of a rectangle visited at a time: the b rows of one pass stay in the
// level-2 cache while every tile row of a passes over them.
constexpr std::uint64_t pass_bytes = std::uint64_t(768) << 10;
constexpr std::uint64_t max_pass_rows = 256, a_pass_rows = 64;

// What each row of a pass contributes to the finishing step of its pairs (a
// norm, its reciprocal root, a sum of elements), computed once per row and
// pass by a fixed function of the row; one column per term, so that a tile
// loads the terms of its rows as vectors. Rows are filled 16 at a time, and
// 16 more slots cleared, so that a tile at the edge reads defined values.
template <std::uint64_t rows>
struct term_columns {
    static constexpr std::uint64_t capacity = rows + 32;
    alignas(64) double norm[capacity];
    alignas(64) double root[capacity];
    alignas(64) double sum[capacity];
};

// Where a kernel's terms function writes the terms of 16 rows.
struct term_slots {
    double* norm;
    double* root;
    double* sum;
};

// The lane indices that spread a column's values over the pairs of a tile:
// for half h (pairs 8h .. 8h + 7), the pair's row (or column) less the first
// one of the half.
template <typename shape>
struct term_spread {
    int a_first[2] = {}, b_first[2] = {};
    alignas(64) long long a_lane[2][8] = {}, b_lane[2][8] = {};
    constexpr term_spread() {
        for (int h = 0; h < 2; ++h) {
            a_first[h] = 8 * h / shape::columns;
            b_first[h] = 16;
            for (int o = 8 * h; o < 8 * h + 8; ++o) b_first[h] = o % shape::columns < b_first[h] ? o % shape::columns : b_first[h];
            for (int o = 0; o < 8; ++o) {
                a_lane[h][o] = (8 * h + o) / shape::columns - a_first[h];
                b_lane[h][o] = (8 * h + o) % shape::columns - b_first[h];
            }
        }
    }
};
template <typename shape>
constexpr term_spread<shape> term_spread_of{};

// The terms of the rows of one tile, loaded as vectors over its pairs.
template <typename shape>
struct tile_terms {
    std::uint64_t i0, j0;  // the tile's first a row and b row in the pass
    double const* a_norm; double const* a_root; double const* a_sum;
    double const* b_norm; double const* b_root; double const* b_sum;
    static __m512d spread(double const* column, std::uint64_t first, int offset, long long const* lanes) noexcept {
        return _mm512_permutexvar_pd(_mm512_load_si512(lanes), _mm512_loadu_pd(column + first + offset));
    }
    __m512d a(double const* column, int h) const noexcept {
        return spread(column, i0, term_spread_of<shape>.a_first[h], term_spread_of<shape>.a_lane[h]);
    }
    __m512d b(double const* column, int h) const noexcept {
        return spread(column, j0, term_spread_of<shape>.b_first[h], term_spread_of<shape>.b_lane[h]);
    }
};

// Whether a kernel has pairs_and_b_terms(a row, 16 b rows, n, b slots):
// the 1 x 16 pairs with the b rows' terms computed beside them.
template <typename kernel, typename = void>
struct sums_b_terms_beside_pairs {
    static constexpr bool value = false;
};
template <typename kernel>
struct sums_b_terms_beside_pairs<kernel, decltype(void(&kernel::pairs_and_b_terms))> {
    static constexpr bool value = true;
};

// The 1 x 16 pairs of a kernel with the b rows' terms written beside them
// where it has that form (the walk calls this for those kernels only).
template <typename kernel, typename scalar>
pair_sums pairs_beside_b_terms(scalar const* a, scalar const* const* b, std::uint64_t n, term_slots b_out) noexcept {
    if constexpr (sums_b_terms_beside_pairs<kernel>::value)
        return kernel::pairs_and_b_terms(a, b, n, b_out);
    else
        return kernel::template pairs<tile_shape<1, 16>>(&a, b, n);
}

// The finished measure of every pair of a rectangle:
//   out + i * out_stride (bytes) + j = measure(a + i * a_stride, b + j * b_stride)
// for i < a_count, j < b_count. `kernel` supplies, for its element type:
//   using scalar;                                    element type of a row
//   static constexpr bool row_terms_needed;
//   static void terms(scalar const* const* rows, n, term_slots);  16 rows (repeats allowed)
//   template <shape> static pair_sums pairs(scalar const* const* a, scalar const* const* b, n);
//   template <shape> static pair_sums finish(pair_sums, tile_terms<shape> const&);
template <typename kernel>
void walk_rectangle(void const* a_data, std::uint64_t a_stride, std::uint64_t a_count, void const* b_data,
                    std::uint64_t b_stride, std::uint64_t b_count, std::uint64_t n, double* out,
                    std::uint64_t out_stride) noexcept {
    using scalar = typename kernel::scalar;
    if (a_count == 0 || b_count == 0) return;
    auto const a_row = [&](std::uint64_t i) {
        return reinterpret_cast<scalar const*>(static_cast<std::uint8_t const*>(a_data) + i * a_stride);
    };
    auto const b_row = [&](std::uint64_t j) {
        return reinterpret_cast<scalar const*>(static_cast<std::uint8_t const*>(b_data) + j * b_stride);
    };
    auto const out_row = [&](std::uint64_t i) {
        return reinterpret_cast<double*>(reinterpret_cast<std::uint8_t*>(out) + i * out_stride);
    };
    std::uint64_t const row_bytes = n != 0 ? n * sizeof(scalar) : 1;
    std::uint64_t pass_rows = pass_bytes / row_bytes / 16 * 16;
    pass_rows = pass_rows < 16 ? 16 : pass_rows > max_pass_rows ? max_pass_rows : pass_rows;

    term_columns<a_pass_rows> a_terms;
    term_columns<max_pass_rows> b_terms;
    // Terms of rows [first, first + count), 16 at a time, the last group
    // padded with repeats of the last row.
    auto const fill_terms = [&](auto row_at, std::uint64_t first, std::uint64_t count, auto& terms) {
        for (std::uint64_t r = 0; r < count; r += 16) {
            scalar const* rows[16];
            for (std::uint64_t k = 0; k < 16; ++k) rows[k] = row_at(first + (r + k < count ? r + k : count - 1));
            kernel::terms(rows, n, term_slots{terms.norm + r, terms.root + r, terms.sum + r});
        }
        std::uint64_t const filled = (count + 15) / 16 * 16;
        for (std::uint64_t r = filled; r < filled + 16; ++r) terms.norm[r] = terms.root[r] = terms.sum[r] = 0;
    };

    // The terms of a rectangle's a rows, when they fit one block of them,
    // are filled in the first pass and kept for the others.
    for (std::uint64_t b0 = 0; b0 < b_count; b0 += pass_rows) {
        std::uint64_t const b_rows = b_count - b0 < pass_rows ? b_count - b0 : pass_rows;
        // The next pass's rows, requested into the level-2 cache line by
        // line in order while this pass is computed: tiles of several rows
        // read them in an order the processor's prefetchers follow badly.
        // (One row of a reads each b row in order already.)
        if (a_count > 1)
            for (std::uint64_t j = b0 + pass_rows; j < b0 + 2 * pass_rows && j < b_count; ++j)
                for (std::uint64_t line = 0; line < row_bytes; line += 64)
                    _mm_prefetch(reinterpret_cast<char const*>(b_row(j)) + line, _MM_HINT_T1);
        // One row of a against many b rows: each tile of 1 x 16 sums its b
        // rows' terms itself, beside their products.
        bool const b_terms_in_tiles = sums_b_terms_beside_pairs<kernel>::value && a_count == 1 && b_rows > 1;
        if (kernel::row_terms_needed && !b_terms_in_tiles) fill_terms(b_row, b0, b_rows, b_terms);
        for (std::uint64_t a0 = 0; a0 < a_count; a0 += a_pass_rows) {
            std::uint64_t const a_rows = a_count - a0 < a_pass_rows ? a_count - a0 : a_pass_rows;
            if (kernel::row_terms_needed && (b0 == 0 || a_count > a_pass_rows)) fill_terms(a_row, a0, a_rows, a_terms);

            // One tile: the pairs of rows i0 + i, j0 + j that exist are stored.
            auto const tile = [&](auto shape, std::uint64_t i0, std::uint64_t j0) {
                using tile_shape_type = decltype(shape);
                constexpr int rows = tile_shape_type::rows, columns = tile_shape_type::columns;
                scalar const* pa[rows];
                scalar const* pb[columns];
                for (int i = 0; i < rows; ++i) pa[i] = a_row(a0 + (i0 + i < a_rows ? i0 + i : a_rows - 1));
                for (int j = 0; j < columns; ++j) pb[j] = b_row(b0 + (j0 + j < b_rows ? j0 + j : b_rows - 1));
                pair_sums products;
                if constexpr (rows == 1 && columns == 16)
                    products = b_terms_in_tiles
                                   ? pairs_beside_b_terms<kernel>(
                                         pa[0], pb, n, term_slots{b_terms.norm + j0, b_terms.root + j0, b_terms.sum + j0})
                                   : kernel::template pairs<tile_shape_type>(pa, pb, n);
                else
                    products = kernel::template pairs<tile_shape_type>(pa, pb, n);
                pair_sums const sums = kernel::finish(
                    products, tile_terms<tile_shape_type>{i0, j0, a_terms.norm, a_terms.root, a_terms.sum, b_terms.norm,
                                                          b_terms.root, b_terms.sum});
                std::uint64_t const valid_columns = b_rows - j0 < std::uint64_t(columns) ? b_rows - j0 : columns;
                std::uint64_t const valid_rows = a_rows - i0 < std::uint64_t(rows) ? a_rows - i0 : rows;
                if constexpr (columns == 4) {
                    __mmask8 const mask = __mmask8(_bzhi_u32(0xF, unsigned(valid_columns)));
                    __m256d const row_values[4] = {_mm512_castpd512_pd256(sums.low), _mm512_extractf64x4_pd(sums.low, 1),
                                                   _mm512_castpd512_pd256(sums.high), _mm512_extractf64x4_pd(sums.high, 1)};
                    for (std::uint64_t i = 0; i < valid_rows; ++i)
                        _mm256_mask_storeu_pd(out_row(a0 + i0 + i) + b0 + j0, mask, row_values[i]);
                } else if constexpr (columns == 16) {
                    double* const target = out_row(a0 + i0) + b0 + j0;
                    _mm512_mask_storeu_pd(target, __mmask8(_bzhi_u32(0xFF, unsigned(valid_columns))), sums.low);
                    if (valid_columns > 8)
                        _mm512_mask_storeu_pd(target + 8, __mmask8(_bzhi_u32(0xFF, unsigned(valid_columns - 8))),
                                              sums.high);
                } else {
                    alignas(64) double values[16];
                    _mm512_store_pd(values, sums.low);
                    _mm512_store_pd(values + 8, sums.high);
                    for (std::uint64_t i = 0; i < valid_rows; ++i) out_row(a0 + i0 + i)[b0 + j0] = values[i];
                }
            };

            if (b_rows == 1) {
                for (std::uint64_t i0 = 0; i0 < a_rows; i0 += 16) tile(tile_shape<16, 1>{}, i0, 0);
                continue;
            }
            std::uint64_t i0 = 0;
            for (; i0 + 1 < a_rows; i0 += 4)
                for (std::uint64_t j0 = 0; j0 < b_rows; j0 += 4) tile(tile_shape<4, 4>{}, i0, j0);
            if (i0 < a_rows && a_count == 1)
                for (std::uint64_t j0 = 0; j0 < b_rows; j0 += 16) tile(tile_shape<1, 16, true>{}, i0, j0);
            else if (i0 < a_rows)
                for (std::uint64_t j0 = 0; j0 < b_rows; j0 += 16) tile(tile_shape<1, 16>{}, i0, j0);
        }
    }
}

// ---- accumulation over the blocks of the rows -------------------------------

// A full block of a b row: by halves where the rows have that form and the
// row streams from memory.
template <typename rows_type, typename = void>
struct loads_by_halves {
    static constexpr bool value = false;
};
template <typename rows_type>
struct loads_by_halves<rows_type, decltype(void(&rows_type::load_halves))> {
    static constexpr bool value = true;
};
template <typename rows_type, bool streams, typename scalar>
__attribute__((always_inline)) inline auto load_b_block(scalar const* p) noexcept {
    if constexpr (streams && loads_by_halves<rows_type>::value)
        return rows_type::load_halves(p);
    else
        return rows_type::load(p);
}

// The pairs of a tile, each summed over its blocks of `lanes` elements from
// element `begin` (a multiple of `lanes`) to `end`: accumulators[v] for the
// pair (i, j), v = j * rows + i. `rows_type` supplies the loads (a whole
// block, the first r elements), left(x) applied to blocks of a, and the step
// of the measure from a block of each row into an accumulator.
template <typename shape, typename rows_type, typename scalar, typename vector>
__attribute__((always_inline)) inline void accumulate_pairs(scalar const* const* a, scalar const* const* b,
                                                            std::uint64_t begin, std::uint64_t end,
                                                            vector* accumulators) noexcept {
    constexpr int rows = shape::rows, columns = shape::columns;
    constexpr std::uint64_t lanes = rows_type::lanes;
    if constexpr (rows == 1 && columns == 16) {
        // One row of a against 16 of b, which come from memory: each b row
        // from start to end in turn, so that b is read in order, which the
        // processor's prefetchers follow (interleaving the rows' lines
        // halves the bandwidth). The same steps per pair as any other shape.
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            std::uint64_t k = begin;
            for (; k + lanes <= end; k += lanes)
                rows_type::step(accumulators[j], rows_type::left(rows_type::load(a[0] + k)),
                                load_b_block<rows_type, shape::streams>(b[j] + k));
            if (k < end)
                rows_type::step(accumulators[j], rows_type::left(rows_type::load_first(a[0] + k, end - k)),
                                rows_type::load_first(b[j] + k, end - k));
        }
        return;
    }
    std::uint64_t k = begin;
    for (; k + lanes <= end; k += lanes) {
        decltype(rows_type::load(b[0])) y[columns];
#pragma GCC unroll 16
        for (int j = 0; j < columns; ++j) y[j] = rows_type::load(b[j] + k);
#pragma GCC unroll 16
        for (int i = 0; i < rows; ++i) {
            auto const x = rows_type::left(rows_type::load(a[i] + k));
#pragma GCC unroll 16
            for (int j = 0; j < columns; ++j) rows_type::step(accumulators[j * rows + i], x, y[j]);
        }
    }
    if (k < end) {
        decltype(rows_type::load(b[0])) y[columns];
#pragma GCC unroll 16
        for (int j = 0; j < columns; ++j) y[j] = rows_type::load_first(b[j] + k, end - k);
#pragma GCC unroll 16
        for (int i = 0; i < rows; ++i) {
            auto const x = rows_type::left(rows_type::load_first(a[i] + k, end - k));
#pragma GCC unroll 16
            for (int j = 0; j < columns; ++j) rows_type::step(accumulators[j * rows + i], x, y[j]);
        }
    }
}

// The same sum for 16 rows with themselves (norms): every row's chain is
// the chain of its pair with itself in any tile. Each row from start to end
// in turn, so that rows coming from memory are read in order.
template <typename rows_type, typename scalar, typename vector>
__attribute__((always_inline)) inline void accumulate_self(scalar const* const* r, std::uint64_t n,
                                                           vector* accumulators) noexcept {
    constexpr std::uint64_t lanes = rows_type::lanes;
#pragma GCC unroll 16
    for (int v = 0; v < 16; ++v) {
        accumulators[v] = rows_type::zero();
        std::uint64_t k = 0;
        for (; k + lanes <= n; k += lanes) {
            auto const x = rows_type::load(r[v] + k);
            rows_type::step(accumulators[v], x, x);
        }
        if (k < n) {
            auto const x = rows_type::load_first(r[v] + k, n - k);
            rows_type::step(accumulators[v], x, x);
        }
    }
}

// ---- finishing steps --------------------------------------------------------

// Cosine distance from a dot product and the two rows' terms, in f64:
// 0 when both norms are 0, 1 when only the dot product is 0, otherwise
// 1 - ab / (|a| |b|) through each row's correctly rounded 1 / sqrt(norm),
// clamped below at 0 (a NaN passes).
inline __m512d cosine_from(__m512d ab, __m512d a_norm, __m512d a_root, __m512d b_norm, __m512d b_root) noexcept {
    __m512d const zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    __m512d const similarity = _mm512_mul_pd(_mm512_mul_pd(ab, a_root), b_root);
    __m512d distance = _mm512_max_pd(zero, _mm512_sub_pd(one, similarity));  // VMAXPD keeps the NaN of its second operand
    distance = _mm512_mask_mov_pd(distance, _mm512_cmp_pd_mask(ab, zero, _CMP_EQ_OQ), one);
    __mmask8 const both_zero =
        _mm512_cmp_pd_mask(a_norm, zero, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(b_norm, zero, _CMP_EQ_OQ);
    return _mm512_mask_mov_pd(distance, both_zero, zero);
}

// One row of a (its norm and root) against eight of b.
inline __m512d cosine_of(__m512d ab, double a_norm, double a_root, __m512d b_norm, __m512d b_root) noexcept {
    return cosine_from(ab, _mm512_set1_pd(a_norm), _mm512_set1_pd(a_root), b_norm, b_root);
}

template <typename shape>
inline __m512d cosine_from_terms(__m512d ab, tile_terms<shape> const& t, int h) noexcept {
    return cosine_from(ab, t.a(t.a_norm, h), t.a(t.a_root, h), t.b(t.b_norm, h), t.b(t.b_root, h));
}

template <typename shape>
inline pair_sums cosine_from_terms(pair_sums ab, tile_terms<shape> const& t) noexcept {
    return {cosine_from_terms(ab.low, t, 0), cosine_from_terms(ab.high, t, 1)};
}

// A norm's terms: the norm and its reciprocal root, both correctly rounded.
inline void norm_terms(__m512d norms, double* norm, double* root) noexcept {
    _mm512_storeu_pd(norm, norms);
    _mm512_storeu_pd(root, _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_sqrt_pd(norms)));
}

// The norms of 16 floating rows, each row's chain that of its pair with
// itself, and their reciprocal roots.
template <typename step_rows, typename scalar>
void self_norm_terms(scalar const* const* r, std::uint64_t n, term_slots out) noexcept {
    typename step_rows::vector accumulators[16];
    accumulate_self<step_rows>(r, n, accumulators);
    pair_sums const norms = natural_sums<tile_shape<1, 16>>(accumulators);
    norm_terms(norms.low, out.norm, out.root);
    norm_terms(norms.high, out.norm + 8, out.root + 8);
}

// One row of a against 16 rows of b that stream from memory, each b row's
// norm summed beside its product with a (the chain of accumulate_self, then
// norm_terms into b_out): a scan of one query reads b once instead of twice.
template <typename step_rows, typename scalar>
pair_sums one_row_with_b_norms(scalar const* a, scalar const* const* b, std::uint64_t n, term_slots b_out) noexcept {
    constexpr std::uint64_t lanes = step_rows::lanes;
    typename step_rows::vector ab[16], bb[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        ab[j] = bb[j] = step_rows::zero();
        std::uint64_t k = 0;
        for (; k + lanes <= n; k += lanes) {
            auto const y = load_b_block<step_rows, true>(b[j] + k);
            step_rows::step(ab[j], step_rows::left(step_rows::load(a + k)), y);
            step_rows::step(bb[j], y, y);
        }
        if (k < n) {
            auto const y = step_rows::load_first(b[j] + k, n - k);
            step_rows::step(ab[j], step_rows::left(step_rows::load_first(a + k, n - k)), y);
            step_rows::step(bb[j], y, y);
        }
    }
    pair_sums const norms = natural_sums<tile_shape<1, 16>>(bb);
    norm_terms(norms.low, b_out.norm, b_out.root);
    norm_terms(norms.high, b_out.norm + 8, b_out.root + 8);
    return natural_sums<tile_shape<1, 16>>(ab);
}

inline pair_sums square_roots(pair_sums x) noexcept { return {_mm512_sqrt_pd(x.low), _mm512_sqrt_pd(x.high)}; }

// ---- rows of the floating types -----------------------------------------------

// Blocks of 16 f32 lanes, from f32, f16 (F16C conversion) or bf16 (shift).
struct f32_rows {
    using scalar = float;
    using vector = __m512;
    static constexpr std::uint64_t lanes = 16;
    static vector zero() noexcept { return _mm512_setzero_ps(); }
    static vector load(scalar const* p) noexcept { return _mm512_loadu_ps(p); }
    static vector load_halves(scalar const* p) noexcept { return _mm512_castsi512_ps(veknor::load_halves(p)); }
    static vector load_first(scalar const* p, std::uint64_t r) noexcept {
        return _mm512_maskz_loadu_ps(tail_mask_x16(r), p);
    }
};

struct f16_rows {
    using scalar = std::uint16_t;
    using vector = __m512;
    static constexpr std::uint64_t lanes = 16;
    static vector zero() noexcept { return _mm512_setzero_ps(); }
    static vector load(scalar const* p) noexcept {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p)));
    }
    static vector load_first(scalar const* p, std::uint64_t r) noexcept {
        return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(tail_mask_x16(r), p));
    }
};

struct bf16_rows {
    using scalar = std::uint16_t;
    using vector = __m512;
    static constexpr std::uint64_t lanes = 16;
    static vector zero() noexcept { return _mm512_setzero_ps(); }
    static vector widen(__m256i halves) noexcept {
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(halves), 16));
    }
    static vector load(scalar const* p) noexcept {
        return widen(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p)));
    }
    static vector load_first(scalar const* p, std::uint64_t r) noexcept {
        return widen(_mm256_maskz_loadu_epi16(tail_mask_x16(r), p));
    }
};

// Blocks of 8 f64 lanes.
struct f64_rows {
    using scalar = double;
    using vector = __m512d;
    static constexpr std::uint64_t lanes = 8;
    static vector zero() noexcept { return _mm512_setzero_pd(); }
    static vector load(scalar const* p) noexcept { return _mm512_loadu_pd(p); }
    static vector load_halves(scalar const* p) noexcept { return _mm512_castsi512_pd(veknor::load_halves(p)); }
    static vector load_first(scalar const* p, std::uint64_t r) noexcept {
        return _mm512_maskz_loadu_pd(tail_mask_x8(r), p);
    }
};

// The step of a measure over one block of each row.
template <typename rows>
struct product_step : rows {
    template <typename vector>
    static vector left(vector x) noexcept { return x; }
    static void step(__m512& sum, __m512 x, __m512 y) noexcept { sum = _mm512_fmadd_ps(x, y, sum); }
    static void step(__m512d& sum, __m512d x, __m512d y) noexcept { sum = _mm512_fmadd_pd(x, y, sum); }
};

// The differences are squared directly: no norm expansion, which cancels
// for near neighbours.
template <typename rows>
struct difference_step : rows {
    template <typename vector>
    static vector left(vector x) noexcept { return x; }
    static void step(__m512& sum, __m512 x, __m512 y) noexcept {
        __m512 const d = _mm512_sub_ps(x, y);
        sum = _mm512_fmadd_ps(d, d, sum);
    }
    static void step(__m512d& sum, __m512d x, __m512d y) noexcept {
        __m512d const d = _mm512_sub_pd(x, y);
        sum = _mm512_fmadd_pd(d, d, sum);
    }
};

// ---- the four measures over floating rows -------------------------------------

// Pairs of floating rows through `step_of`, finished as they are summed
// unless a measure says otherwise.
template <typename rows, template <typename> class step_of>
struct float_pairs {
    using scalar = typename rows::scalar;
    static constexpr bool row_terms_needed = false;
    template <typename shape>
    static pair_sums pairs(scalar const* const* a, scalar const* const* b, std::uint64_t n) noexcept {
        typename rows::vector accumulators[16];
#pragma GCC unroll 16
        for (int v = 0; v < 16; ++v) accumulators[v] = rows::zero();
        accumulate_pairs<shape, step_of<rows>>(a, b, 0, n, accumulators);
        return natural_sums<shape>(accumulators);
    }
    static void terms(scalar const* const*, std::uint64_t, term_slots) noexcept {}
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const&) noexcept { return x; }
};

template <typename rows>
using dot_tile = float_pairs<rows, product_step>;
template <typename rows>
using l2sq_tile = float_pairs<rows, difference_step>;

template <typename rows>
struct l2_tile : l2sq_tile<rows> {
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const&) noexcept {
        return square_roots(x);
    }
};

// Dot products finished with each row's norm, summed in the same order as
// the row's pair with itself.
template <typename rows>
struct cos_tile : dot_tile<rows> {
    using scalar = typename rows::scalar;
    static constexpr bool row_terms_needed = true;
    static void terms(scalar const* const* r, std::uint64_t n, term_slots out) noexcept {
        self_norm_terms<product_step<rows>>(r, n, out);
    }
    static pair_sums pairs_and_b_terms(scalar const* a, scalar const* const* b, std::uint64_t n,
                                       term_slots b_out) noexcept {
        return one_row_with_b_norms<product_step<rows>>(a, b, n, b_out);
    }
    template <typename shape>
    static pair_sums finish(pair_sums ab, tile_terms<shape> const& t) noexcept {
        return cosine_from_terms(ab, t);
    }
};
