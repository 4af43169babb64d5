// AVX-512 BF16 bilinear forms over bf16 and bf16c, and the Mahalanobis
// distance over bf16.

#include "../kernels.h"
#include "../genoa.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(genoa)

extern "C" {

// Row-vector scheme: v = pair products of b and row i over 32-column blocks
// (VDPBF16PS, masked last block), then A += a_i * v by a fused step in f32;
// one reduction by halving in f32 at the end, widened. Differs from serial by
// the order of summation and by flushing subnormal inputs and products.
void veknor_bilinear_bf16_genoa(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c, veknor_size_t n,
                                veknor_distance_t* result) {
    using namespace veknor;
    auto const row = [=](std::uint64_t i) {
        return accumulate_blocks<32, __m512>(n, load_full, load_part, pair_product_step, b, c + i * n);
    };
    *result = double(sum_of_scaled_rows(n, row, [=](std::uint64_t i) { return bf16_to_f32(a[i]); }));
}

// As the bilinear form with the column entries a_j - b_j taken in f32 and
// truncated to bf16 (toward zero) before the pair products; the row scale
// a_i - b_i stays f32. f32 square root of the reduced sum (serial: estimate),
// so a negative form gives NaN.
void veknor_mahalanobis_bf16_genoa(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c,
                                   veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    auto const row = [=](std::uint64_t i) {
        return accumulate_blocks<32, __m512>(
            n, load_full, load_part,
            [](__m512& sum, __m512i x, __m512i y, __m512i m) {
                sum = add_pair_products(sum, truncated_difference(x, y), m);
            },
            a, b, c + i * n);
    };
    float const form =
        sum_of_scaled_rows(n, row, [=](std::uint64_t i) { return bf16_to_f32(a[i]) - bf16_to_f32(b[i]); });
    *result = double(sqrt_f32(form));
}

// 16 complex values per block: P = conj(C_i) . b gives Re C Re b - Im C Im b
// per lane, Q = swap(C_i) . b gives Im C Re b + Re C Im b (VDPBF16PS, masked
// last block). Each row is reduced in f32, widened, and a_i * t_i added to
// the complex total in f64.
void veknor_bilinear_bf16c_genoa(veknor_bf16c_t const* a, veknor_bf16c_t const* b, veknor_bf16c_t const* c,
                                 veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    double total[2] = {0, 0};
    for (std::uint64_t i = 0; i < n; ++i) {
        complex_sums const sum = accumulate_blocks<32, complex_sums>(
            2 * n, load_full, load_part,
            [](complex_sums& sum, __m512i m, __m512i y) {
                sum.p = add_pair_products(sum.p, conjugate(m), y);
                sum.q = add_pair_products(sum.q, swap_parts(m), y);
            },
            &c[i * n].real, &b->real);
        add_complex_product_f64(total, double(bf16_to_f32(a[i].real)), double(bf16_to_f32(a[i].imag)),
                                double(reduce_add_f32x16(sum.p)), double(reduce_add_f32x16(sum.q)));
    }
    result[0] = total[0], result[1] = total[1];
}

}  // extern "C"

VEKNOR_TARGET_END
