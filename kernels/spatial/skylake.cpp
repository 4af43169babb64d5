// AVX-512 cosine, squared Euclidean and Euclidean distances over f64 and f32.

#include "../kernels.h"
#include "../skylake.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(skylake)

namespace veknor {
namespace {

// The bodies below are inlined into their kernels (l2sq and l2 share
// squared_distance): a call would cost short inputs more than the work.

template <typename scalar>
__attribute__((always_inline)) inline scalar squared_distance(scalar const* a, scalar const* b,
                                                              std::uint64_t n) noexcept {
    return reduce_add(accumulate_blocks_sized<lanes_of<scalar>, vector_of<scalar>>(
        n, load_full, load_full_streaming, load_part,
        [](auto& sum, auto x, auto y) {
            auto const d = sub(x, y);
            sum = fmadd(d, d, sum);
        },
        a, b));
}

template <typename scalar>
struct cosine_sums {
    vector_of<scalar> ab, aa, bb;
};
template <typename scalar>
cosine_sums<scalar> add_lanes(cosine_sums<scalar> const& x, cosine_sums<scalar> const& y) noexcept {
    return {add(x.ab, y.ab), add(x.aa, y.aa), add(x.bb, y.bb)};
}

// The three sums are finished in f64, for f32 inputs too.
template <typename scalar>
__attribute__((always_inline)) inline double cosine(scalar const* a, scalar const* b, std::uint64_t n) noexcept {
    cosine_sums<scalar> const sum = accumulate_blocks_sized<lanes_of<scalar>, cosine_sums<scalar>>(
        n, load_full_once, load_full_once_streaming, load_part,
        [](auto& sum, auto x, auto y) {
            sum.ab = fmadd(x, y, sum.ab);
            sum.aa = fmadd(x, x, sum.aa);
            sum.bb = fmadd(y, y, sum.bb);
        },
        a, b);
    return cosine_distance_f64(double(reduce_add(sum.ab)), double(reduce_add(sum.aa)), double(reduce_add(sum.bb)));
}

}  // namespace
}  // namespace veknor

extern "C" {

// f64 x8 lanes, fused; masked last block; reduction by halving in f64.
// Square root in f64 (serial: f32 estimate); cosine reciprocal roots from
// VRSQRT14PD plus one Newton-Raphson step in f64 (serial: f32 estimate).
void veknor_cos_f64_skylake(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine(a, b, n);
}
void veknor_l2sq_f64_skylake(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::squared_distance(a, b, n);
}
void veknor_l2_f64_skylake(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::sqrt_f64(veknor::squared_distance(a, b, n));
}

// f32 x16 lanes, fused; masked last block; reduction by halving in f32, as
// serial. The finishing steps run in f64 on the widened sums: the Euclidean
// square root (serial: f32 estimate) and the cosine, whose reciprocal roots
// come from VRSQRT14PD plus one Newton-Raphson step in f64.
void veknor_cos_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::cosine(a, b, n);
}
void veknor_l2sq_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::squared_distance(a, b, n);
}
void veknor_l2_f32_skylake(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = veknor::sqrt_f64(veknor::squared_distance(a, b, n));
}

}  // extern "C"

VEKNOR_TARGET_END
