// AVX-512 BF16 inner products over bf16 and bf16c.

#include "../kernels.h"
#include "../genoa.h"

#include <cstdint>

VEKNOR_TARGET_BEGIN(genoa)

namespace veknor {
namespace {

// dot: P = a . conj(b) gives ar*br - ai*bi per lane, Q = a . swap(b) gives
// ar*bi + ai*br. vdot: P = a . b, Q = conj(a) . swap(b). Nothing to fix up
// after the loop: each lane already holds whole terms.
template <bool conjugate_a>
void dot_complex(veknor_bf16_t const* a, veknor_bf16_t const* b, std::uint64_t n, veknor_distance_t* result) noexcept {
    complex_sums const sum = accumulate_blocks_sized<32, complex_sums>(
        2 * n, load_full, load_full_streaming, load_part,
        [](complex_sums& sum, __m512i x, __m512i y) {
            sum.p = add_pair_products(sum.p, x, conjugate_a ? y : conjugate(y));
            sum.q = add_pair_products(sum.q, conjugate_a ? conjugate(x) : x, swap_parts(y));
        },
        a, b);
    result[0] = double(reduce_add_f32x16(sum.p)), result[1] = double(reduce_add_f32x16(sum.q));
}

}  // namespace
}  // namespace veknor

extern "C" {

// 32 bf16 per block into 16 f32 lanes by VDPBF16PS; masked last block;
// reduction by halving in f32. Differs from serial by the order of summation
// and by flushing subnormal inputs and products to zero.
void veknor_dot_bf16_genoa(veknor_bf16_t const* a, veknor_bf16_t const* b, veknor_size_t n, veknor_distance_t* result) {
    using namespace veknor;
    *result =
        double(reduce_add_f32x16(accumulate_blocks_sized<32, __m512>(n, load_full, load_full_streaming, load_part, pair_product_step, a, b)));
}

// 16 complex values per block, 2 x 16 f32 lanes by VDPBF16PS; masked last
// block; each part reduced by halving in f32. Differs from serial as above.
void veknor_dot_bf16c_genoa(veknor_bf16c_t const* a, veknor_bf16c_t const* b, veknor_size_t n,
                            veknor_distance_t* result) {
    veknor::dot_complex<false>(reinterpret_cast<veknor_bf16_t const*>(a), reinterpret_cast<veknor_bf16_t const*>(b), n,
                               result);
}
void veknor_vdot_bf16c_genoa(veknor_bf16c_t const* a, veknor_bf16c_t const* b, veknor_size_t n,
                             veknor_distance_t* result) {
    veknor::dot_complex<true>(reinterpret_cast<veknor_bf16_t const*>(a), reinterpret_cast<veknor_bf16_t const*>(b), n,
                              result);
}

}  // extern "C"

VEKNOR_TARGET_END
