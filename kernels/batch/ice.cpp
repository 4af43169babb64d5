// AVX-512 VNNI and VPOPCNTDQ batch tiles: dot, cosine, squared Euclidean
// and Euclidean distance over i8 and u8, Hamming and Jaccard distance over
// packed bits, for a rectangle of pairs.
//
// Numerics: exact integers throughout. Bytes are multiplied by VPDPBUSD,
// which takes one unsigned and one signed operand: i8 rows of a are offset
// by +128 (a ^ 0x80) and u8 rows of a by -128, and the offset is taken out
// again with each b row's exact sum. Lanes hold i32 sums over at most 1024
// blocks of 64 bytes before they are widened, so no length overflows.
// Squared distances come from the exact dot product and the exact norms
// (|a|^2 + |b|^2 - 2 a.b: exact here, unlike in floating point); cosine and
// Euclidean distance finish in f64 with correctly rounded roots (serial: f32
// estimates). Bits: VPOPCNTQ of a ^ b and of a & b in i64 lanes; Jaccard
// from the intersection and each row's population count, as serial does.

#include "../kernels.h"
#include "../ice.h"

#include <cstdint>
#include <cstring>

VEKNOR_TARGET_BEGIN(ice)

namespace veknor {
namespace {

#include "avx512_tiles.h"

// i32 lanes are widened after this many elements (1024 blocks): 16 lanes of
// 1024 steps of four products of at most 255 * 128 stay below 2^31.
constexpr std::uint64_t chunk_elements = 1024 * 64;

// Exact integers below 2^52 as doubles, without AVX-512 DQ.
inline __m512d exact_doubles(__m512i x) noexcept {
    __m512i const magic = _mm512_set1_epi64(0x4330000000000000ll);
    return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(x, magic)), _mm512_castsi512_pd(magic));
}

std::uint64_t blocks_of(std::uint64_t n) noexcept { return (n + 63) / 64; }

// ---- bytes --------------------------------------------------------------------

template <typename byte>
struct byte_rows {
    using scalar = byte;
    using vector = __m512i;
    static constexpr std::uint64_t lanes = 64;
    static constexpr bool is_signed = byte(-1) < 0;
    static vector zero() noexcept { return _mm512_setzero_si512(); }
    static vector load(scalar const* p) noexcept { return _mm512_loadu_si512(p); }
    static vector load_first(scalar const* p, std::uint64_t r) noexcept {
        return _mm512_maskz_loadu_epi8(tail_mask_x64(r), p);
    }
    // i8: a + 128 as unsigned; u8: a - 128 as signed.
    static vector left(vector x) noexcept { return _mm512_xor_si512(x, _mm512_set1_epi8(char(0x80))); }
    static void step(vector& sum, vector shifted_a, vector b) noexcept {
        sum = is_signed ? _mm512_dpbusd_epi32(sum, shifted_a, b) : _mm512_dpbusd_epi32(sum, b, shifted_a);
    }
};

// Sum over pairs of the shifted a times b over elements [begin, end), at
// most one chunk, exact, as doubles in natural order.
template <typename shape, typename rows>
__attribute__((always_inline)) inline pair_sums shifted_chunk(typename rows::scalar const* const* a,
                                                              typename rows::scalar const* const* b,
                                                              std::uint64_t begin, std::uint64_t end) noexcept {
    __m512i accumulators[16];
#pragma GCC unroll 16
    for (int v = 0; v < 16; ++v) accumulators[v] = _mm512_setzero_si512();
    accumulate_pairs<shape, rows>(a, b, begin, end, accumulators);
    __m512i const sums =
        _mm512_castps_si512(natural_x16<shape>(reinterpret_cast<__m512 const*>(accumulators), add_i32));
    return {_mm512_cvtepi32_pd(_mm512_castsi512_si256(sums)), _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(sums, 1))};
}

// Rows longer than a chunk, chunk by chunk (kept out of line: the register
// tiles of the common case allocate better alone).
template <typename shape, typename rows>
__attribute__((noinline)) pair_sums shifted_chunks(typename rows::scalar const* const* a,
                                                   typename rows::scalar const* const* b, std::uint64_t n) noexcept {
    pair_sums total = shifted_chunk<shape, rows>(a, b, 0, chunk_elements);
    for (std::uint64_t begin = chunk_elements; begin < n; begin += chunk_elements)
        total = total + shifted_chunk<shape, rows>(a, b, begin, n - begin < chunk_elements ? n : begin + chunk_elements);
    return total;
}

