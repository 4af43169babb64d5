// AVX-512 batch tiles over f64, f32, f16 and bf16: dot, cosine, squared
// Euclidean and Euclidean distance for a rectangle of pairs.
//
// Numerics of every pair: f32 lanes (f64 for f64 rows), fused, one
// accumulator of 16 (8) lanes over the row's blocks in order, the last block
// masked, reduced by halving (kernels/batch/avx512_tiles.h). f16 converts by
// F16C (IEEE: exponent 31 is infinity or NaN, unlike serial), bf16 by shift.
// Squared distances square the differences; cosine takes the row norms
// summed the same way and finishes in f64 with correctly rounded roots;
// Euclidean distance is the f64 root of the squared distance. Differs from
// serial by the order of summation and the finishing roots.

#include "../kernels.h"
#include "../skylake.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(skylake)

namespace veknor {
namespace {

#include "avx512_tiles.h"

}  // namespace
}  // namespace veknor

#define VEKNOR_TILE_DEFINITION(metric, type, rows)                                                           \
    extern "C" void veknor_##metric##_##type##_tile_skylake(                                                   \
        void const* a, veknor_size_t a_stride, veknor_size_t a_count, void const* b, veknor_size_t b_stride,   \
        veknor_size_t b_count, veknor_size_t n, veknor_distance_t* result, veknor_size_t result_stride) {      \
        veknor::walk_rectangle<veknor::metric##_tile<veknor::rows>>(a, a_stride, a_count, b, b_stride, b_count, \
                                                                    n, result, result_stride);                 \
    }
#define VEKNOR_SPATIAL_TILES(type, rows)                                                                       \
    VEKNOR_TILE_DEFINITION(dot, type, rows) VEKNOR_TILE_DEFINITION(cos, type, rows)                            \
    VEKNOR_TILE_DEFINITION(l2sq, type, rows) VEKNOR_TILE_DEFINITION(l2, type, rows)
// veknor_dot_f64_tile_skylake, veknor_cos_f64_tile_skylake,
// veknor_l2sq_f64_tile_skylake, veknor_l2_f64_tile_skylake
VEKNOR_SPATIAL_TILES(f64, f64_rows)
// veknor_dot_f32_tile_skylake, veknor_cos_f32_tile_skylake,
// veknor_l2sq_f32_tile_skylake, veknor_l2_f32_tile_skylake
VEKNOR_SPATIAL_TILES(f32, f32_rows)
// veknor_dot_f16_tile_skylake, veknor_cos_f16_tile_skylake,
// veknor_l2sq_f16_tile_skylake, veknor_l2_f16_tile_skylake
VEKNOR_SPATIAL_TILES(f16, f16_rows)
// veknor_dot_bf16_tile_skylake, veknor_cos_bf16_tile_skylake,
// veknor_l2sq_bf16_tile_skylake, veknor_l2_bf16_tile_skylake
VEKNOR_SPATIAL_TILES(bf16, bf16_rows)
#undef VEKNOR_SPATIAL_TILES
#undef VEKNOR_TILE_DEFINITION

VEKNOR_TARGET_END
