// AVX-512 inner products over f64 and f32, real and complex.

#include "../kernels.h"
#include "../skylake.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(skylake)

namespace veknor {
namespace {

// The bodies below are inlined into their kernels (dot and vdot share
// dot_complex): a call would cost short inputs more than the work.

template <typename scalar>
__attribute__((always_inline)) inline scalar dot_real(scalar const* a, scalar const* b, std::uint64_t n) noexcept {
    return reduce_add(accumulate_blocks_sized<lanes_of<scalar>, vector_of<scalar>>(
        n, load_full, load_full_streaming, load_part, [](auto& sum, auto x, auto y) { sum = fmadd(x, y, sum); }, a, b));
}

// P collects a * b lane by lane, Q a times b with its parts swapped; the
// sign of the odd lanes of P (dot) or Q (vdot) is flipped before the reduction.
template <bool conjugate_a, typename scalar>
__attribute__((always_inline)) inline void dot_complex(scalar const* a, scalar const* b, std::uint64_t n,
                                                       veknor_distance_t* result) noexcept {
    complex_sums<scalar> const sum = accumulate_blocks_sized<lanes_of<scalar>, complex_sums<scalar>>(
        2 * n, load_full_once, load_full_once_streaming, load_part, complex_step, a, b);
    result[0] = reduce_add(conjugate_a ? sum.p : negate_odd(sum.p));
    result[1] = reduce_add(conjugate_a ? negate_odd(sum.q) : sum.q);
}

}  // namespace
}  // namespace veknor

extern "C" {

// f64 x8 lanes, fused; masked last block; reduction by halving in f64.
// Differs from serial only by fusing and the order of summation.
void veknor_dot_f64_skylake(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::dot_real(a, b, n);
}

// f32 x16 lanes, fused; masked last block; reduction by halving in f32, so
// f32 to the end like serial. Differs from serial only by fusing and the
// order of summation.
void veknor_dot_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::dot_real(a, b, n);
}

// f64c: 4 complex values per block in 2 x 8 f64 lanes; f32c: 8 values per
// block in 2 x 16 f32 lanes. Fused; masked last block; each part reduced by
// halving in its accumulator type. Differs from serial by fusing and the
// order of summation (the products of a term are summed apart).
void veknor_dot_f64c_skylake(veknor_f64c_t const* a, veknor_f64c_t const* b, veknor_size_t n,
                             veknor_distance_t* result) {
    veknor::dot_complex<false>(reinterpret_cast<veknor_f64_t const*>(a), reinterpret_cast<veknor_f64_t const*>(b), n,
                               result);
}
void veknor_vdot_f64c_skylake(veknor_f64c_t const* a, veknor_f64c_t const* b, veknor_size_t n,
                              veknor_distance_t* result) {
    veknor::dot_complex<true>(reinterpret_cast<veknor_f64_t const*>(a), reinterpret_cast<veknor_f64_t const*>(b), n,
                              result);
}
void veknor_dot_f32c_skylake(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_size_t n,
                             veknor_distance_t* result) {
    veknor::dot_complex<false>(reinterpret_cast<veknor_f32_t const*>(a), reinterpret_cast<veknor_f32_t const*>(b), n,
                               result);
}
void veknor_vdot_f32c_skylake(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_size_t n,
                              veknor_distance_t* result) {
    veknor::dot_complex<true>(reinterpret_cast<veknor_f32_t const*>(a), reinterpret_cast<veknor_f32_t const*>(b), n,
                              result);
}

}  // extern "C"

VEKNOR_TARGET_END
