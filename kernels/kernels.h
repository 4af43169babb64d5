// Every kernel of the library, by family, as core/registry.def links them
// (test/check_kernel_names.cmake keeps the two, and the definitions in
// kernels/*/*.cpp, naming the same kernels). A kernel is named
// veknor_<metric>_<type>_<capability> (a batch tile
// veknor_<metric>_<type>_tile_<capability>) and lives in
// kernels/<family>/<capability>.cpp. These functions are internal: the
// shared object exports only the entry points of veknor.h, and the selector
// hands the kernels out.
#pragma once

#include <veknor.h>

// The shapes of the kernels by element type T: veknor.h's dense_kernel and
// the others with T in place of void.
template <typename T>
using dense_of = void(T const* a, T const* b, veknor_size_t n, veknor_distance_t* result);
// The two inputs have separate lengths because sets need not be equally large. A dense kernel
// takes a single n for both operands.
template <typename T>
using sparse_of = void(T const* a, T const* b, veknor_size_t a_length, veknor_size_t b_length,
                       veknor_distance_t* result);
// p3 and p4 are untyped, so unlike a and b they get no check from the compiler. They sit before
// the two lengths, so a sparse_of kernel cannot be called through this shape or the other way
// round.
template <typename T>
using paired_sparse_of = void(T const* a, T const* b, void const* p3, void const* p4, veknor_size_t a_length,
                           veknor_size_t b_length, veknor_distance_t* result);
// c shares the element type of a and b but has no length or stride of its own, so whatever extent
// a kernel reads from it has to follow from n.
template <typename T>
using curved_of = void(T const* a, T const* b, T const* c, veknor_size_t n, veknor_distance_t* result);
// The output has the element type T here, not veknor_distance_t. The factors stay f64 for every T,
// so an i8 kernel can still be given a fraction such as alpha = 0.5.
template <typename T>
using scaled_multiply_add_of = void(T const* a, T const* b, T const* c, veknor_size_t n, veknor_f64_t alpha,
                                 veknor_f64_t beta, T* result);
// This is the shape above without c. The two are distinct function types, so one cannot stand in
// for the other without a cast.
template <typename T>
using weighted_sum_of = void(T const* a, T const* b, veknor_size_t n, veknor_f64_t alpha, veknor_f64_t beta,
                             T* result);
// A batch tile: rows of any element type, by byte strides.
using tile_of = void(void const* a, veknor_size_t a_stride, veknor_size_t a_count, void const* b,
                     veknor_size_t b_stride, veknor_size_t b_count, veknor_size_t n, veknor_distance_t* result,
                     veknor_size_t result_stride);

