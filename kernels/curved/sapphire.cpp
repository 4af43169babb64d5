// Bilinear forms and the Mahalanobis distance in half precision (AVX-512
// FP16): 32 f16 lanes, products fused into f16 lanes, every partial sum and
// every reduction step rounded to f16.

#include "../kernels.h"
#include "../sapphire.h"

VEKNOR_TARGET_BEGIN(sapphire)

using namespace veknor;

namespace {

constexpr std::size_t lanes = 32;

// Row-vector scheme: for each row i, v = sum over column blocks of x * C[i]
// (fused, masked last block), then A += scale(i) * v lane by lane; a single
// reduction of A at the end. x(mask, j) loads the column vector at j and
// scale(i) broadcasts the row scale.
template <typename column_block, typename row_scale>
half row_vector_form(veknor_f16_t const* c, std::size_t n, column_block&& x, row_scale&& scale) noexcept {
    f16x32 form = zero_f16x32();
    mask32 const tail = tail_mask32(n % lanes);
    for (std::size_t i = 0; i < n; ++i) {
        veknor_f16_t const* row = c + i * n;
        f16x32 v = zero_f16x32();
        std::size_t j = 0;
        for (; j + lanes <= n; j += lanes) v = fmadd_f16x32(x(~mask32(0), j), load_f16x32(row + j), v);
        if (j < n) v = fmadd_f16x32(x(tail, j), load_f16x32(tail, row + j), v);
        form = fmadd_f16x32(scale(i), v, form);
    }
    return reduce_add_f16x32(form);
}

}  // namespace

extern "C" {

// n <= 32: b in one masked register; per row, a_i * b (rounded) times the row
// (masked like b) fused into one of four accumulators by i mod 4, combined as
// (A0 + A1) + (A2 + A3) and reduced by halving. Larger n: the row-vector
// scheme with x = b and scale a_i. Differs from serial by f16 arithmetic.
void veknor_bilinear_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c, veknor_size_t n,
                                  veknor_distance_t* result) {
    if (n <= lanes) {
        mask32 const columns = tail_mask32(n);
        f16x32 const b_vector = load_f16x32(columns, b);
        f16x32 sums[4] = {zero_f16x32(), zero_f16x32(), zero_f16x32(), zero_f16x32()};
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (std::size_t k = 0; k < 4; ++k)
                sums[k] = fmadd_f16x32(load_f16x32(columns, c + (i + k) * n),
                                       mul_f16x32(broadcast_f16x32(a[i + k]), b_vector), sums[k]);
        for (; i < n; ++i)
            sums[i % 4] = fmadd_f16x32(load_f16x32(columns, c + i * n), mul_f16x32(broadcast_f16x32(a[i]), b_vector),
                                       sums[i % 4]);
        f16x32 const total = add_f16x32(add_f16x32(sums[0], sums[1]), add_f16x32(sums[2], sums[3]));
        *result = f64_from_half(reduce_add_f16x32(total));
        return;
    }
    half const form = row_vector_form(
        c, n, [&](mask32 m, std::size_t j) { return load_f16x32(m, b + j); },
        [&](std::size_t i) { return broadcast_f16x32(a[i]); });
    *result = f64_from_half(form);
}

// Row-vector scheme with x = a - b (recomputed in f16 for every row) and
// scale a_i - b_i; the f16 sum converted to f32, correctly rounded f32
// square root (NaN for a negative form).
void veknor_mahalanobis_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c,
                                     veknor_size_t n, veknor_distance_t* result) {
    half const form = row_vector_form(
        c, n, [&](mask32 m, std::size_t j) { return sub_f16x32(load_f16x32(m, a + j), load_f16x32(m, b + j)); },
        [&](std::size_t i) { return sub_f16x32(broadcast_f16x32(a[i]), broadcast_f16x32(b[i])); });
    *result = double(sqrt_f32(f32_from_half(form)));
}

// Per row i: P += (C with imaginary signs flipped) * b and Q += swap(C) * b in
// f16 lanes, fused, 16 complex values per block, masked last block of
// 2 (n mod 16) lanes; P and Q reduced by halving in f16 to r + i q, widened
// to f32. Then in f32 (the parts of a_i by the software conversion): real +=
// ar r - ai q, imag += ar q + ai r, each product and each combination rounded.
void veknor_bilinear_f16c_sapphire(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_f16c_t const* c,
                                   veknor_size_t n, veknor_distance_t* result) {
    float real = 0, imag = 0;
    for (std::size_t i = 0; i < n; ++i) {
        f16x32 p = zero_f16x32(), q = zero_f16x32();
        each_block_f16x32(halves_of(c + i * n), halves_of(b), 2 * n, [&](f16x32 row, f16x32 column) {
            p = fmadd_f16x32(conjugate_f16x32(row), column, p);
            q = fmadd_f16x32(swap_parts_f16x32(row), column, q);
        });
        float const r = f32_from_half(reduce_add_f16x32(p)), s = f32_from_half(reduce_add_f16x32(q));
        float const ar = f16_to_f32(a[i].real), ai = f16_to_f32(a[i].imag);
        real += ar * r - ai * s;
        imag += ar * s + ai * r;
    }
    result[0] = real, result[1] = imag;
}

}  // extern "C"

VEKNOR_TARGET_END
