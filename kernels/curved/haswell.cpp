// Bilinear forms and Mahalanobis distances of half-precision and bfloat16
// inputs for AVX2 with FMA and F16C, in two passes: the full column blocks of
// every row through 8 fused f32 lanes, then the last n mod 8 columns of every
// row as zero-padded blocks.

#include <immintrin.h>

#include <cstdint>

#include "../kernels.h"
#include "../scalar.h"
#include "../haswell.h"

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

// The column vector x and the row scale s of each form: b and a[i] for the
// bilinear form, a - b and a[i] - b[i] for Mahalanobis (after conversion).
// column_x16 pairs with blocks::load_x16 of a matrix row.
template <typename blocks>
struct bilinear_vectors {
    using element = typename blocks::element;
    element const *a, *b;
    __m256 column(veknor_size_t j) const noexcept { return blocks::load(b + j); }
    void column_x16(veknor_size_t j, __m256& first, __m256& second) const noexcept {
        blocks::load_x16(b + j, first, second);
    }
    __m256 column_padded(veknor_size_t j, veknor_size_t r) const noexcept { return blocks::load_padded(b + j, r); }
    float scale(veknor_size_t i) const noexcept { return blocks::value(a[i]); }
};

template <typename blocks>
struct mahalanobis_vectors {
    using element = typename blocks::element;
    element const *a, *b;
    __m256 column(veknor_size_t j) const noexcept { return _mm256_sub_ps(blocks::load(a + j), blocks::load(b + j)); }
    void column_x16(veknor_size_t j, __m256& first, __m256& second) const noexcept {
        __m256 a0, a1, b0, b1;
        blocks::load_x16(a + j, a0, a1), blocks::load_x16(b + j, b0, b1);
        first = _mm256_sub_ps(a0, b0), second = _mm256_sub_ps(a1, b1);
    }
    __m256 column_padded(veknor_size_t j, veknor_size_t r) const noexcept {
        return _mm256_sub_ps(blocks::load_padded(a + j, r), blocks::load_padded(b + j, r));
    }
    float scale(veknor_size_t i) const noexcept { return blocks::value(a[i]) - blocks::value(b[i]); }
};

// sum over i of s_i * sum over j of C_ij * x_j, in f32.
//  1. Over every row: v = the full blocks of 8 columns of x * C_i (fused, four
//     partial vectors), A += s_i * v lane by lane (fused).
//  2. S = the lanes of A widened, summed in f64, rounded to f32.
//  3. If n mod 8 = r > 0, over every row again: the last r entries of x and of
//     row i as zero-padded blocks, multiplied lane by lane, the products summed
//     in f64 and rounded to f32 as t_i; S = t_i * s_i + S, fused.
template <typename blocks, typename vectors>
float two_pass_form(vectors const& v, typename blocks::element const* c, veknor_size_t n) noexcept {
    veknor_size_t const full = n - n % 8;
    __m256 form = _mm256_setzero_ps();
    for (veknor_size_t i = 0; i < n; ++i) {
        typename blocks::element const* row = c + i * n;
        __m256 row0 = _mm256_setzero_ps(), row1 = row0, row2 = row0, row3 = row0;
        veknor_size_t j = 0;
        for (; j + 32 <= full; j += 32) {
            __m256 x0, x1, x2, x3, c0, c1, c2, c3;
            v.column_x16(j, x0, x1), blocks::load_x16(row + j, c0, c1);
            v.column_x16(j + 16, x2, x3), blocks::load_x16(row + j + 16, c2, c3);
            row0 = _mm256_fmadd_ps(x0, c0, row0), row1 = _mm256_fmadd_ps(x1, c1, row1);
            row2 = _mm256_fmadd_ps(x2, c2, row2), row3 = _mm256_fmadd_ps(x3, c3, row3);
        }
        for (; j < full; j += 8) row0 = _mm256_fmadd_ps(v.column(j), blocks::load(row + j), row0);
        __m256 const partial = _mm256_add_ps(_mm256_add_ps(row0, row1), _mm256_add_ps(row2, row3));
        form = _mm256_fmadd_ps(_mm256_set1_ps(v.scale(i)), partial, form);
    }
    float sum = float(reduce_add_f32x8_as_f64(form));
    veknor_size_t const r = n - full;
    if (r == 0) return sum;
    __m256 const column = v.column_padded(full, r);
    for (veknor_size_t i = 0; i < n; ++i) {
        __m256 const products = _mm256_mul_ps(column, blocks::load_padded(c + i * n + full, r));
        sum = fused_f32(float(reduce_add_f32x8_as_f64(products)), v.scale(i), sum);
    }
    return sum;
}

template <typename blocks>
double bilinear(typename blocks::element const* a, typename blocks::element const* b, typename blocks::element const* c,
                veknor_size_t n) noexcept {
    return double(two_pass_form<blocks>(bilinear_vectors<blocks>{a, b}, c, n));
}

// Correctly rounded f32 square root: a negative form gives NaN.
template <typename blocks>
double mahalanobis(typename blocks::element const* a, typename blocks::element const* b,
                   typename blocks::element const* c, veknor_size_t n) noexcept {
    return double(sqrt_f32(two_pass_form<blocks>(mahalanobis_vectors<blocks>{a, b}, c, n)));
}

}  // namespace
}  // namespace veknor

using namespace veknor;

extern "C" {

// f16 by the F16C conversion (infinities and NaNs stay so, unlike serial),
// bf16 exactly; f32 lanes fused; the sum in f64 rounded to f32 once, the
// remainder columns added row by row.
void veknor_bilinear_f16_haswell(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c, veknor_size_t n,
                                 veknor_distance_t* result) {
    *result = bilinear<f16_blocks>(a, b, c, n);
}
void veknor_mahalanobis_f16_haswell(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c,
                                    veknor_size_t n, veknor_distance_t* result) {
    *result = mahalanobis<f16_blocks>(a, b, c, n);
}
void veknor_bilinear_bf16_haswell(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c,
                                  veknor_size_t n, veknor_distance_t* result) {
    *result = bilinear<bf16_blocks>(a, b, c, n);
}
void veknor_mahalanobis_bf16_haswell(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c,
                                     veknor_size_t n, veknor_distance_t* result) {
    *result = mahalanobis<bf16_blocks>(a, b, c, n);
}

}  // extern "C"

VEKNOR_TARGET_END