template <typename shape, typename rows>
__attribute__((always_inline)) inline pair_sums shifted_products(typename rows::scalar const* const* a,
                                                                 typename rows::scalar const* const* b,
                                                                 std::uint64_t n) noexcept {
    if (n > chunk_elements) return shifted_chunks<shape, rows>(a, b, n);
    return shifted_chunk<shape, rows>(a, b, 0, n);
}

// Each row's exact norm (and its reciprocal root) and sum of elements.
template <typename rows>
void byte_terms(typename rows::scalar const* const* r, std::uint64_t n, term_slots out) noexcept {
    for (int v = 0; v < 16; ++v) {
        // Sums of shifted x * x and of the bytes as unsigned: x + 128 for
        // i8 (x ^ 0x80), x for u8.
        std::int64_t products = 0, unsigned_sum = 0;
        for (std::uint64_t begin = 0; begin < n; begin += chunk_elements) {
            std::uint64_t const end = n - begin < chunk_elements ? n : begin + chunk_elements;
            __m512i square = _mm512_setzero_si512(), total = _mm512_setzero_si512();
            for (std::uint64_t k = begin; k < end; k += 64) {
                __m512i const x = end - k >= 64 ? rows::load(r[v] + k) : rows::load_first(r[v] + k, end - k);
                __m512i const y = rows::left(x);
                rows::step(square, y, x);
                total = _mm512_add_epi64(total, _mm512_sad_epu8(rows::is_signed ? y : x, _mm512_setzero_si512()));
            }
            products += _mm512_reduce_add_epi32(square);
            unsigned_sum += _mm512_reduce_add_epi64(total);
        }
        // i8: every byte loaded, padding included, counted x + 128.
        std::int64_t const loaded = std::int64_t(blocks_of(n) * 64);
        std::int64_t const sum = rows::is_signed ? unsigned_sum - 128 * loaded : unsigned_sum;
        std::int64_t const norm = rows::is_signed ? products - 128 * sum : products + 128 * sum;
        out.norm[v] = double(norm), out.sum[v] = double(sum);
    }
    for (int h = 0; h < 2; ++h)
        _mm512_storeu_pd(out.root + 8 * h,
                         _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_sqrt_pd(_mm512_loadu_pd(out.norm + 8 * h))));
}

// The exact dot products: the shifted products less the offset times each
// b row's sum (i8: a + 128, so - 128 sum b; u8: a - 128, so + 128 sum b).
template <typename rows, typename shape>
pair_sums exact_dots(pair_sums shifted, tile_terms<shape> const& t) noexcept {
    __m512d const offset = _mm512_set1_pd(rows::is_signed ? -128.0 : 128.0);
    return {_mm512_fmadd_pd(offset, t.b(t.b_sum, 0), shifted.low), _mm512_fmadd_pd(offset, t.b(t.b_sum, 1), shifted.high)};
}

// |a|^2 + |b|^2 - 2 a.b, every term an exact integer below 2^53.
template <typename shape>
__m512d squared_distance(__m512d ab, tile_terms<shape> const& t, int h) noexcept {
    return _mm512_fnmadd_pd(_mm512_set1_pd(2.0), ab, _mm512_add_pd(t.a(t.a_norm, h), t.b(t.b_norm, h)));
}

template <typename byte>
struct byte_tile {
    using rows = byte_rows<byte>;
    using scalar = byte;
    static constexpr bool row_terms_needed = true;
    template <typename shape>
    static pair_sums pairs(scalar const* const* a, scalar const* const* b, std::uint64_t n) noexcept {
        return shifted_products<shape, rows>(a, b, n);
    }
    static void terms(scalar const* const* r, std::uint64_t n, term_slots out) noexcept { byte_terms<rows>(r, n, out); }
};

template <typename byte>
struct dot_tile_of : byte_tile<byte> {
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const& t) noexcept {
        return exact_dots<byte_rows<byte>>(x, t);
    }
};

