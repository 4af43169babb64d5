// Every kernel of the library, by family. A kernel is named
// veknor_<metric>_<type>_<capability> and lives in kernels/<family>/<capability>.cpp.
// These functions are internal: the shared object exports only the entry
// points of veknor.h, and the selector hands the kernels out.
#pragma once

#include <veknor.h>

#define VEKNOR_DENSE(metric, type, level)                                                                  \
    extern "C" void veknor_##metric##_##type##_##level(                            \
        veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, veknor_distance_t* result);
#define VEKNOR_SPARSE(metric, type, level)                                                                 \
    extern "C" void veknor_##metric##_##type##_##level(                            \
        veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t a_length, veknor_size_t b_length, \
        veknor_distance_t* result);
#define VEKNOR_PAIRED_SPARSE(metric, type, level)                                                          \
    extern "C" void veknor_##metric##_##type##_##level(                            \
        veknor_##type##_t const* a, veknor_##type##_t const* b, void const* p3, void const* p4,             \
        veknor_size_t a_length, veknor_size_t b_length, veknor_distance_t* result);
#define VEKNOR_CURVED(metric, type, level)                                                                 \
    extern "C" void veknor_##metric##_##type##_##level(                            \
        veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_##type##_t const* c, veknor_size_t n, \
        veknor_distance_t* result);
#define VEKNOR_FMA(type, level)                                                                            \
    extern "C" void veknor_fma_##type##_##level(                                   \
        veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_##type##_t const* c, veknor_size_t n, \
        veknor_f64_t alpha, veknor_f64_t beta, veknor_##type##_t* result);
#define VEKNOR_WSUM(type, level)                                                                           \
    extern "C" void veknor_wsum_##type##_##level(                                  \
        veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, veknor_f64_t alpha,        \
        veknor_f64_t beta, veknor_##type##_t* result);

// kernels/dot: real, complex and conjugate-complex inner products.
VEKNOR_DENSE(dot, f64, serial) VEKNOR_DENSE(dot, f64, skylake)
VEKNOR_DENSE(dot, f32, serial) VEKNOR_DENSE(dot, f32, haswell) VEKNOR_DENSE(dot, f32, skylake)
VEKNOR_DENSE(dot, f16, serial) VEKNOR_DENSE(dot, f16, haswell) VEKNOR_DENSE(dot, f16, sapphire)
VEKNOR_DENSE(dot, bf16, serial) VEKNOR_DENSE(dot, bf16, haswell) VEKNOR_DENSE(dot, bf16, genoa)
VEKNOR_DENSE(dot, i8, serial) VEKNOR_DENSE(dot, i8, haswell) VEKNOR_DENSE(dot, i8, ice)
VEKNOR_DENSE(dot, u8, serial) VEKNOR_DENSE(dot, u8, haswell) VEKNOR_DENSE(dot, u8, ice)
VEKNOR_DENSE(dot, f64c, serial) VEKNOR_DENSE(dot, f64c, skylake)
VEKNOR_DENSE(dot, f32c, serial) VEKNOR_DENSE(dot, f32c, haswell) VEKNOR_DENSE(dot, f32c, skylake)
VEKNOR_DENSE(dot, f16c, serial) VEKNOR_DENSE(dot, f16c, haswell) VEKNOR_DENSE(dot, f16c, sapphire)
VEKNOR_DENSE(dot, bf16c, serial) VEKNOR_DENSE(dot, bf16c, genoa)
VEKNOR_DENSE(vdot, f64c, serial) VEKNOR_DENSE(vdot, f64c, skylake)
VEKNOR_DENSE(vdot, f32c, serial) VEKNOR_DENSE(vdot, f32c, haswell) VEKNOR_DENSE(vdot, f32c, skylake)
VEKNOR_DENSE(vdot, f16c, serial) VEKNOR_DENSE(vdot, f16c, haswell) VEKNOR_DENSE(vdot, f16c, sapphire)
VEKNOR_DENSE(vdot, bf16c, serial) VEKNOR_DENSE(vdot, bf16c, genoa)

