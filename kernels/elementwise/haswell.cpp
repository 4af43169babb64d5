// Scaled multiply-add and weighted sum for AVX2 with FMA and F16C. Blocks of
// 8 elements (4 for f64, 32 for the integer sum branch) are read whole, then
// stored whole, so the result may be the same array as an input; the last
// n mod B elements follow their own rules one at a time. Weights are rounded
// to f32 once per call (except f64); the alpha term is fused with the sum.

#include <immintrin.h>

#include <cstdint>

#include "../kernels.h"
#include "../scalar.h"
#include "../haswell.h"

VEKNOR_TARGET_BEGIN(haswell)

namespace veknor {
namespace {

// ---- storage formats --------------------------------------------------------------
// width elements per block; load/store convert a block to and from the
// working precision, value/narrow one element of the tail.

struct f64_format {
    using element = veknor_f64_t;
    static constexpr veknor_size_t width = 4;
    static __m256d load(element const* p) noexcept { return _mm256_loadu_pd(p); }
    static void store(element* p, __m256d x) noexcept { _mm256_storeu_pd(p, x); }
    static double value(element x) noexcept { return x; }
    static element narrow(double x) noexcept { return x; }
};

struct f32_format {
    using element = veknor_f32_t;
    static constexpr veknor_size_t width = 8;
    static __m256 load(element const* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(element* p, __m256 x) noexcept { _mm256_storeu_ps(p, x); }
    static float value(element x) noexcept { return x; }
    static element narrow(float x) noexcept { return x; }
};

// Blocks: IEEE conversions, narrowing to nearest even. Tail: f16_to_f32 and
// f32_to_f16 (exponent 31 an ordinary binade, ties away from zero).
struct f16_format {
    using element = veknor_f16_t;
    static constexpr veknor_size_t width = 8;
    static __m256 load(element const* p) noexcept { return f16_blocks::load(p); }
    static void store(element* p, __m256 x) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), f32x8_to_f16(x));
    }
    static float value(element x) noexcept { return f16_to_f32(x); }
    static element narrow(float x) noexcept { return f32_to_f16(x); }
};

// Blocks: truncation to bfloat16. Tail: f32_to_bf16 (rounding).
struct bf16_format {
    using element = veknor_bf16_t;
    static constexpr veknor_size_t width = 8;
    static __m256 load(element const* p) noexcept { return bf16_blocks::load(p); }
    static void store(element* p, __m256 x) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), f32x8_to_bf16_truncated(x));
    }
    static float value(element x) noexcept { return bf16_to_f32(x); }
    static element narrow(float x) noexcept { return f32_to_bf16(x); }
};

// 8 bytes to 8 exact f32 lanes and back. The block narrowing clamps in f32
// (so that any magnitude saturates) and then converts with the current
// rounding mode, ties to even; the tail uses f32_to_i8 / f32_to_u8.
inline __m128i load_x8(void const* p) noexcept { return _mm_loadl_epi64(static_cast<__m128i const*>(p)); }
inline __m128i narrow_to_i16x8(__m256 x, float low, float high) noexcept {
    __m256 const clamped = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(low)), _mm256_set1_ps(high));
    __m256i const integers = _mm256_cvtps_epi32(clamped);
    return _mm_packs_epi32(_mm256_castsi256_si128(integers), _mm256_extracti128_si256(integers, 1));
}

struct i8_format {
    using element = veknor_i8_t;
    static constexpr veknor_size_t width = 8;
    static __m256 load(element const* p) noexcept { return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(load_x8(p))); }
    static void store(element* p, __m256 x) noexcept {
        __m128i const words = narrow_to_i16x8(x, -128.0f, 127.0f);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi16(words, words));
    }
    static float value(element x) noexcept { return float(x); }
    static element narrow(float x) noexcept { return f32_to_i8(x); }
};

struct u8_format {
    using element = veknor_u8_t;
    static constexpr veknor_size_t width = 8;
    static __m256 load(element const* p) noexcept { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(load_x8(p))); }
    static void store(element* p, __m256 x) noexcept {
        __m128i const words = narrow_to_i16x8(x, 0.0f, 255.0f);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
    static float value(element x) noexcept { return float(x); }
    static element narrow(float x) noexcept { return f32_to_u8(x); }
};

// ---- operations ---------------------------------------------------------------------
// block works on a whole block in the working precision, single on one tail
// element; the beta term is rounded on its own, the alpha term fused with
// the addition.

struct fma_f64_op {
    __m256d alpha, beta;
    double alpha1, beta1;
    explicit fma_f64_op(double a, double b) noexcept
        : alpha(_mm256_set1_pd(a)), beta(_mm256_set1_pd(b)), alpha1(a), beta1(b) {}
    __m256d block(__m256d x, __m256d y, __m256d z) const noexcept {
        return _mm256_fmadd_pd(alpha, _mm256_mul_pd(x, y), _mm256_mul_pd(beta, z));
    }
    double single(double x, double y, double z) const noexcept { return fused_f64(alpha1, x * y, beta1 * z); }
};