template <typename byte>
struct cos_tile_of : byte_tile<byte> {
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const& t) noexcept {
        return cosine_from_terms(exact_dots<byte_rows<byte>>(x, t), t);
    }
};

template <typename byte>
struct l2sq_tile_of : byte_tile<byte> {
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const& t) noexcept {
        pair_sums const ab = exact_dots<byte_rows<byte>>(x, t);
        return {squared_distance(ab.low, t, 0), squared_distance(ab.high, t, 1)};
    }
};

template <typename byte>
struct l2_tile_of : l2sq_tile_of<byte> {
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const& t) noexcept {
        return square_roots(l2sq_tile_of<byte>::finish(x, t));
    }
};

// ---- bytes, many rows of a: products in the lanes ---------------------------

// Integer sums are exact in any order, so a rectangle with several rows of a
// may also be computed as a GEMM is, with the same bits: sixteen b rows
// packed as dwords, k-major (panel[q] holds dword q of each row, the bytes
// offset by 128), each dword of an a row broadcast against them, and every
// lane of an accumulator one pair's whole sum: no reduction at the end. The
// panel lives on the stack, so rows of up to panel_elements bytes take this
// path and longer ones the tile walk.
constexpr std::uint64_t panel_elements = 2048, group_rows = 12;

// dwords q of 16 rows, 16 at a time: a 16 x 16 transpose of dwords.
inline void pack_panel(std::uint8_t const* const* rows, std::uint64_t n, __m512i* panel) noexcept {
    __m512i const offset = _mm512_set1_epi8(char(0x80));
    for (std::uint64_t k = 0; k < n; k += 64) {
        __m512i r[16], t[16];
        for (int j = 0; j < 16; ++j)
            r[j] = _mm512_xor_si512(n - k >= 64 ? _mm512_loadu_si512(rows[j] + k)
                                                : _mm512_maskz_loadu_epi8(tail_mask_x64(n - k), rows[j] + k),
                                    offset);
        for (int i = 0; i < 8; ++i)
            t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]),
            t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
        for (int i = 0; i < 4; ++i) {
            r[4 * i + 0] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
            r[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
            r[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
            r[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
        }
        // r[4i + c], 128-bit lane L: column 4L + c of rows 4i .. 4i + 3.
        for (int c = 0; c < 4; ++c) {
            __m512i const w0 = _mm512_shuffle_i32x4(r[c], r[4 + c], 0x88), w1 = _mm512_shuffle_i32x4(r[c], r[4 + c], 0xDD);
            __m512i const w2 = _mm512_shuffle_i32x4(r[8 + c], r[12 + c], 0x88);
            __m512i const w3 = _mm512_shuffle_i32x4(r[8 + c], r[12 + c], 0xDD);
            __m512i* const block = panel + k / 4;
            _mm512_store_si512(block + c, _mm512_shuffle_i32x4(w0, w2, 0x88));
            _mm512_store_si512(block + 8 + c, _mm512_shuffle_i32x4(w0, w2, 0xDD));
            _mm512_store_si512(block + 4 + c, _mm512_shuffle_i32x4(w1, w3, 0x88));
            _mm512_store_si512(block + 12 + c, _mm512_shuffle_i32x4(w1, w3, 0xDD));
        }
    }
}

// group_rows rows of a against a panel: accumulators[i] lane j is the sum
// of (b_j + 128) a_i (i8) or a_i (b_j - 128) (u8) over the row, n a
// multiple of 4 (a partial last dword costs GCC its register allocation:
// such rows take the tile walk).
template <bool is_signed>
__attribute__((always_inline)) inline void panel_products(std::uint8_t const* const* a, __m512i const* panel,
                                                          std::uint64_t n, __m512i* accumulators) noexcept {
#pragma GCC unroll 12
    for (std::uint64_t i = 0; i < group_rows; ++i) accumulators[i] = _mm512_setzero_si512();
    for (std::uint64_t q = 0; q < n / 4; ++q) {
        __m512i const b = _mm512_load_si512(panel + q);
#pragma GCC unroll 12
        for (std::uint64_t i = 0; i < group_rows; ++i) {
            std::uint32_t word;
            std::memcpy(&word, a[i] + 4 * q, 4);
            __m512i const x = _mm512_set1_epi32(int(word));
            accumulators[i] = is_signed ? _mm512_dpbusd_epi32(accumulators[i], b, x)
                                        : _mm512_dpbusd_epi32(accumulators[i], x, b);
        }
    }
}

enum class byte_measure { dot, cos, l2sq, l2 };

template <typename byte, byte_measure measure>
void byte_panels(void const* a_data, std::uint64_t a_stride, std::uint64_t a_count, void const* b_data,
                 std::uint64_t b_stride, std::uint64_t b_count, std::uint64_t n, double* out,
                 std::uint64_t out_stride) noexcept {
    using rows = byte_rows<byte>;
    constexpr std::uint64_t a_chunk = 64;
    auto const a_row = [&](std::uint64_t i) { return static_cast<std::uint8_t const*>(a_data) + i * a_stride; };
    auto const b_row = [&](std::uint64_t j) { return static_cast<std::uint8_t const*>(b_data) + j * b_stride; };
    alignas(64) __m512i panel[panel_elements / 4];
    term_columns<a_chunk> a_terms;
    term_columns<16> b_terms;
    auto const fill = [&](auto row_at, std::uint64_t first, std::uint64_t count, auto& terms) {
        for (std::uint64_t r = 0; r < count; r += 16) {
            byte const* group[16];
            for (std::uint64_t k = 0; k < 16; ++k)
                group[k] = reinterpret_cast<byte const*>(row_at(first + (r + k < count ? r + k : count - 1)));
            byte_terms<rows>(group, n, term_slots{terms.norm + r, terms.root + r, terms.sum + r});
        }
    };
    // i8: sum (b + 128) a = a.b + 128 sum a; u8: sum a (b - 128) = a.b - 128 sum a.
    double const offset = rows::is_signed ? -128.0 : 128.0;
    for (std::uint64_t a0 = 0; a0 < a_count; a0 += a_chunk) {
        std::uint64_t const a_rows = a_count - a0 < a_chunk ? a_count - a0 : a_chunk;
        fill(a_row, a0, a_rows, a_terms);
        for (std::uint64_t b0 = 0; b0 < b_count; b0 += 16) {
            std::uint64_t const b_rows = b_count - b0 < 16 ? b_count - b0 : 16;
            std::uint8_t const* pb[16];
            for (std::uint64_t j = 0; j < 16; ++j) pb[j] = b_row(b0 + (j < b_rows ? j : b_rows - 1));
            pack_panel(pb, n, panel);
            if (measure != byte_measure::dot) fill(b_row, b0, b_rows, b_terms);
            __m512d const b_norm_low = _mm512_loadu_pd(b_terms.norm), b_norm_high = _mm512_loadu_pd(b_terms.norm + 8);
            __m512d const b_root_low = _mm512_loadu_pd(b_terms.root), b_root_high = _mm512_loadu_pd(b_terms.root + 8);
            __mmask8 const low_mask = __mmask8(_bzhi_u32(0xFF, unsigned(b_rows)));
            __mmask8 const high_mask = __mmask8(_bzhi_u32(0xFF, unsigned(b_rows > 8 ? b_rows - 8 : 0)));
            for (std::uint64_t i0 = 0; i0 < a_rows; i0 += group_rows) {
                std::uint8_t const* pa[group_rows];
                for (std::uint64_t i = 0; i < group_rows; ++i)
                    pa[i] = a_row(a0 + (i0 + i < a_rows ? i0 + i : a_rows - 1));
                __m512i sums[group_rows];
                panel_products<rows::is_signed>(pa, panel, n, sums);
                for (std::uint64_t i = 0; i < group_rows && i0 + i < a_rows; ++i) {
                    std::uint64_t const r = i0 + i;
                    __m512d const correction = _mm512_set1_pd(offset * a_terms.sum[r]);
                    __m512d low = _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(sums[i])), correction);
                    __m512d high = _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(sums[i], 1)), correction);
                    if (measure == byte_measure::cos) {
                        low = cosine_of(low, a_terms.norm[r], a_terms.root[r], b_norm_low, b_root_low);
                        high = cosine_of(high, a_terms.norm[r], a_terms.root[r], b_norm_high, b_root_high);
                    } else if (measure != byte_measure::dot) {
                        __m512d const a_norm = _mm512_set1_pd(a_terms.norm[r]), two = _mm512_set1_pd(2.0);
                        low = _mm512_fnmadd_pd(two, low, _mm512_add_pd(a_norm, b_norm_low));
                        high = _mm512_fnmadd_pd(two, high, _mm512_add_pd(a_norm, b_norm_high));
                        if (measure == byte_measure::l2) low = _mm512_sqrt_pd(low), high = _mm512_sqrt_pd(high);
                    }
                    double* const target =
                        reinterpret_cast<double*>(reinterpret_cast<std::uint8_t*>(out) + (a0 + r) * out_stride) + b0;
                    _mm512_mask_storeu_pd(target, low_mask, low);
                    _mm512_mask_storeu_pd(target + 8, high_mask, high);
                }
            }
        }
    }
}

