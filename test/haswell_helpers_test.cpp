// The shared pieces of the haswell level: tail masks, horizontal sums and
// block conversions, for every count of live lanes.

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// A build that leaves haswell out may have a compiler that cannot build it.
#if VEKNOR_BUILT_haswell
#include "kernels/haswell.h"

// Thin wrappers that move vectors in and out through arrays, compiled for the
// haswell level; the tests themselves stay baseline code and skip before any
// of these runs on a processor without it.
VEKNOR_TARGET_BEGIN(haswell)
namespace {

void tail_mask_x8_lanes(veknor_size_t r, std::int32_t* lanes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), veknor::tail_mask_x8(r));
}
void tail_mask_x4_lanes(veknor_size_t r, std::int64_t* lanes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), veknor::tail_mask_x4(r));
}

template <typename blocks>
void load_padded_lanes(typename blocks::element const* p, veknor_size_t r, float* lanes) {
    _mm256_storeu_ps(lanes, blocks::load_padded(p, r));
}
template <typename blocks>
void load_lanes(typename blocks::element const* p, float* lanes) {
    _mm256_storeu_ps(lanes, blocks::load(p));
}
template <typename blocks>
float value_of(typename blocks::element x) {
    return blocks::value(x);
}

double reduce_f64x4(double const* lanes) { return veknor::reduce_add_f64x4(_mm256_loadu_pd(lanes)); }
double reduce_f32x8_as_f64(float const* lanes) { return veknor::reduce_add_f32x8_as_f64(_mm256_loadu_ps(lanes)); }
std::int64_t reduce_i32x8_as_i64(std::int32_t const* lanes) {
    return veknor::reduce_add_i64x4(
        veknor::widen_add_i32x8(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(lanes))));
}

void to_bf16_truncated(float const* lanes, std::uint16_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), veknor::f32x8_to_bf16_truncated(_mm256_loadu_ps(lanes)));
}
void to_f16(float const* lanes, std::uint16_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), veknor::f32x8_to_f16(_mm256_loadu_ps(lanes)));
}

float fused_f32(float x, float y, float z) { return veknor::fused_f32(x, y, z); }
double fused_f64(double x, double y, double z) { return veknor::fused_f64(x, y, z); }

}  // namespace
VEKNOR_TARGET_END

