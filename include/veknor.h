/*
 * veknor — similarity, distance and element-wise kernels for numeric vectors.
 *
 * One shared object, libveknor.so (named veknor.node for Node.js), is both this
 * C library and a Node.js add-on; libveknor.a is the library alone.
 * At run time it reads the processor's features once and binds every entry
 * point below to the best kernel the processor can run.
 *
 * Conventions that hold for every function in this header:
 *
 *  - Lengths count elements: complex values for complex types, members for
 *    sets, bytes for packed bits (b8). Never bytes of a wider type.
 *  - Every measure is written as one double (two for complex results, real
 *    part first) through the last pointer argument.
 *  - A zero length is always accepted, with null input pointers; the fma and
 *    wsum operations then write nothing, so their result may be null too.
 *  - No function allocates, locks, reports errors or keeps state beyond the
 *    bound kernel of each entry point and the cached capability mask; the
 *    batch functions at the end are the exception: they check their
 *    arguments, return a status, and may allocate scratch memory and run
 *    threads for the length of one call.
 *  - Kernels of different capability levels compute the same measure with
 *    the accumulator precision each level documents; they are not
 *    bit-identical. The error each entry point gives on each level, measured
 *    against an exact reference: docs/accuracy.md.
 *  - A NaN element gives a NaN cosine, Euclidean or squared Euclidean
 *    distance, Kullback-Leibler divergence or Jensen-Shannon distance, on
 *    every level; never 0. (Without AVX2, FMA and F16C the f16 kernels read
 *    elements with f16_to_f32 below, to which no f16 pattern is a NaN.)
 *
 * Usable from C99 and C++.
 */
#ifndef VEKNOR_H
#define VEKNOR_H

#include <stdint.h>
#include <string.h>

#if defined(VEKNOR_BUILDING_LIBRARY)
#define VEKNOR_API __attribute__((visibility("default")))
#else
#define VEKNOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Version                                                                   */
/* ------------------------------------------------------------------------ */

/* The version of this header. Releases follow semantic versioning; the
 * soname of the shared library, libveknor.so.<major>, changes with the major
 * version only. */
#define VEKNOR_VERSION_MAJOR 0
#define VEKNOR_VERSION_MINOR 2
#define VEKNOR_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch (minor and patch stay below 100):
 * 0.2.0 is 200, 1.4.12 would be 10412. Ordered like the versions. */
#define VEKNOR_VERSION (VEKNOR_VERSION_MAJOR * 10000 + VEKNOR_VERSION_MINOR * 100 + VEKNOR_VERSION_PATCH)

/* The version of the library loaded at run time, encoded as VEKNOR_VERSION.
 * A program built against this header runs with any library of the same
 * major version and at least this minor version:
 *     veknor_version() / 10000 == VEKNOR_VERSION_MAJOR && veknor_version() >= VEKNOR_VERSION */
VEKNOR_API uint32_t veknor_version(void);

/* ------------------------------------------------------------------------ */
/* Element types                                                             */
/* ------------------------------------------------------------------------ */

typedef double veknor_f64_t;   /* IEEE 754 binary64 */
typedef float veknor_f32_t;    /* IEEE 754 binary32 */
typedef uint16_t veknor_f16_t; /* IEEE 754 binary16 bit pattern */
typedef uint16_t veknor_bf16_t; /* bfloat16 bit pattern: upper half of a binary32 */
typedef int8_t veknor_i8_t;
typedef uint8_t veknor_u8_t;
typedef uint8_t veknor_b8_t;   /* eight bits of a bit vector */
typedef uint16_t veknor_u16_t; /* member of a sorted set */
typedef uint32_t veknor_u32_t; /* member of a sorted set */

/* Complex values: real part first, imaginary part second. */
typedef struct veknor_f64c_t { veknor_f64_t real, imag; } veknor_f64c_t;
typedef struct veknor_f32c_t { veknor_f32_t real, imag; } veknor_f32c_t;
typedef struct veknor_f16c_t { veknor_f16_t real, imag; } veknor_f16c_t;
typedef struct veknor_bf16c_t { veknor_bf16_t real, imag; } veknor_bf16c_t;

