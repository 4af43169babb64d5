// AVX-512 BF16 cosine, squared Euclidean and Euclidean distances over bf16.

#include "../kernels.h"
#include "../genoa.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(genoa)

namespace veknor {
namespace {

struct cosine_sums {
    __m512 ab, aa, bb;
};
inline cosine_sums add_lanes(cosine_sums const& x, cosine_sums const& y) noexcept {
    return {_mm512_add_ps(x.ab, y.ab), _mm512_add_ps(x.aa, y.aa), _mm512_add_ps(x.bb, y.bb)};
}

// The squares of the differences truncated to bf16, by VDPBF16PS.
float squared_distance(veknor_bf16_t const* a, veknor_bf16_t const* b, std::uint64_t n) noexcept {
    return reduce_add_f32x16(accumulate_blocks_sized<32, __m512>(
        n, load_full, load_full_streaming, load_part,
        [](__m512& sum, __m512i x, __m512i y) {
            __m512i const d = truncated_difference(x, y);
            sum = add_pair_products(sum, d, d);
        },
        a, b));
}

}  // namespace
}  // namespace veknor

extern "C" {

// 32 bf16 per block, VDPBF16PS into 16 f32 lanes per sum (subnormal inputs
// and products flushed); masked last block; reduction by halving in f32.
// cos: finished in f32, VRSQRTPS plus one Newton-Raphson step (serial:
// estimate). l2sq, l2: each difference is taken in f32 and truncated to
// bf16 before it is squared (serial: exact f32 difference); l2 takes the f32
// square root.
void veknor_cos_bf16_genoa(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    cosine_sums const sum = accumulate_blocks_sized<32, cosine_sums>(
        n, load_full, load_full_streaming, load_part,
        [](cosine_sums& sum, __m512i x, __m512i y) {
            sum.ab = add_pair_products(sum.ab, x, y);
            sum.aa = add_pair_products(sum.aa, x, x);
            sum.bb = add_pair_products(sum.bb, y, y);
        },
        a, b);
    *result =
        double(cosine_distance_f32(reduce_add_f32x16(sum.ab), reduce_add_f32x16(sum.aa), reduce_add_f32x16(sum.bb)));
}
void veknor_l2sq_bf16_genoa(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n,
                            veknor_distance_t* result) {
    *result = double(veknor::squared_distance(a, b, n));
}
void veknor_l2_bf16_genoa(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    *result = double(veknor::sqrt_f32(veknor::squared_distance(a, b, n)));
}

}  // extern "C"

VEKNOR_TARGET_END
