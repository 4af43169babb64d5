// Cosine, squared Euclidean and Euclidean distances in half precision
// (AVX-512 FP16): differences, products and every partial sum rounded to
// f16, so each lane carries 11 significant bits and overflows to infinity
// beyond 65504. Finishing steps in f32 with the hardware square root and
// reciprocal-square-root estimate.

#include "../kernels.h"
#include "../sapphire.h"

VEKNOR_TARGET_BEGIN(sapphire)

using namespace veknor;

namespace {

// f16 x32 lanes: (a - b) rounded, its square fused into the lane; masked
// last block; reduction by halving in f16.
half squared_distance_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n) noexcept {
    f16x32 sum = zero_f16x32();
    each_block_f16x32(a, b, n, [&](f16x32 x, f16x32 y) {
        f16x32 const difference = sub_f16x32(x, y);
        sum = fmadd_f16x32(difference, difference, sum);
    });
    return reduce_add_f16x32(sum);
}

// The estimate refined by one Newton-Raphson step in f32.
float refined_reciprocal_sqrt(float x) noexcept {
    float const y = reciprocal_sqrt_estimate_f32(x);
    return y * (1.5f - 0.5f * x * (y * y));
}

}  // namespace

extern "C" {

// Squared distance: the f16 sum converted to f64. Differs from serial by f16
// arithmetic and IEEE infinities.
void veknor_l2sq_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n,
                              veknor_distance_t* result) {
    *result = f64_from_half(squared_distance_f16(a, b, n));
}

// Distance: correctly rounded f32 square root of the f16 sum.
void veknor_l2_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(sqrt_f32(f32_from_half(squared_distance_f16(a, b, n))));
}

// a.b, a.a and b.b in three f16 x32 accumulators, fused; masked last block;
// reductions by halving in f16; then in f32: hardware estimates of both
// reciprocal roots refined by one Newton step, 1 - ab * ra * rb with the last
// multiplication fused. Clamped below at 0, not above.
void veknor_cos_f16_sapphire(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    f16x32 ab = zero_f16x32(), aa = zero_f16x32(), bb = zero_f16x32();
    each_block_f16x32(a, b, n, [&](f16x32 x, f16x32 y) {
        ab = fmadd_f16x32(x, y, ab);
        aa = fmadd_f16x32(x, x, aa);
        bb = fmadd_f16x32(y, y, bb);
    });
    float const dot = f32_from_half(reduce_add_f16x32(ab));
    float const norm_a = f32_from_half(reduce_add_f16x32(aa)), norm_b = f32_from_half(reduce_add_f16x32(bb));
    *result = double(cosine_distance(dot, norm_a, norm_b, [](float ab, float aa, float bb) noexcept {
        return negated_fmadd_f32(ab * refined_reciprocal_sqrt(aa), refined_reciprocal_sqrt(bb), 1.0f);
    }));
}

}  // extern "C"

VEKNOR_TARGET_END