typedef uint64_t veknor_size_t;     /* lengths */
typedef double veknor_distance_t;   /* every measure */

/* ------------------------------------------------------------------------ */
/* Codes                                                                     */
/* ------------------------------------------------------------------------ */

/* A datatype is a 32-bit code with exactly one bit set. Any other value is
 * an unknown datatype. */
typedef uint32_t veknor_datatype_t;
enum {
    datatype_b8 = 0x2,
    datatype_i8 = 0x4,
    datatype_u8 = 0x40,
    datatype_u16 = 0x80,
    datatype_u32 = 0x100,
    datatype_f64 = 0x400,
    datatype_f32 = 0x800,
    datatype_f16 = 0x1000,
    datatype_bf16 = 0x2000,
    datatype_f64c = 0x100000,
    datatype_f32c = 0x200000,
    datatype_f16c = 0x400000,
    datatype_bf16c = 0x800000
};

/* A metric kind is an ASCII character code. */
typedef int32_t veknor_metric_kind_t;
enum {
    metric_dot = 'i',         /* inner product (complex: no conjugation) */
    metric_vdot = 'v',        /* complex inner product, first operand conjugated */
    metric_cos = 'c',         /* cosine distance */
    metric_l2sq = 'e',        /* squared Euclidean distance */
    metric_l2 = '2',          /* Euclidean distance */
    metric_hamming = 'h',     /* Hamming distance over packed bits */
    metric_jaccard = 'j',     /* Jaccard distance over packed bits */
    metric_kl = 'k',          /* Kullback-Leibler divergence */
    metric_js = 's',          /* Jensen-Shannon distance */
    metric_intersect = 'x',   /* size of the intersection of two sorted sets */
    metric_y = 'y',           /* intersection size, seven-argument form */
    metric_z = 'z',           /* intersection size, seven-argument form */
    metric_bilinear = 'b',    /* bilinear form a'Cb */
    metric_mahalanobis = 'm', /* Mahalanobis distance */
    metric_fma = 'f',         /* element-wise alpha*a*b + beta*c */
    metric_wsum = 'w'         /* element-wise alpha*a + beta*b */
};

/* One bit per implementation level of a 32-bit capability mask.
 * 0x7FFFFFFF allows every capability. */
typedef uint32_t veknor_capability_t;
enum {
    cap_serial = 0x1,          /* portable x86-64 code */
    cap_haswell = 0x400,       /* AVX2, FMA, F16C */
    cap_skylake = 0x800,       /* AVX-512 F (with BW, VL) */
    cap_ice = 0x1000,          /* AVX-512 VNNI, IFMA, VBMI2, BITALG, VPOPCNTDQ */
    cap_genoa = 0x2000,        /* AVX-512 BF16 */
    cap_sapphire = 0x4000,     /* AVX-512 FP16 */
    cap_turin = 0x8000,        /* AVX-512 VP2INTERSECT with AVX-512 BF16 */
    cap_sierra = 0x10000,      /* reserved, never detected */
    cap_neon = 0x100000,       /* Arm levels: never detected on x86-64 */
    cap_neon_f16 = 0x200000,
    cap_neon_bf16 = 0x400000,
    cap_neon_i8 = 0x800000,
    cap_sve = 0x1000000,
    cap_sve_f16 = 0x2000000,
    cap_sve_bf16 = 0x4000000,
    cap_sve_i8 = 0x8000000
};

#define VEKNOR_ALL_CAPABILITIES 0x7FFFFFFFu

/* ------------------------------------------------------------------------ */
/* Kernel shapes                                                             */
/* ------------------------------------------------------------------------ */

/* The generic pointer the selector hands out; convert it to the shape of the
 * metric kind and datatype before calling it. T below is the element type. */
typedef void (*punned_kernel)(void);

