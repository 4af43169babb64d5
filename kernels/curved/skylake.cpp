// AVX-512 bilinear forms over f32, f32c and f64c, and the Mahalanobis
// distance over f32.

#include "../kernels.h"
#include "../skylake.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(skylake)

namespace veknor {
namespace {

auto const fused_step = [](auto& sum, auto x, auto y) noexcept { sum = fmadd(x, y, sum); };

// n <= 16: b stays in one register; each row's C_ij * (a_i * b_j) goes into
// one of four accumulators by row modulo 4. The rows are loaded under the
// mask of b, so nothing past the matrix is read.
float bilinear_small(float const* a, float const* b, float const* c, std::uint64_t n) noexcept {
    __mmask16 const columns = tail_mask_x16(n);
    __m512 const b_row = _mm512_maskz_loadu_ps(columns, b);
    __m512 sums[4] = {};
    std::uint64_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) {
            __m512 const scaled = _mm512_mul_ps(_mm512_set1_ps(a[i + k]), b_row);
            sums[k] = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(columns, c + (i + k) * n), scaled, sums[k]);
        }
    for (; i < n; ++i) {
        __m512 const scaled = _mm512_mul_ps(_mm512_set1_ps(a[i]), b_row);
        sums[i % 4] = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(columns, c + i * n), scaled, sums[i % 4]);
    }
    return reduce_add_f32x16(merge_chains(sums));
}

// Row-vector scheme: v = sum over the blocks of row i of x_j * C_ij (x = b,
// or a - b for Mahalanobis), then A += s_i * v lane by lane.
float bilinear_rows(float const* a, float const* b, float const* c, std::uint64_t n) noexcept {
    auto const row = [=](std::uint64_t i) {
        return accumulate_blocks<16, __m512>(n, load_full, load_part, fused_step, b, c + i * n);
    };
    return sum_of_scaled_rows(n, row, [=](std::uint64_t i) { return a[i]; });
}

float mahalanobis_rows(float const* a, float const* b, float const* c, std::uint64_t n) noexcept {
    auto const row = [=](std::uint64_t i) {
        return accumulate_blocks<16, __m512>(
            n, load_full, load_part,
            [](__m512& sum, __m512 x, __m512 y, __m512 m) { sum = _mm512_fmadd_ps(_mm512_sub_ps(x, y), m, sum); }, a, b,
            c + i * n);
    };
    return sum_of_scaled_rows(n, row, [=](std::uint64_t i) { return a[i] - b[i]; });
}

// a_i * t_i added to the complex total: f32 products combined in f32.
inline void add_scaled(float (&total)[2], float ar, float ai, float r, float q) noexcept {
    total[0] += ar * r - ai * q;
    total[1] += ar * q + ai * r;
}

inline void add_scaled(double (&total)[2], double ar, double ai, double r, double q) noexcept {
    add_complex_product_f64(total, ar, ai, r, q);
}

// Each row reduced to t_i = C_i . b, one complex value in the accumulator
// type, then a_i * t_i added to the complex total.
template <typename scalar>
void bilinear_complex(scalar const* a, scalar const* b, scalar const* c, std::uint64_t n,
                      veknor_distance_t* result) noexcept {
    scalar total[2] = {0, 0};
    for (std::uint64_t i = 0; i < n; ++i) {
        complex_sums<scalar> const sum = accumulate_blocks<lanes_of<scalar>, complex_sums<scalar>>(
            2 * n, load_full_once, load_part, complex_step, c + 2 * i * n, b);
        add_scaled(total, a[2 * i], a[2 * i + 1], reduce_add(negate_odd(sum.p)), reduce_add(sum.q));
    }
    result[0] = total[0], result[1] = total[1];
}

}  // namespace
}  // namespace veknor

extern "C" {

// f32 x16 lanes, fused; masked last block of every row; reduction by halving
// in f32, widened. n <= 16 sums the products a_i * b_j * C_ij of four rows at
// a time instead. Differs from serial by fusing and the order of summation.
void veknor_bilinear_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_f32_t const* c, veknor_size_t n,
                                 veknor_distance_t* result) {
    *result = n <= 16 ? veknor::bilinear_small(a, b, c, n) : veknor::bilinear_rows(a, b, c, n);
}

// f32 x16 lanes, fused, differences a_j - b_j in f32; masked last block of
// every row; reduction by halving in f32; square root in f64 of the widened
// sum (serial: f32 estimate), so a negative form gives NaN.
void veknor_mahalanobis_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_f32_t const* c,
                                    veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::sqrt_f64(double(veknor::mahalanobis_rows(a, b, c, n)));
}

// f32c: 8 complex values per block in 16 f32 lanes, rows reduced in f32 and
// scaled in f32. f64c: 4 values per block in 8 f64 lanes, rows reduced and
// scaled in f64. Fused; masked last block of every row. Differs from serial
// by fusing and the order of summation.
void veknor_bilinear_f32c_skylake(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_f32c_t const* c,
                                  veknor_size_t n, veknor_distance_t* result) {
    veknor::bilinear_complex(reinterpret_cast<veknor_f32_t const*>(a), reinterpret_cast<veknor_f32_t const*>(b),
                             reinterpret_cast<veknor_f32_t const*>(c), n, result);
}
void veknor_bilinear_f64c_skylake(veknor_f64c_t const* a, veknor_f64c_t const* b, veknor_f64c_t const* c,
                                  veknor_size_t n, veknor_distance_t* result) {
    veknor::bilinear_complex(reinterpret_cast<veknor_f64_t const*>(a), reinterpret_cast<veknor_f64_t const*>(b),
                             reinterpret_cast<veknor_f64_t const*>(c), n, result);
}

}  // extern "C"

VEKNOR_TARGET_END