// The byte tiles: many rows of a in panels, few (or rows of a length the
// panels do not take) by the tile walk. Either way every pair has its exact
// value.
template <typename byte, byte_measure measure, typename walk_tile>
void byte_rectangle(void const* a, std::uint64_t a_stride, std::uint64_t a_count, void const* b,
                    std::uint64_t b_stride, std::uint64_t b_count, std::uint64_t n, double* out,
                    std::uint64_t out_stride) noexcept {
    if (a_count >= 4 && b_count >= 4 && n <= panel_elements && n % 4 == 0)
        byte_panels<byte, measure>(a, a_stride, a_count, b, b_stride, b_count, n, out, out_stride);
    else
        walk_rectangle<walk_tile>(a, a_stride, a_count, b, b_stride, b_count, n, out, out_stride);
}

// ---- bits ---------------------------------------------------------------------

template <bool intersection>
struct bit_rows {
    using scalar = std::uint8_t;
    using vector = __m512i;
    static constexpr std::uint64_t lanes = 64;
    static vector zero() noexcept { return _mm512_setzero_si512(); }
    static vector load(scalar const* p) noexcept { return _mm512_loadu_si512(p); }
    static vector load_first(scalar const* p, std::uint64_t r) noexcept {
        return _mm512_maskz_loadu_epi8(tail_mask_x64(r), p);
    }
    static vector left(vector x) noexcept { return x; }
    static void step(vector& count, vector a, vector b) noexcept {
        vector const bits = intersection ? _mm512_and_si512(a, b) : _mm512_xor_si512(a, b);
        count = _mm512_add_epi64(count, _mm512_popcnt_epi64(bits));
    }
};