struct fma_f32_op {
    __m256 alpha, beta;
    float alpha1, beta1;
    explicit fma_f32_op(double a, double b) noexcept
        : alpha(_mm256_set1_ps(float(a))), beta(_mm256_set1_ps(float(b))), alpha1(float(a)), beta1(float(b)) {}
    __m256 block(__m256 x, __m256 y, __m256 z) const noexcept {
        return _mm256_fmadd_ps(alpha, _mm256_mul_ps(x, y), _mm256_mul_ps(beta, z));
    }
    float single(float x, float y, float z) const noexcept { return fused_f32(alpha1, x * y, beta1 * z); }
};

// f16 and bf16 multiply-add: the blocks as fma_f32_op, the tail in f64 with
// the f64 weights (the product of two 16-bit values is exact in f64), rounded
// to f32 at the end.
struct fma_wide_tail_op {
    fma_f32_op blocks;
    double alpha1, beta1;
    explicit fma_wide_tail_op(double a, double b) noexcept : blocks(a, b), alpha1(a), beta1(b) {}
    __m256 block(__m256 x, __m256 y, __m256 z) const noexcept { return blocks.block(x, y, z); }
    float single(float x, float y, float z) const noexcept {
        return float(fused_f64(alpha1, double(x) * double(y), beta1 * double(z)));
    }
};

// Weighted sum, general branch.
struct wsum_f64_op {
    __m256d alpha, beta;
    double alpha1, beta1;
    explicit wsum_f64_op(double a, double b) noexcept
        : alpha(_mm256_set1_pd(a)), beta(_mm256_set1_pd(b)), alpha1(a), beta1(b) {}
    __m256d block(__m256d x, __m256d y) const noexcept { return _mm256_fmadd_pd(alpha, x, _mm256_mul_pd(beta, y)); }
    double single(double x, double y) const noexcept { return fused_f64(alpha1, x, beta1 * y); }
};
struct wsum_f32_op {
    __m256 alpha, beta;
    float alpha1, beta1;
    explicit wsum_f32_op(double a, double b) noexcept
        : alpha(_mm256_set1_ps(float(a))), beta(_mm256_set1_ps(float(b))), alpha1(float(a)), beta1(float(b)) {}
    __m256 block(__m256 x, __m256 y) const noexcept { return _mm256_fmadd_ps(alpha, x, _mm256_mul_ps(beta, y)); }
    float single(float x, float y) const noexcept { return fused_f32(alpha1, x, beta1 * y); }
};

// Sum branch: x + y.
struct add_f64_op {
    __m256d block(__m256d x, __m256d y) const noexcept { return _mm256_add_pd(x, y); }
    double single(double x, double y) const noexcept { return x + y; }
};
struct add_f32_op {
    __m256 block(__m256 x, __m256 y) const noexcept { return _mm256_add_ps(x, y); }
    float single(float x, float y) const noexcept { return x + y; }
};

// Scale branch: weight * x, the other vector never read.
struct scale_f64_op {
    __m256d weight;
    double weight1;
    explicit scale_f64_op(double w) noexcept : weight(_mm256_set1_pd(w)), weight1(w) {}
    __m256d block(__m256d x) const noexcept { return _mm256_mul_pd(weight, x); }
    double single(double x) const noexcept { return weight1 * x; }
};
struct scale_f32_op {
    __m256 weight;
    float weight1;
    explicit scale_f32_op(double w) noexcept : weight(_mm256_set1_ps(float(w))), weight1(float(w)) {}
    __m256 block(__m256 x) const noexcept { return _mm256_mul_ps(weight, x); }
    float single(float x) const noexcept { return weight1 * x; }
};

// ---- loops ----------------------------------------------------------------------------

// Full blocks read whole and stored whole, then the tail one element at a time.
// Four blocks per step keep a short loop from being bound by its own branch.
template <typename format, typename op, typename... inputs>
void map_elements(veknor_size_t n, op const& o, typename format::element* result, inputs const*... x) noexcept {
    constexpr veknor_size_t width = format::width;
    veknor_size_t i = 0;
    for (; i + 4 * width <= n; i += 4 * width)
        for (veknor_size_t k = 0; k < 4 * width; k += width)
            format::store(result + i + k, o.block(format::load(x + i + k)...));
    for (; i + width <= n; i += width) format::store(result + i, o.block(format::load(x + i)...));
    for (; i < n; ++i) result[i] = format::narrow(o.single(format::value(x[i])...));
}

// The three branches of the weighted sum, chosen once per call from the f64
// weights (-0 counts as 0). The sum branch is passed in because the integer
// one works on bytes.
template <typename format, typename general_op, typename scale_op, typename sum_branch>
void weighted_sum(typename format::element const* a, typename format::element const* b, veknor_size_t n, double alpha,
                  double beta, typename format::element* result, sum_branch sum) noexcept {
    if (alpha == 1 && beta == 1)
        sum(a, b, n, result);
    else if (beta == 0)
        map_elements<format>(n, scale_op(alpha), result, a);
    else if (alpha == 0)
        map_elements<format>(n, scale_op(beta), result, b);
    else
        map_elements<format>(n, general_op(alpha, beta), result, a, b);
}