// kernels/spatial: cosine, squared Euclidean and Euclidean distances.
#define VEKNOR_SPATIAL(type, level) \
    VEKNOR_DENSE(cos, type, level) VEKNOR_DENSE(l2sq, type, level) VEKNOR_DENSE(l2, type, level)
VEKNOR_SPATIAL(f64, serial) VEKNOR_SPATIAL(f64, haswell) VEKNOR_SPATIAL(f64, skylake)
VEKNOR_SPATIAL(f32, serial) VEKNOR_SPATIAL(f32, haswell) VEKNOR_SPATIAL(f32, skylake)
VEKNOR_SPATIAL(f16, serial) VEKNOR_SPATIAL(f16, haswell) VEKNOR_SPATIAL(f16, sapphire)
VEKNOR_SPATIAL(bf16, serial) VEKNOR_SPATIAL(bf16, haswell) VEKNOR_SPATIAL(bf16, genoa)
VEKNOR_SPATIAL(i8, serial) VEKNOR_SPATIAL(i8, haswell) VEKNOR_SPATIAL(i8, ice)
VEKNOR_SPATIAL(u8, serial) VEKNOR_SPATIAL(u8, haswell) VEKNOR_SPATIAL(u8, ice)
#undef VEKNOR_SPATIAL

// kernels/binary: Hamming and Jaccard distances over packed bits.
VEKNOR_DENSE(hamming, b8, serial) VEKNOR_DENSE(hamming, b8, haswell) VEKNOR_DENSE(hamming, b8, ice)
VEKNOR_DENSE(jaccard, b8, serial) VEKNOR_DENSE(jaccard, b8, haswell) VEKNOR_DENSE(jaccard, b8, ice)

// kernels/probability: Kullback-Leibler divergence and Jensen-Shannon distance.
VEKNOR_DENSE(kl, f64, serial) VEKNOR_DENSE(js, f64, serial)
VEKNOR_DENSE(kl, f32, serial) VEKNOR_DENSE(js, f32, serial)
VEKNOR_DENSE(kl, f32, skylake) VEKNOR_DENSE(js, f32, skylake)
VEKNOR_DENSE(kl, f16, serial) VEKNOR_DENSE(js, f16, serial)
VEKNOR_DENSE(kl, f16, haswell) VEKNOR_DENSE(js, f16, haswell)
VEKNOR_DENSE(kl, f16, sapphire) VEKNOR_DENSE(js, f16, sapphire)
VEKNOR_DENSE(kl, bf16, serial) VEKNOR_DENSE(js, bf16, serial)

// kernels/sparse: sizes of intersections of sorted sets.
VEKNOR_SPARSE(intersect, u16, serial) VEKNOR_SPARSE(intersect, u16, ice) VEKNOR_SPARSE(intersect, u16, turin)
VEKNOR_SPARSE(intersect, u32, serial) VEKNOR_SPARSE(intersect, u32, ice) VEKNOR_SPARSE(intersect, u32, turin)
VEKNOR_PAIRED_SPARSE(y, u16, turin) VEKNOR_PAIRED_SPARSE(z, u16, turin)

// kernels/curved: bilinear forms and Mahalanobis distances.
VEKNOR_CURVED(bilinear, f64, serial) VEKNOR_CURVED(mahalanobis, f64, serial)
VEKNOR_CURVED(bilinear, f32, serial) VEKNOR_CURVED(mahalanobis, f32, serial)
VEKNOR_CURVED(bilinear, f32, skylake) VEKNOR_CURVED(mahalanobis, f32, skylake)
VEKNOR_CURVED(bilinear, f16, serial) VEKNOR_CURVED(mahalanobis, f16, serial)
VEKNOR_CURVED(bilinear, f16, haswell) VEKNOR_CURVED(mahalanobis, f16, haswell)
VEKNOR_CURVED(bilinear, f16, sapphire) VEKNOR_CURVED(mahalanobis, f16, sapphire)
VEKNOR_CURVED(bilinear, bf16, serial) VEKNOR_CURVED(mahalanobis, bf16, serial)
VEKNOR_CURVED(bilinear, bf16, haswell) VEKNOR_CURVED(mahalanobis, bf16, haswell)
VEKNOR_CURVED(bilinear, bf16, genoa) VEKNOR_CURVED(mahalanobis, bf16, genoa)
VEKNOR_CURVED(bilinear, f64c, serial) VEKNOR_CURVED(bilinear, f64c, skylake)
VEKNOR_CURVED(bilinear, f32c, serial) VEKNOR_CURVED(bilinear, f32c, skylake)
VEKNOR_CURVED(bilinear, f16c, serial) VEKNOR_CURVED(bilinear, f16c, sapphire)
VEKNOR_CURVED(bilinear, bf16c, serial) VEKNOR_CURVED(bilinear, bf16c, genoa)