template <typename shape, bool intersection>
pair_sums bit_counts(std::uint8_t const* const* a, std::uint8_t const* const* b, std::uint64_t n) noexcept {
    __m512i accumulators[16];
#pragma GCC unroll 16
    for (int v = 0; v < 16; ++v) accumulators[v] = _mm512_setzero_si512();
    accumulate_pairs<shape, bit_rows<intersection>>(a, b, 0, n, accumulators);
    pair_sums const counts = natural_x8<shape>(reinterpret_cast<__m512d const*>(accumulators), add_i64);
    return {exact_doubles(_mm512_castpd_si512(counts.low)), exact_doubles(_mm512_castpd_si512(counts.high))};
}

struct hamming_tile {
    using scalar = std::uint8_t;
    static constexpr bool row_terms_needed = false;
    template <typename shape>
    static pair_sums pairs(scalar const* const* a, scalar const* const* b, std::uint64_t n) noexcept {
        return bit_counts<shape, false>(a, b, n);
    }
    static void terms(scalar const* const*, std::uint64_t, term_slots) noexcept {}
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const&) noexcept { return x; }
};

// 1 - |a & b| / |a | b| with |a | b| = |a| + |b| - |a & b|; 1 for an empty union.
template <typename shape>
__m512d jaccard_from_counts(__m512d both, tile_terms<shape> const& t, int h) noexcept {
    __m512d const either = _mm512_sub_pd(_mm512_add_pd(t.a(t.a_sum, h), t.b(t.b_sum, h)), both);
    __m512d const one = _mm512_set1_pd(1.0);
    __m512d const distance = _mm512_sub_pd(one, _mm512_div_pd(both, either));
    return _mm512_mask_mov_pd(distance, _mm512_cmp_pd_mask(either, _mm512_setzero_pd(), _CMP_EQ_OQ), one);
}

