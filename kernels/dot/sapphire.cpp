// Inner products in half precision (AVX-512 FP16): 32 f16 lanes, every
// product fused into its lane, every partial sum and the reduction rounded to
// f16, so any partial sum beyond 65504 in magnitude becomes an infinity.
// Binary16 infinities and NaNs of the inputs keep their IEEE meaning.

#include "../kernels.h"
#include "../sapphire.h"

VEKNOR_TARGET_BEGIN(sapphire)

using namespace veknor;

namespace {

// A complex value fills a lane pair. dot: P += a * conj(b), Q += a * swap(b);
// vdot: P += a * b, Q += conj(a) * swap(b). Then real = sum of P, imag = sum of Q.
template <bool conjugate_a>
void complex_dot_f16(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n,
                     veknor_distance_t* result) noexcept {
    f16x32 real = zero_f16x32(), imag = zero_f16x32();
    each_block_f16x32(halves_of(a), halves_of(b), 2 * n, [&](f16x32 x, f16x32 y) {
        real = fmadd_f16x32(x, conjugate_a ? y : conjugate_f16x32(y), real);
        imag = fmadd_f16x32(conjugate_a ? conjugate_f16x32(x) : x, swap_parts_f16x32(y), imag);
    });
    result[0] = f64_from_half(reduce_add_f16x32(real));
    result[1] = f64_from_half(reduce_add_f16x32(imag));
}

}  // namespace

extern "C" {

// f16 x32 lanes, fused; masked last block; reduction by halving in f16.
// Differs from serial by f16 accumulation (overflow to infinity), IEEE
// infinities and the order of summation.
void veknor_dot_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    f16x32 sum = zero_f16x32();
    each_block_f16x32(a, b, n, [&](f16x32 x, f16x32 y) { sum = fmadd_f16x32(x, y, sum); });
    *result = f64_from_half(reduce_add_f16x32(sum));
}

// 2 x f16 x32 lanes (16 complex values per block), fused; masked last block
// of 2 (n mod 16) lanes; each part reduced by halving in f16.
void veknor_dot_f16c_sapphire(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n,
                              veknor_distance_t* result) {
    complex_dot_f16<false>(a, b, n, result);
}
void veknor_vdot_f16c_sapphire(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n,
                               veknor_distance_t* result) {
    complex_dot_f16<true>(a, b, n, result);
}

}  // extern "C"

VEKNOR_TARGET_END