/* (a: T[n], b: T[n], n, result: 1 double). For b8, n counts bytes. */
typedef void (*dense_kernel)(void const* a, void const* b, veknor_size_t n, veknor_distance_t* result);
/* (a: T[n], b: T[n], n complex values, result: 2 doubles, real then imaginary). */
typedef void (*complex_kernel)(void const* a, void const* b, veknor_size_t n, veknor_distance_t* result);
/* (a: T[a_length], b: T[b_length], both sorted strictly increasing). */
typedef void (*sparse_kernel)(void const* a, void const* b, veknor_size_t a_length, veknor_size_t b_length,
                              veknor_distance_t* result);
/* As sparse_kernel; p3 and p4 are never read. */
typedef void (*paired_sparse_kernel)(void const* a, void const* b, void const* p3, void const* p4,
                                     veknor_size_t a_length, veknor_size_t b_length, veknor_distance_t* result);
/* (a: T[n], b: T[n], c: T[n*n] row-major, n, result: 1 double, 2 for complex). */
typedef void (*curved_kernel)(void const* a, void const* b, void const* c, veknor_size_t n,
                              veknor_distance_t* result);
/* result[i] = alpha * a[i] * b[i] + beta * c[i]. */
typedef void (*fma_kernel)(void const* a, void const* b, void const* c, veknor_size_t n, veknor_f64_t alpha,
                           veknor_f64_t beta, void* result);
/* result[i] = alpha * a[i] + beta * b[i]. */
typedef void (*wsum_kernel)(void const* a, void const* b, veknor_size_t n, veknor_f64_t alpha, veknor_f64_t beta,
                            void* result);

/* ------------------------------------------------------------------------ */
/* Scalar helpers (portable integer arithmetic, no F16C needed)              */
/* ------------------------------------------------------------------------ */