namespace {

using veknor::testing::guarded_region;

#define SKIP_WITHOUT_HASWELL() VEKNOR_SKIP_UNLESS(cap_haswell)

TEST(HaswellHelpers, TailMasksEnableExactlyTheLowestLanes) {
    SKIP_WITHOUT_HASWELL();
    for (veknor_size_t r = 0; r <= 8; ++r) {
        std::int32_t lanes[8];
        tail_mask_x8_lanes(r, lanes);
        for (veknor_size_t k = 0; k < 8; ++k) EXPECT_EQ(lanes[k], k < r ? -1 : 0) << "r=" << r << " lane " << k;
    }
    for (veknor_size_t r = 0; r <= 4; ++r) {
        std::int64_t lanes[4];
        tail_mask_x4_lanes(r, lanes);
        for (veknor_size_t k = 0; k < 4; ++k) EXPECT_EQ(lanes[k], k < r ? -1 : 0) << "r=" << r << " lane " << k;
    }
}

// Every r from 0 to 8, the r values ending right at an unreadable page: the
// live lanes hold the converted values, the rest +0.
template <typename blocks>
void check_padded_blocks(typename blocks::element const (&values)[8], float const (&expected)[8]) {
    using element = typename blocks::element;
    guarded_region region(64);
    for (veknor_size_t r = 0; r <= 8; ++r) {
        auto* p = reinterpret_cast<element*>(region.ending_at_guard(r * sizeof(element)));
        std::memcpy(p, values, r * sizeof(element));
        float lanes[8];
        load_padded_lanes<blocks>(p, r, lanes);
        for (veknor_size_t k = 0; k < 8; ++k) {
            float const want = k < r ? expected[k] : 0.0f;
            EXPECT_EQ(std::memcmp(&lanes[k], &want, sizeof want), 0)
                << "r=" << r << " lane " << k << ": " << lanes[k] << " instead of " << want;
        }
    }
    auto* p = reinterpret_cast<element*>(region.ending_at_guard(sizeof values));
    std::memcpy(p, values, sizeof values);
    float lanes[8];
    load_lanes<blocks>(p, lanes);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(std::memcmp(&lanes[k], &expected[k], sizeof(float)), 0) << "lane " << k;
    for (int k = 0; k < 8; ++k) {
        float const single = value_of<blocks>(values[k]);
        EXPECT_EQ(std::memcmp(&single, &expected[k], sizeof(float)), 0) << "single value " << k;
    }
}

TEST(HaswellHelpers, PaddedBlocksConvertTheLiveLanesAndReadNothingPastThem) {
    SKIP_WITHOUT_HASWELL();
    float const inf = std::numeric_limits<float>::infinity();
    check_padded_blocks<veknor::f32_blocks>({1.5f, -2.0f, 3.25f, -0.0f, 1e-40f, 7.0f, -8.5f, 1e30f},
                                            {1.5f, -2.0f, 3.25f, -0.0f, 1e-40f, 7.0f, -8.5f, 1e30f});
    // F16C reads exponent 31 as infinity, and subnormals exactly.
    check_padded_blocks<veknor::f16_blocks>({0x3C00, 0xC000, 0x7C00, 0xFC00, 0x0001, 0x7BFF, 0x8000, 0x3555},
                                            {1.0f, -2.0f, inf, -inf, 0x1p-24f, 65504.0f, -0.0f, 0.33325195f});
    check_padded_blocks<veknor::bf16_blocks>(
        {0x3F80, 0xC000, 0x7F80, 0x0001, 0x8000, 0x3EAB, 0x4049, 0xFF7F},
        {1.0f, -2.0f, inf, 0x1p-133f, -0.0f, 0.333984375f, 3.140625f, -3.3895314e38f});
}

// Lanes 0 .. r - 1 carry 2^40 and then small powers of two that an f32 sum
// would lose; the rest are zero.
TEST(HaswellHelpers, HorizontalSumsAddEveryLiveLaneInTheWideType) {
    SKIP_WITHOUT_HASWELL();
    for (int r = 0; r <= 8; ++r) {
        float f32_lanes[8] = {};
        double exact = 0;
        for (int k = 0; k < r; ++k) exact += f32_lanes[k] = k == 0 ? 0x1p40f : std::ldexp(1.0f, -k);
        EXPECT_EQ(reduce_f32x8_as_f64(f32_lanes), exact) << "r=" << r;

        std::int32_t i32_lanes[8] = {};
        std::int64_t total = 0;
        for (int k = 0; k < r; ++k) total += i32_lanes[k] = k % 2 ? INT32_MIN : INT32_MAX;
        EXPECT_EQ(reduce_i32x8_as_i64(i32_lanes), total) << "r=" << r;
    }
    for (int r = 0; r <= 4; ++r) {
        double lanes[4] = {};
        double exact = 0;
        for (int k = 0; k < r; ++k) exact += lanes[k] = k == 0 ? 0x1p40 : std::ldexp(1.0, -k);
        EXPECT_EQ(reduce_f64x4(lanes), exact) << "r=" << r;
    }
}

TEST(HaswellHelpers, BlockNarrowings) {
    SKIP_WITHOUT_HASWELL();
    auto float_of = [](std::uint32_t bits) {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    };
    // Truncation keeps the upper 16 bits, whatever the lower half.
    float const to_cut[8] = {float_of(0x3F80FFFF),
                             float_of(0xBF81FFFF),
                             float_of(0x3F818000),
                             1.0f,
                             float_of(0x7F7FFFFF),
                             float_of(0x00010000),
                             -0.0f,
                             float_of(0x7FC00001)};
    std::uint16_t const cut[8] = {0x3F80, 0xBF81, 0x3F81, 0x3F80, 0x7F7F, 0x0001, 0x8000, 0x7FC0};
    // IEEE narrowing: ties to even, overflow to infinity, subnormals kept.
    float const to_round[8] = {1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, 65520.0f, -65520.0f,
                               0x1p-25f,        1.5f * 0x1p-24f,     65519.0f, std::numeric_limits<float>::infinity()};
    std::uint16_t const rounded[8] = {0x3C00, 0x3C02, 0x7C00, 0xFC00, 0x0000, 0x0002, 0x7BFF, 0x7C00};
    std::uint16_t out[8];
    to_bf16_truncated(to_cut, out);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], cut[k]) << "bf16 lane " << k;
    to_f16(to_round, out);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], rounded[k]) << "f16 lane " << k;
}

TEST(HaswellHelpers, FusedOperationsRoundOnce) {
    SKIP_WITHOUT_HASWELL();
    // (1 + 2^-12)^2 - (1 + 2^-11) = 2^-24, lost when the product is rounded.
    float const x = 1.0f + 0x1p-12f;
    EXPECT_EQ(fused_f32(x, x, -(1.0f + 0x1p-11f)), 0x1p-24f);
    double const y = 1.0 + 0x1p-27;
    EXPECT_EQ(fused_f64(y, y, -(1.0 + 0x1p-26)), 0x1p-54);
}

}  // namespace
#endif
