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
// walk_row adds x * C_i over the full blocks of a row into four chains.
template <typename blocks>
struct bilinear_vectors {
    using element = typename blocks::element;
    element const *a, *b;
    void walk_row(element const* row, veknor_size_t n, __m256 (&sums)[4]) const noexcept {
        accumulate_chains<blocks, 4>(
            n, sums, [](auto& sum, auto m, auto x) noexcept { sum = _mm256_fmadd_ps(x, m, sum); }, row, b);
    }
    __m256 column_padded(veknor_size_t j, veknor_size_t r) const noexcept { return blocks::load_padded(b + j, r); }
    float scale(veknor_size_t i) const noexcept { return blocks::value(a[i]); }
};

template <typename blocks>
struct mahalanobis_vectors {
    using element = typename blocks::element;
    element const *a, *b;
    void walk_row(element const* row, veknor_size_t n, __m256 (&sums)[4]) const noexcept {
        accumulate_chains<blocks, 4>(
            n, sums,
            [](auto& sum, auto x, auto y, auto m) noexcept {
                sum = _mm256_fmadd_ps(_mm256_sub_ps(x, y), m, sum);
            },
            a, b, row);
    }
    __m256 column_padded(veknor_size_t j, veknor_size_t r) const noexcept {
        return _mm256_sub_ps(blocks::load_padded(a + j, r), blocks::load_padded(b + j, r));
    }
    float scale(veknor_size_t i) const noexcept { return blocks::value(a[i]) - blocks::value(b[i]); }
};

// sum over i of s_i * sum over j of C_ij * x_j, in f32.
//  1. Over every row: v = the full blocks of 8 columns of x * C_i (fused, four
//     chains), A += s_i * v lane by lane (fused).
//  2. S = the lanes of A widened, summed in f64, rounded to f32.
//  3. If n mod 8 = r > 0, over every row again: the last r entries of x and of
//     row i as zero-padded blocks, multiplied lane by lane, the products summed
//     in f64 and rounded to f32 as t_i; S = t_i * s_i + S, fused.
template <typename blocks, typename vectors>
float two_pass_form(vectors const& v, typename blocks::element const* c, veknor_size_t n) noexcept {
    veknor_size_t const full = n - n % 8;
    __m256 form = _mm256_setzero_ps();
    for (veknor_size_t i = 0; i < n; ++i) {
        __m256 sums[4] = {};
        v.walk_row(c + i * n, n, sums);
        __m256 const partial = _mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3]));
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