template <typename format, typename add_op>
struct sum_branch {
    void operator()(typename format::element const* a, typename format::element const* b, veknor_size_t n,
                    typename format::element* result) const noexcept {
        map_elements<format>(n, add_op{}, result, a, b);
    }
};

// The integer sum branch works on the bytes: blocks of 32 added with
// saturation, the tail with the same saturated sum.
template <typename byte, int lowest, int highest>
struct byte_sum_format {
    using element = byte;
    static constexpr veknor_size_t width = 32;
    static __m256i load(element const* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p)); }
    static void store(element* p, __m256i x) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
    static int value(element x) noexcept { return x; }
    static element narrow(int s) noexcept { return element(s > highest ? highest : s < lowest ? lowest : s); }
};
struct add_i8_op {
    __m256i block(__m256i x, __m256i y) const noexcept { return _mm256_adds_epi8(x, y); }
    int single(int x, int y) const noexcept { return x + y; }
};
struct add_u8_op {
    __m256i block(__m256i x, __m256i y) const noexcept { return _mm256_adds_epu8(x, y); }
    int single(int x, int y) const noexcept { return x + y; }
};

using f64_sum = sum_branch<f64_format, add_f64_op>;
using f32_sum = sum_branch<f32_format, add_f32_op>;
using f16_sum = sum_branch<f16_format, add_f32_op>;
using bf16_sum = sum_branch<bf16_format, add_f32_op>;
using i8_sum = sum_branch<byte_sum_format<veknor_i8_t, -128, 127>, add_i8_op>;
using u8_sum = sum_branch<byte_sum_format<veknor_u8_t, 0, 255>, add_u8_op>;

}  // namespace
}  // namespace veknor

using namespace veknor;

extern "C" {

// One scaled multiply-add and one weighted sum per element type: the storage
// format, the multiply-add and general weighted-sum ops, the scale op and the
// sum branch.
#define VEKNOR_FMA_AND_WSUM(type, fma_op, general_op, scale_op, sum_branch)                                    \
    void veknor_fma_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b,                   \
                                     veknor_##type##_t const* c, veknor_size_t n, veknor_f64_t alpha,          \
                                     veknor_f64_t beta, veknor_##type##_t* result) {                           \
        map_elements<type##_format>(n, fma_op(alpha, beta), result, a, b, c);                                  \
    }                                                                                                          \
    void veknor_wsum_##type##_haswell(veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n, \
                                      veknor_f64_t alpha, veknor_f64_t beta, veknor_##type##_t* result) {      \
        weighted_sum<type##_format, general_op, scale_op>(a, b, n, alpha, beta, result, sum_branch{});         \
    }

// f64 x4 blocks: fused(alpha * (a*b) + beta*c), the same formula in the tail.
// Differs from serial by the fused alpha term.
// veknor_fma_f64_haswell, veknor_wsum_f64_haswell
VEKNOR_FMA_AND_WSUM(f64, fma_f64_op, wsum_f64_op, scale_f64_op, f64_sum)
// f32 x8 blocks with f32 weights, the same formula in the tail.
// veknor_fma_f32_haswell, veknor_wsum_f32_haswell
VEKNOR_FMA_AND_WSUM(f32, fma_f32_op, wsum_f32_op, scale_f32_op, f32_sum)
// f16: blocks through F16C (IEEE, nearest even) in f32; the tail through the
// software conversions, the multiply-add tail in f64 with the f64 weights.
// veknor_fma_f16_haswell, veknor_wsum_f16_haswell
VEKNOR_FMA_AND_WSUM(f16, fma_wide_tail_op, wsum_f32_op, scale_f32_op, f16_sum)
// bf16: blocks in f32, truncated to bf16; the tail rounded by f32_to_bf16, the
// multiply-add tail in f64 with the f64 weights.
// veknor_fma_bf16_haswell, veknor_wsum_bf16_haswell
VEKNOR_FMA_AND_WSUM(bf16, fma_wide_tail_op, wsum_f32_op, scale_f32_op, bf16_sum)
// i8 and u8: exact values in f32 arithmetic; blocks narrowed with ties to even
// and saturation, the tail with f32_to_i8 / f32_to_u8 (ties away from zero).
// The sum branch adds bytes with saturation, 32 at a time.
VEKNOR_FMA_AND_WSUM(i8, fma_f32_op, wsum_f32_op, scale_f32_op, i8_sum)  // veknor_fma_i8_haswell, veknor_wsum_i8_haswell
VEKNOR_FMA_AND_WSUM(u8, fma_f32_op, wsum_f32_op, scale_f32_op, u8_sum)  // veknor_fma_u8_haswell, veknor_wsum_u8_haswell
#undef VEKNOR_FMA_AND_WSUM

}  // extern "C"

VEKNOR_TARGET_END