static inline uint32_t veknor_f32_bits_(veknor_f32_t x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

static inline veknor_f32_t veknor_f32_from_bits_(uint32_t bits) {
    veknor_f32_t x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

/* binary16 -> binary32. Exponent 31 is an ordinary binade: 0x7C00 gives
 * 65536, never an infinity or a NaN. Subnormals are converted exactly. */
static inline veknor_f32_t f16_to_f32(veknor_f16_t h) {
    uint32_t const sign = (uint32_t)(h & 0x8000u) << 16;
    uint32_t const exponent = (h >> 10) & 0x1Fu;
    uint32_t const mantissa = h & 0x3FFu;
    if (exponent != 0) return veknor_f32_from_bits_(sign | ((exponent + 112u) << 23) | (mantissa << 13));
    if (mantissa == 0) return veknor_f32_from_bits_(sign);
    {
        /* Normalise the subnormal through one exact integer-to-float conversion. */
        uint32_t const shifted = mantissa << 13;
        uint32_t const biased = veknor_f32_bits_((veknor_f32_t)shifted) >> 23;
        uint32_t const bits = ((biased - 37u) << 23) | ((shifted << (150u - biased)) & 0x7FE000u);
        return veknor_f32_from_bits_(sign | bits);
    }
}

/* bfloat16 -> binary32, exact for every pattern. */
static inline veknor_f32_t bf16_to_f32(veknor_bf16_t h) { return veknor_f32_from_bits_((uint32_t)h << 16); }

/* binary32 -> binary16, to nearest with ties away from zero. Magnitudes from
 * 2^16 use the exponent-31 binade; from 2^17 on, infinities and NaNs saturate
 * to sign | 0x7FFF. */
static inline veknor_f16_t f32_to_f16(veknor_f32_t x) {
    uint32_t const u = veknor_f32_bits_(x) + 0x1000u;
    uint32_t const sign = (u >> 16) & 0x8000u;
    uint32_t const exponent = (u >> 23) & 0xFFu;
    uint32_t const mantissa = u & 0x7FFFFFu;
    uint32_t const normal = exponent > 112u ? (((exponent - 112u) << 10) & 0x7C00u) | (mantissa >> 13) : 0u;
    uint32_t const subnormal =
        (exponent >= 102u && exponent <= 112u) ? (((mantissa + 0x7FF000u) >> (125u - exponent)) + 1u) >> 1 : 0u;
    uint32_t result = sign | normal | subnormal;
    if (exponent > 143u) result |= 0x7FFFu;
    return (veknor_f16_t)result;
}

/* binary32 -> bfloat16, to nearest with ties away from zero. */
static inline veknor_bf16_t f32_to_bf16(veknor_f32_t x) {
    return (veknor_bf16_t)((veknor_f32_bits_(x) + 0x8000u) >> 16);
}

/* 1/sqrt(x) for x >= 0, relative error at most 6.51e-4; finite at 0. */
static inline veknor_f32_t rsqrt_estimate_f32(veknor_f32_t x) {
    veknor_f32_t const y = veknor_f32_from_bits_(0x5F1FFFF9u - (veknor_f32_bits_(x) >> 1));
    return (y * 0.70395225f) * (2.3892446f - x * (y * y));
}

/* sqrt(x) for x >= 0, relative error at most 6.51e-4; exactly 0 at 0. */
static inline veknor_f32_t sqrt_estimate_f32(veknor_f32_t x) {
    veknor_f32_t const y = veknor_f32_from_bits_(0x5F1FFFF9u - (veknor_f32_bits_(x) >> 1));
    return ((2.3892446f - (y * y) * x) * y) * (x * 0.70395225f);
}

/* ------------------------------------------------------------------------ */
/* Capabilities                                                              */
/* ------------------------------------------------------------------------ */

/* The processor's capability mask, detected on first use and cached. The
 * first call also binds every entry point below (the complex bilinear forms
 * bind on their own first call). cap_serial is always set. */
VEKNOR_API veknor_capability_t veknor_capabilities(void);

/* 1 if the capability is in veknor_capabilities(), else 0. */
VEKNOR_API int veknor_uses_haswell(void);
VEKNOR_API int veknor_uses_skylake(void);
VEKNOR_API int veknor_uses_ice(void);
VEKNOR_API int veknor_uses_genoa(void);
VEKNOR_API int veknor_uses_sapphire(void);
VEKNOR_API int veknor_uses_turin(void);
VEKNOR_API int veknor_uses_sierra(void);
VEKNOR_API int veknor_uses_neon(void);
VEKNOR_API int veknor_uses_neon_f16(void);
VEKNOR_API int veknor_uses_neon_bf16(void);
VEKNOR_API int veknor_uses_neon_i8(void);
VEKNOR_API int veknor_uses_sve(void);
VEKNOR_API int veknor_uses_sve_f16(void);
VEKNOR_API int veknor_uses_sve_bf16(void);
VEKNOR_API int veknor_uses_sve_i8(void);

/* Always 1: kernels are chosen at run time. */
VEKNOR_API int veknor_uses_dynamic_dispatch(void);

/* Sets flush-to-zero and denormals-are-zero in the calling thread's MXCSR
 * (kernels included); returns 1. Never cleared again. */
VEKNOR_API int veknor_flush_denormals(void);

/* ------------------------------------------------------------------------ */
/* Kernel selection                                                          */
/* ------------------------------------------------------------------------ */

/* The most preferred kernel for (kind, datatype) whose capability is in both
 * `supported` and `allowed`, and the capability it reports. Outputs are
 * written together or not at all: an unknown datatype writes a null kernel
 * and capability 0; a known datatype without a viable kernel writes nothing.
 * Initialise *kernel_out to null and treat null afterwards as "none". */
VEKNOR_API void veknor_find_kernel_punned(veknor_metric_kind_t kind, veknor_datatype_t datatype,
                                          veknor_capability_t supported, veknor_capability_t allowed,
                                          punned_kernel* kernel_out, veknor_capability_t* capability_out);

/* ------------------------------------------------------------------------ */
/* Entry points                                                              */
/* ------------------------------------------------------------------------ */
/* If no kernel can be bound (impossible on x86-64 with this library's kernel
 * set), a measuring entry point writes the NaN pattern 0x7FF0000000000001 to
 * result[0] and the fma and wsum entries write nothing. */

/* Inner products. Real: sum of a[i]*b[i]. Complex dot: sum of a[i]*b[i];
 * vdot: sum of conj(a[i])*b[i]; result[0] real, result[1] imaginary. */
VEKNOR_API void veknor_dot_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_i8(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_u8(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_f64c(veknor_f64c_t const* a, veknor_f64c_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_f32c(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_f16c(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_dot_bf16c(veknor_bf16c_t const* a, veknor_bf16c_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_vdot_f64c(veknor_f64c_t const* a, veknor_f64c_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_vdot_f32c(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_vdot_f16c(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_vdot_bf16c(veknor_bf16c_t const* a, veknor_bf16c_t const* b, veknor_size_t n, veknor_distance_t* result);

/* Cosine distance 1 - a.b / (|a||b|): 0 when both norms are 0, 1 when only
 * the dot product is 0, clamped below at 0, not above (opposite vectors give
 * about 2); NaN when an element is NaN. */
VEKNOR_API void veknor_cos_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_cos_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_cos_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_cos_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_cos_i8(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_cos_u8(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result);

/* Squared Euclidean distance: sum of (a[i] - b[i])^2. */
VEKNOR_API void veknor_l2sq_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2sq_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2sq_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2sq_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2sq_i8(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2sq_u8(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result);

/* Euclidean distance: the square root of the squared Euclidean distance. */
VEKNOR_API void veknor_l2_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2_i8(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_l2_u8(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_distance_t* result);

/* Packed bits, n bytes each. Hamming: differing bits. Jaccard:
 * 1 - |a & b| / |a | b|, and 1 for an empty union. */
VEKNOR_API void veknor_hamming_b8(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_jaccard_b8(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result);

/* Kullback-Leibler divergence KL(a || b) and Jensen-Shannon distance of two
 * discrete distributions (weights are neither checked nor normalised). */
VEKNOR_API void veknor_kl_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_kl_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_kl_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_kl_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_js_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_js_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_js_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_js_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result);

/* Number of common members of two sets sorted in strictly increasing order. */
VEKNOR_API void veknor_intersect_u16(veknor_u16_t const* a, veknor_u16_t const* b, veknor_size_t a_length,
                                     veknor_size_t b_length, veknor_distance_t* result);
VEKNOR_API void veknor_intersect_u32(veknor_u32_t const* a, veknor_u32_t const* b, veknor_size_t a_length,
                                     veknor_size_t b_length, veknor_distance_t* result);

/* Bilinear form a'Cb with C an n x n row-major matrix (complex: no operand
 * conjugated, two doubles written), and Mahalanobis distance
 * sqrt((a-b)'C(a-b)) with C used as given. */
VEKNOR_API void veknor_bilinear_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_f64_t const* c, veknor_size_t n,
                                    veknor_distance_t* result);
VEKNOR_API void veknor_bilinear_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_f32_t const* c, veknor_size_t n,
                                    veknor_distance_t* result);
VEKNOR_API void veknor_bilinear_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c, veknor_size_t n,
                                    veknor_distance_t* result);
VEKNOR_API void veknor_bilinear_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c,
                                     veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_bilinear_f64c(veknor_f64c_t const* a, veknor_f64c_t const* b, veknor_f64c_t const* c,
                                     veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_bilinear_f32c(veknor_f32c_t const* a, veknor_f32c_t const* b, veknor_f32c_t const* c,
                                     veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_bilinear_f16c(veknor_f16c_t const* a, veknor_f16c_t const* b, veknor_f16c_t const* c,
                                     veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_bilinear_bf16c(veknor_bf16c_t const* a, veknor_bf16c_t const* b, veknor_bf16c_t const* c,
                                      veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_mahalanobis_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_f64_t const* c,
                                       veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_mahalanobis_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_f32_t const* c,
                                       veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_mahalanobis_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c,
                                       veknor_size_t n, veknor_distance_t* result);
VEKNOR_API void veknor_mahalanobis_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c,
                                        veknor_size_t n, veknor_distance_t* result);

/* Element-wise: result[i] = alpha * a[i] * b[i] + beta * c[i]. The result may
 * be the same array as an input. */
VEKNOR_API void veknor_fma_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_f64_t const* c, veknor_size_t n,
                               veknor_f64_t alpha, veknor_f64_t beta, veknor_f64_t* result);
VEKNOR_API void veknor_fma_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_f32_t const* c, veknor_size_t n,
                               veknor_f64_t alpha, veknor_f64_t beta, veknor_f32_t* result);
VEKNOR_API void veknor_fma_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_f16_t const* c, veknor_size_t n,
                               veknor_f64_t alpha, veknor_f64_t beta, veknor_f16_t* result);
VEKNOR_API void veknor_fma_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_bf16_t const* c,
                                veknor_size_t n, veknor_f64_t alpha, veknor_f64_t beta, veknor_bf16_t* result);
VEKNOR_API void veknor_fma_i8(veknor_i8_t const* a, veknor_i8_t const* b, veknor_i8_t const* c, veknor_size_t n,
                              veknor_f64_t alpha, veknor_f64_t beta, veknor_i8_t* result);
VEKNOR_API void veknor_fma_u8(veknor_u8_t const* a, veknor_u8_t const* b, veknor_u8_t const* c, veknor_size_t n,
                              veknor_f64_t alpha, veknor_f64_t beta, veknor_u8_t* result);

/* Element-wise: result[i] = alpha * a[i] + beta * b[i]. */
VEKNOR_API void veknor_wsum_f64(veknor_f64_t const* a, veknor_f64_t const* b, veknor_size_t n, veknor_f64_t alpha,
                                veknor_f64_t beta, veknor_f64_t* result);
VEKNOR_API void veknor_wsum_f32(veknor_f32_t const* a, veknor_f32_t const* b, veknor_size_t n, veknor_f64_t alpha,
                                veknor_f64_t beta, veknor_f32_t* result);
VEKNOR_API void veknor_wsum_f16(veknor_f16_t const* a, veknor_f16_t const* b, veknor_size_t n, veknor_f64_t alpha,
                                veknor_f64_t beta, veknor_f16_t* result);
VEKNOR_API void veknor_wsum_bf16(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_f64_t alpha,
                                 veknor_f64_t beta, veknor_bf16_t* result);
VEKNOR_API void veknor_wsum_i8(veknor_i8_t const* a, veknor_i8_t const* b, veknor_size_t n, veknor_f64_t alpha,
                               veknor_f64_t beta, veknor_i8_t* result);
VEKNOR_API void veknor_wsum_u8(veknor_u8_t const* a, veknor_u8_t const* b, veknor_size_t n, veknor_f64_t alpha,
                               veknor_f64_t beta, veknor_u8_t* result);

/* ------------------------------------------------------------------------ */
/* Batches: many-to-many measures and k nearest neighbours                   */
/* ------------------------------------------------------------------------ */
/* veknor_cdist computes a measure for every pair of rows of two matrices;
 * veknor_knn keeps, for every query row, the k nearest rows of a database.
 * Rows are n elements each (bytes for b8), placed at a stride given in
 * bytes. Each pair's value is the pairwise measure of the same kind and
 * datatype, within the error bounds of the pairwise kernels, and it is
 * reproducible: the same inputs give the same bits whatever the thread
 * count, the pool, the shape of the batch or the other rows in it (a NaN
 * result is NaN throughout, but its payload, which NaN input it carries,
 * may differ with the shape).
 *
 * Unlike the pairwise functions, the batch functions check their arguments.
 * On any status but veknor_ok they have written nothing. Checks, in order:
 *  1. (kind, datatype) has a batch form, else veknor_error_unsupported;
 *  2. the arguments are sound, else veknor_error_argument (below);
 *  3. the scratch memory of the call was allocated, else veknor_error_memory.
 * A call with nothing to write (a row count of 0, or k = 0) returns
 * veknor_ok after these checks.
 *
 * Arguments are unsound (veknor_error_argument) when:
 *  - a pointer is null while it would be read or written (a nonzero count
 *    with n > 0 for inputs; a nonzero number of results for outputs);
 *  - a stride is smaller than one row (n elements of the datatype), or a
 *    result_stride smaller than one row of results (b_count results), while
 *    there is more than one row (the stride of a single row is never read);
 *  - a pointer or stride is not a multiple of the size of one scalar of its
 *    type (8 for f64 and f64c, 4 for f32 and f32c, 2 for the 16-bit types,
 *    8 for results and indices), as the typed pairwise functions require;
 *  - a size (rows times stride, n times element size, query_count times k,
 *    ...) does not fit in veknor_size_t or in the address space;
 *  - an output's byte range, from its first to its last byte, overlaps the
 *    range of an input or of the other output.
 * Failing to allocate scratch memory returns veknor_error_memory. A thread
 * the system refuses to start is not an error: its share of the work runs
 * on the threads that did start. */
typedef int32_t veknor_status_t;
enum {
    veknor_ok = 0,
    veknor_error_unsupported = -1, /* the kind has no batch form for the datatype */
    veknor_error_argument = -2,    /* unsound pointers, strides or sizes (see above) */
    veknor_error_memory = -3       /* scratch memory could not be allocated */
};

/* One job of a batch: run as job(context, index) for index < count, in any
 * order, on any threads, each exactly once. */
typedef void (*veknor_batch_job_t)(void* context, veknor_size_t index);

/* How a batch call may use threads. A null config means { threads = 1 }.
 *  - threads: 0 is one thread per processor the calling thread may run on
 *    (its CPU affinity, at most the online processors); 1 is the calling
 *    thread only; N is at most N. Batches too small to pay for a thread
 *    run on the calling thread whatever the setting.
 *  - parallel_for: if not null, the library starts no thread of its own.
 *    Instead it calls parallel_for(pool, count, job, context) at most once
 *    per batch call, with count <= threads (or the processor count for
 *    threads = 0), and expects every job to have returned when it returns.
 *    Jobs may run concurrently or one after another, in any order; a job
 *    that is never run costs speed, not results. */
typedef struct veknor_batch_config_t {
    veknor_size_t threads;
    void (*parallel_for)(void* pool, veknor_size_t count, veknor_batch_job_t job, void* context);
    void* pool;
} veknor_batch_config_t;

/* For i < a_count and j < b_count:
 *   result + i * result_stride (bytes) + j * (one result)
 *     = the measure of (a + i * a_stride, b + j * b_stride, n)
 * One result is one double, two for complex dot and vdot (real part first).
 * Kinds: dot, cos, l2sq, l2 over f64, f32, f16, bf16, i8, u8; hamming and
 * jaccard over b8; kl and js over f64, f32, f16, bf16; dot and vdot over
 * f64c, f32c, f16c, bf16c. */
VEKNOR_API veknor_status_t veknor_cdist(veknor_metric_kind_t kind, veknor_datatype_t datatype, void const* a,
                                        veknor_size_t a_count, veknor_size_t a_stride, void const* b,
                                        veknor_size_t b_count, veknor_size_t b_stride, veknor_size_t n,
                                        veknor_distance_t* result, veknor_size_t result_stride,
                                        veknor_batch_config_t const* config);

/* For each query row q < query_count, the k database rows nearest to it:
 * indices[q * k + r] and distances[q * k + r] for rank r < k, nearest first.
 * The distance is the value veknor_cdist gives for the pair, bit for bit.
 * Order: ascending distance, descending for metric_dot (a similarity);
 * equal distances by the smaller database index; NaN after every number.
 * When k > database_count the last k - database_count slots of every query
 * get index (veknor_size_t)-1 and a quiet NaN distance. Kinds: those of
 * veknor_cdist but the complex ones. Memory beyond the outputs grows with
 * threads times a tile, not with query_count times database_count. */
VEKNOR_API veknor_status_t veknor_knn(veknor_metric_kind_t kind, veknor_datatype_t datatype, void const* queries,
                                      veknor_size_t query_count, veknor_size_t query_stride, void const* database,
                                      veknor_size_t database_count, veknor_size_t database_stride, veknor_size_t n,
                                      veknor_size_t k, veknor_size_t* indices, veknor_distance_t* distances,
                                      veknor_batch_config_t const* config);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VEKNOR_H */