struct jaccard_tile {
    using scalar = std::uint8_t;
    static constexpr bool row_terms_needed = true;
    template <typename shape>
    static pair_sums pairs(scalar const* const* a, scalar const* const* b, std::uint64_t n) noexcept {
        return bit_counts<shape, true>(a, b, n);
    }
    static void terms(scalar const* const* r, std::uint64_t n, term_slots out) noexcept {
        for (int v = 0; v < 16; ++v) {
            __m512i count = _mm512_setzero_si512();
            for (std::uint64_t k = 0; k < n; k += 64) {
                __m512i const x = n - k >= 64 ? _mm512_loadu_si512(r[v] + k)
                                              : _mm512_maskz_loadu_epi8(tail_mask_x64(n - k), r[v] + k);
                count = _mm512_add_epi64(count, _mm512_popcnt_epi64(x));
            }
            out.norm[v] = out.root[v] = 0, out.sum[v] = double(_mm512_reduce_add_epi64(count));
        }
    }
    template <typename shape>
    static pair_sums finish(pair_sums x, tile_terms<shape> const& t) noexcept {
        return {jaccard_from_counts(x.low, t, 0), jaccard_from_counts(x.high, t, 1)};
    }
};

}  // namespace
}  // namespace veknor

#define VEKNOR_TILE_DEFINITION(metric, type, tile)                                                          \
    extern "C" void veknor_##metric##_##type##_tile_ice(void const* a, veknor_size_t a_stride,                \
                                                        veknor_size_t a_count, void const* b,                  \
                                                        veknor_size_t b_stride, veknor_size_t b_count,         \
                                                        veknor_size_t n, veknor_distance_t* result,            \
                                                        veknor_size_t result_stride) {                         \
        veknor::walk_rectangle<tile>(a, a_stride, a_count, b, b_stride, b_count, n, result, result_stride);   \
    }
#define VEKNOR_BYTE_TILE(metric, type, byte)                                                                \
    extern "C" void veknor_##metric##_##type##_tile_ice(void const* a, veknor_size_t a_stride,                \
                                                        veknor_size_t a_count, void const* b,                  \
                                                        veknor_size_t b_stride, veknor_size_t b_count,         \
                                                        veknor_size_t n, veknor_distance_t* result,            \
                                                        veknor_size_t result_stride) {                         \
        veknor::byte_rectangle<byte, veknor::byte_measure::metric, veknor::metric##_tile_of<byte>>(          \
            a, a_stride, a_count, b, b_stride, b_count, n, result, result_stride);                             \
    }
#define VEKNOR_BYTE_TILES(type, byte)                                                              \
    VEKNOR_BYTE_TILE(dot, type, byte) VEKNOR_BYTE_TILE(cos, type, byte)                            \
    VEKNOR_BYTE_TILE(l2sq, type, byte) VEKNOR_BYTE_TILE(l2, type, byte)
// veknor_dot_i8_tile_ice, veknor_cos_i8_tile_ice, veknor_l2sq_i8_tile_ice, veknor_l2_i8_tile_ice
VEKNOR_BYTE_TILES(i8, std::int8_t)
// veknor_dot_u8_tile_ice, veknor_cos_u8_tile_ice, veknor_l2sq_u8_tile_ice, veknor_l2_u8_tile_ice
VEKNOR_BYTE_TILES(u8, std::uint8_t)
VEKNOR_TILE_DEFINITION(hamming, b8, veknor::hamming_tile)  // veknor_hamming_b8_tile_ice
VEKNOR_TILE_DEFINITION(jaccard, b8, veknor::jaccard_tile)  // veknor_jaccard_b8_tile_ice
#undef VEKNOR_BYTE_TILES
#undef VEKNOR_BYTE_TILE
#undef VEKNOR_TILE_DEFINITION

VEKNOR_TARGET_END