// kernels/elementwise: scaled multiply-add and weighted sum.
#define VEKNOR_ELEMENTWISE(type, level) VEKNOR_FMA(type, level) VEKNOR_WSUM(type, level)
VEKNOR_ELEMENTWISE(f64, serial) VEKNOR_ELEMENTWISE(f64, haswell) VEKNOR_ELEMENTWISE(f64, skylake)
VEKNOR_ELEMENTWISE(f32, serial) VEKNOR_ELEMENTWISE(f32, haswell) VEKNOR_ELEMENTWISE(f32, skylake)
VEKNOR_ELEMENTWISE(f16, serial) VEKNOR_ELEMENTWISE(f16, haswell) VEKNOR_ELEMENTWISE(f16, sapphire)
VEKNOR_ELEMENTWISE(bf16, serial) VEKNOR_ELEMENTWISE(bf16, haswell) VEKNOR_ELEMENTWISE(bf16, skylake)
VEKNOR_ELEMENTWISE(i8, serial) VEKNOR_ELEMENTWISE(i8, haswell) VEKNOR_ELEMENTWISE(i8, sapphire)
VEKNOR_ELEMENTWISE(u8, serial) VEKNOR_ELEMENTWISE(u8, haswell) VEKNOR_ELEMENTWISE(u8, sapphire)
#undef VEKNOR_ELEMENTWISE

// kernels/batch: the finished measure of every pair of a rectangle of rows,
//   result + i * result_stride + j = measure(a + i * a_stride, b + j * b_stride, n)
// for i < a_count, j < b_count; strides in bytes. Called by the batch driver.
#define VEKNOR_TILE(metric, type, level)                                                                    \
    extern "C" void veknor_##metric##_##type##_tile_##level(                                                \
        void const* a, veknor_size_t a_stride, veknor_size_t a_count, void const* b, veknor_size_t b_stride, \
        veknor_size_t b_count, veknor_size_t n, veknor_distance_t* result, veknor_size_t result_stride);
#define VEKNOR_SPATIAL_TILES(type, level) \
    VEKNOR_TILE(dot, type, level) VEKNOR_TILE(cos, type, level) VEKNOR_TILE(l2sq, type, level) VEKNOR_TILE(l2, type, level)
VEKNOR_SPATIAL_TILES(f64, skylake) VEKNOR_SPATIAL_TILES(f32, skylake)
VEKNOR_SPATIAL_TILES(f16, skylake) VEKNOR_SPATIAL_TILES(bf16, skylake)
VEKNOR_SPATIAL_TILES(i8, ice) VEKNOR_SPATIAL_TILES(u8, ice)
VEKNOR_TILE(hamming, b8, ice) VEKNOR_TILE(jaccard, b8, ice)
VEKNOR_TILE(dot, bf16, genoa) VEKNOR_TILE(cos, bf16, genoa)
#undef VEKNOR_SPATIAL_TILES

#undef VEKNOR_TILE
#undef VEKNOR_DENSE
#undef VEKNOR_SPARSE
#undef VEKNOR_PAIRED_SPARSE
#undef VEKNOR_CURVED
#undef VEKNOR_FMA
#undef VEKNOR_WSUM