// clang-format off
extern "C" {
// kernels/dot: real, complex and conjugate-complex inner products.
dense_of<veknor_f64_t> veknor_dot_f64_serial, veknor_dot_f64_skylake;
// The alias is a function type, so each name declares a function, not a pointer. With C linkage
// there are no overloads: a definition whose parameters differ from its line here fails to compile
// as long as its file includes this header.
dense_of<veknor_f32_t> veknor_dot_f32_serial, veknor_dot_f32_haswell, veknor_dot_f32_skylake;
// No f16 kernel sits between haswell and sapphire, so a processor that reaches only skylake, ice
// or genoa has the haswell kernel as its best choice.
dense_of<veknor_f16_t> veknor_dot_f16_serial, veknor_dot_f16_haswell, veknor_dot_f16_sapphire;
// The turin target also lists avx512bf16 and everything else in the genoa target, so a processor
// granted turin can run the genoa kernels too.
dense_of<veknor_bf16_t> veknor_dot_bf16_serial, veknor_dot_bf16_haswell, veknor_dot_bf16_genoa;
// The widest byte kernels belong to ice because VPDPBUSD needs avx512vnni, which the skylake
// target lacks. The offset in ice.h works out like this for x = -3, y = 5: (125 * 5) - 128 * 5 =
// 625 - 640 = -15.
dense_of<veknor_i8_t> veknor_dot_i8_serial, veknor_dot_i8_haswell, veknor_dot_i8_ice;
// For u8 the offset moves to y: x = 200, y = 3 gives 200 * (3 - 128) + 128 * 200 = -25000 + 25600
// = 600.
dense_of<veknor_u8_t> veknor_dot_u8_serial, veknor_dot_u8_haswell, veknor_dot_u8_ice;
dense_of<veknor_f64c_t> veknor_dot_f64c_serial, veknor_dot_f64c_skylake;
// The conjugating product has the same type as the plain one, so swapping the two names in a table
// compiles without complaint and shows up only in the results.
dense_of<veknor_f64c_t> veknor_vdot_f64c_serial, veknor_vdot_f64c_skylake;
dense_of<veknor_f32c_t> veknor_dot_f32c_serial, veknor_dot_f32c_haswell, veknor_dot_f32c_skylake;
dense_of<veknor_f32c_t> veknor_vdot_f32c_serial, veknor_vdot_f32c_haswell, veknor_vdot_f32c_skylake;
dense_of<veknor_f16c_t> veknor_dot_f16c_serial, veknor_dot_f16c_haswell, veknor_dot_f16c_sapphire;
dense_of<veknor_f16c_t> veknor_vdot_f16c_serial, veknor_vdot_f16c_haswell, veknor_vdot_f16c_sapphire;
// Unlike real bf16, the complex type has no haswell kernel, so every level below genoa is left
// with serial.
dense_of<veknor_bf16c_t> veknor_dot_bf16c_serial, veknor_dot_bf16c_genoa;
dense_of<veknor_bf16c_t> veknor_vdot_bf16c_serial, veknor_vdot_bf16c_genoa;

// kernels/spatial: cosine, squared Euclidean and Euclidean distances.
dense_of<veknor_f64_t> veknor_cos_f64_serial, veknor_cos_f64_haswell, veknor_cos_f64_skylake;
dense_of<veknor_f64_t> veknor_l2sq_f64_serial, veknor_l2sq_f64_haswell, veknor_l2sq_f64_skylake;
dense_of<veknor_f64_t> veknor_l2_f64_serial, veknor_l2_f64_haswell, veknor_l2_f64_skylake;
dense_of<veknor_f32_t> veknor_cos_f32_serial, veknor_cos_f32_haswell, veknor_cos_f32_skylake;
dense_of<veknor_f32_t> veknor_l2sq_f32_serial, veknor_l2sq_f32_haswell, veknor_l2sq_f32_skylake;
dense_of<veknor_f32_t> veknor_l2_f32_serial, veknor_l2_f32_haswell, veknor_l2_f32_skylake;
dense_of<veknor_f16_t> veknor_cos_f16_serial, veknor_cos_f16_haswell, veknor_cos_f16_sapphire;
dense_of<veknor_f16_t> veknor_l2sq_f16_serial, veknor_l2sq_f16_haswell, veknor_l2sq_f16_sapphire;
dense_of<veknor_f16_t> veknor_l2_f16_serial, veknor_l2_f16_haswell, veknor_l2_f16_sapphire;
dense_of<veknor_bf16_t> veknor_cos_bf16_serial, veknor_cos_bf16_haswell, veknor_cos_bf16_genoa;
dense_of<veknor_bf16_t> veknor_l2sq_bf16_serial, veknor_l2sq_bf16_haswell, veknor_l2sq_bf16_genoa;
dense_of<veknor_bf16_t> veknor_l2_bf16_serial, veknor_l2_bf16_haswell, veknor_l2_bf16_genoa;
dense_of<veknor_i8_t> veknor_cos_i8_serial, veknor_cos_i8_haswell, veknor_cos_i8_ice;
// Two i8 values can differ by 255, which i8 cannot hold. absolute_difference in ice.h relies on
// wrapping: 127 minus -128 gives the byte 0xFF, which is 255 when read as unsigned.
dense_of<veknor_i8_t> veknor_l2sq_i8_serial, veknor_l2sq_i8_haswell, veknor_l2sq_i8_ice;
dense_of<veknor_i8_t> veknor_l2_i8_serial, veknor_l2_i8_haswell, veknor_l2_i8_ice;
dense_of<veknor_u8_t> veknor_cos_u8_serial, veknor_cos_u8_haswell, veknor_cos_u8_ice;
// The worst case for 32-bit sums is a squared difference of 255 * 255 = 65025 per byte. A chunk of
// 16384 bytes reaches 1065369600, just under 2^30, so raising exact_chunk in ice.h uses up that
// margin.
dense_of<veknor_u8_t> veknor_l2sq_u8_serial, veknor_l2sq_u8_haswell, veknor_l2sq_u8_ice;
dense_of<veknor_u8_t> veknor_l2_u8_serial, veknor_l2_u8_haswell, veknor_l2_u8_ice;

// kernels/binary: Hamming and Jaccard distances over packed bits.
dense_of<veknor_b8_t> veknor_hamming_b8_serial, veknor_hamming_b8_haswell, veknor_hamming_b8_ice;
dense_of<veknor_b8_t> veknor_jaccard_b8_serial, veknor_jaccard_b8_haswell, veknor_jaccard_b8_ice;

// kernels/probability: Kullback-Leibler divergence and Jensen-Shannon distance.
dense_of<veknor_f64_t> veknor_kl_f64_serial;
dense_of<veknor_f64_t> veknor_js_f64_serial;
// There is no haswell step for f32 here, although f16 has one, so an AVX2-only processor runs the
// serial kernel.
dense_of<veknor_f32_t> veknor_kl_f32_serial, veknor_kl_f32_skylake;
dense_of<veknor_f32_t> veknor_js_f32_serial, veknor_js_f32_skylake;
// The divergence is not symmetric: a supplies the weights and b the divisors. Levels also treat a
// zero divisor differently. For p = 1, q = 0, haswell adds 1e-7 to both and gives about 16.12,
// while sapphire raises q to 2^-24 and gives 24 * ln 2, about 16.64. Tests across levels need a
// tolerance for this.
dense_of<veknor_f16_t> veknor_kl_f16_serial, veknor_kl_f16_haswell, veknor_kl_f16_sapphire;
// The result is the square root, not the divergence itself. For a = {1, 0}, b = {0, 1} each lane
// adds about 1 in log2 units, and sqrt(2 * ln 2 / 2) is about 0.83. The sum is clamped at 0 before
// the root, since rounding can leave it slightly negative.
dense_of<veknor_f16_t> veknor_js_f16_serial, veknor_js_f16_haswell, veknor_js_f16_sapphire;
dense_of<veknor_bf16_t> veknor_kl_bf16_serial;
dense_of<veknor_bf16_t> veknor_js_bf16_serial;

// kernels/sparse: sizes of intersections of sorted sets.
sparse_of<veknor_u16_t> veknor_intersect_u16_serial, veknor_intersect_u16_ice, veknor_intersect_u16_turin;
// The turin target does not contain avx512vnni or avx512vbmi2, so the turin bit does not imply the
// ice bit. A turin kernel must not borrow helpers from ice.h.
sparse_of<veknor_u32_t> veknor_intersect_u32_serial, veknor_intersect_u32_ice, veknor_intersect_u32_turin;
// This has no serial counterpart, so a processor without the turin level has no kernel to fall
// back on.
paired_sparse_of<veknor_u16_t> veknor_y_u16_turin;
paired_sparse_of<veknor_u16_t> veknor_z_u16_turin;

// kernels/curved: bilinear forms and Mahalanobis distances.
curved_of<veknor_f64_t> veknor_bilinear_f64_serial;
curved_of<veknor_f64_t> veknor_mahalanobis_f64_serial;
curved_of<veknor_f32_t> veknor_bilinear_f32_serial, veknor_bilinear_f32_skylake;
curved_of<veknor_f32_t> veknor_mahalanobis_f32_serial, veknor_mahalanobis_f32_skylake;
curved_of<veknor_f16_t> veknor_bilinear_f16_serial, veknor_bilinear_f16_haswell, veknor_bilinear_f16_sapphire;
curved_of<veknor_f16_t> veknor_mahalanobis_f16_serial, veknor_mahalanobis_f16_haswell, veknor_mahalanobis_f16_sapphire;
curved_of<veknor_bf16_t> veknor_bilinear_bf16_serial, veknor_bilinear_bf16_haswell, veknor_bilinear_bf16_genoa;
curved_of<veknor_bf16_t> veknor_mahalanobis_bf16_serial, veknor_mahalanobis_bf16_haswell, veknor_mahalanobis_bf16_genoa;
// For complex types this family declares bilinear forms but no Mahalanobis distance.
curved_of<veknor_f64c_t> veknor_bilinear_f64c_serial, veknor_bilinear_f64c_skylake;
curved_of<veknor_f32c_t> veknor_bilinear_f32c_serial, veknor_bilinear_f32c_skylake;
curved_of<veknor_f16c_t> veknor_bilinear_f16c_serial, veknor_bilinear_f16c_sapphire;
curved_of<veknor_bf16c_t> veknor_bilinear_bf16c_serial, veknor_bilinear_bf16c_genoa;

// kernels/elementwise: scaled multiply-add and weighted sum.
scaled_multiply_add_of<veknor_f64_t> veknor_fma_f64_serial, veknor_fma_f64_haswell, veknor_fma_f64_skylake;
weighted_sum_of<veknor_f64_t> veknor_wsum_f64_serial, veknor_wsum_f64_haswell, veknor_wsum_f64_skylake;
scaled_multiply_add_of<veknor_f32_t> veknor_fma_f32_serial, veknor_fma_f32_haswell, veknor_fma_f32_skylake;
weighted_sum_of<veknor_f32_t> veknor_wsum_f32_serial, veknor_wsum_f32_haswell, veknor_wsum_f32_skylake;
scaled_multiply_add_of<veknor_f16_t> veknor_fma_f16_serial, veknor_fma_f16_haswell, veknor_fma_f16_sapphire;
weighted_sum_of<veknor_f16_t> veknor_wsum_f16_serial, veknor_wsum_f16_haswell, veknor_wsum_f16_sapphire;
// The widest bf16 kernels here are skylake ones. The avx512bf16 instruction that genoa adds for
// arithmetic sums pairs of products, which does not suit a result per element.
scaled_multiply_add_of<veknor_bf16_t> veknor_fma_bf16_serial, veknor_fma_bf16_haswell, veknor_fma_bf16_skylake;
weighted_sum_of<veknor_bf16_t> veknor_wsum_bf16_serial, veknor_wsum_bf16_haswell, veknor_wsum_bf16_skylake;
// Bytes go to sapphire here, not to ice as in the dot products. An f16 has 11 significant bits, so
// it holds every i8 and u8 value exactly, but not every product: 255 * 255 = 65025 rounds to
// 65024.
scaled_multiply_add_of<veknor_i8_t> veknor_fma_i8_serial, veknor_fma_i8_haswell, veknor_fma_i8_sapphire;
weighted_sum_of<veknor_i8_t> veknor_wsum_i8_serial, veknor_wsum_i8_haswell, veknor_wsum_i8_sapphire;
scaled_multiply_add_of<veknor_u8_t> veknor_fma_u8_serial, veknor_fma_u8_haswell, veknor_fma_u8_sapphire;
weighted_sum_of<veknor_u8_t> veknor_wsum_u8_serial, veknor_wsum_u8_haswell, veknor_wsum_u8_sapphire;

// kernels/batch: the finished measure of every pair of a rectangle of rows,
//   result + i * result_stride + j = measure(a + i * a_stride, b + j * b_stride, n)
// for i < a_count, j < b_count; strides in bytes. Called by the batch driver.
tile_of veknor_dot_f64_tile_haswell, veknor_cos_f64_tile_haswell,
        veknor_l2sq_f64_tile_haswell, veknor_l2_f64_tile_haswell;
// Rows are passed as void, so only the name tells the element type and a wrong tile still
// compiles. Strides count bytes: packed f32 rows with n = 3 need a_stride = 12, not 3. No serial
// tile is declared for any type.
tile_of veknor_dot_f32_tile_haswell, veknor_cos_f32_tile_haswell,
        veknor_l2sq_f32_tile_haswell, veknor_l2_f32_tile_haswell;
tile_of veknor_dot_f16_tile_haswell, veknor_cos_f16_tile_haswell,
        veknor_l2sq_f16_tile_haswell, veknor_l2_f16_tile_haswell;
tile_of veknor_dot_bf16_tile_haswell, veknor_cos_bf16_tile_haswell,
        veknor_l2sq_bf16_tile_haswell, veknor_l2_bf16_tile_haswell;
tile_of veknor_dot_f64_tile_skylake, veknor_cos_f64_tile_skylake,
        veknor_l2sq_f64_tile_skylake, veknor_l2_f64_tile_skylake;
tile_of veknor_dot_f32_tile_skylake, veknor_cos_f32_tile_skylake,
        veknor_l2sq_f32_tile_skylake, veknor_l2_f32_tile_skylake;
// The f16 tiles stop at skylake while the pair kernels go on to sapphire, so a batch and a single
// call may use different arithmetic on the same processor and need not agree bit for bit.
tile_of veknor_dot_f16_tile_skylake, veknor_cos_f16_tile_skylake,
        veknor_l2sq_f16_tile_skylake, veknor_l2_f16_tile_skylake;
tile_of veknor_dot_bf16_tile_skylake, veknor_cos_bf16_tile_skylake,
        veknor_l2sq_bf16_tile_skylake, veknor_l2_bf16_tile_skylake;
// Genoa adds only the measures built from products. Both Euclidean tiles for bf16 stay with
// skylake, whose target features genoa includes.
tile_of veknor_dot_bf16_tile_genoa, veknor_cos_bf16_tile_genoa;
tile_of veknor_dot_i8_tile_ice, veknor_cos_i8_tile_ice, veknor_l2sq_i8_tile_ice, veknor_l2_i8_tile_ice;
tile_of veknor_dot_u8_tile_ice, veknor_cos_u8_tile_ice, veknor_l2sq_u8_tile_ice, veknor_l2_u8_tile_ice;
// As with i8 and u8, the binary tiles exist for ice alone, though the pair kernels also have a
// haswell version.
tile_of veknor_hamming_b8_tile_ice, veknor_jaccard_b8_tile_ice;
}  // extern "C"
// clang-format on
