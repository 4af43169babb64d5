// The helpers that the AVX-512 levels share (kernels/avx512.h), through the
// skylake copy: last-block masks, horizontal sums and the cosine finishing step.

#include "harness.h"

// A build that leaves skylake out may have a compiler that cannot build it.
#if VEKNOR_BUILT_skylake
#include "kernels/skylake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// Vector arguments and results must stay inside AVX-512 code: these wrappers
// take and return arrays and scalars.
VEKNOR_TARGET_BEGIN(skylake)
namespace {

float sum_of_f32_lanes(float const (&lanes)[16]) { return veknor::reduce_add_f32x16(_mm512_loadu_ps(lanes)); }
double sum_of_f64_lanes(double const (&lanes)[8]) { return veknor::reduce_add_f64x8(_mm512_loadu_pd(lanes)); }
std::int64_t sum_of_i64_lanes(std::int64_t const (&lanes)[8]) {
    return veknor::reduce_add_i64x8(_mm512_loadu_si512(lanes));
}
std::int32_t sum_of_i32_lanes(std::int32_t const (&lanes)[16]) {
    return veknor::reduce_add_i32x16(_mm512_loadu_si512(lanes));
}

// The first r lanes loaded from p (zero beyond), stored whole to out; and a
// block of distinct values stored to only the first r lanes of out.
template <typename scalar>
void load_first_lanes(scalar const* p, std::uint64_t r, scalar* out) {
    veknor::store_block(out, veknor::load_first(p, r));
}
template <typename scalar>
void store_first_lanes(scalar* out, std::uint64_t r) {
    scalar lanes[64 / sizeof(scalar)];
    for (std::size_t k = 0; k < 64 / sizeof(scalar); ++k) lanes[k] = scalar(k + 1);
    veknor::store_first(out, r, veknor::load_block(lanes));
}

}  // namespace
VEKNOR_TARGET_END

namespace {

#define REQUIRE_SKYLAKE() VEKNOR_SKIP_UNLESS(cap_skylake)

std::uint64_t low_bits(unsigned r) { return r >= 64 ? ~0ull : (1ull << r) - 1; }

TEST(Avx512Helpers, TailMasksSetExactlyTheLowBitsUpToTheFullWidth) {
    REQUIRE_SKYLAKE();
    for (unsigned r = 0; r <= 8; ++r) EXPECT_EQ(veknor::tail_mask_x8(r), low_bits(r)) << r;
    for (unsigned r = 0; r <= 16; ++r) EXPECT_EQ(veknor::tail_mask_x16(r), low_bits(r)) << r;
    for (unsigned r = 0; r <= 32; ++r) EXPECT_EQ(veknor::tail_mask_x32(r), low_bits(r)) << r;
    for (unsigned r = 0; r <= 64; ++r) EXPECT_EQ(veknor::tail_mask_x64(r), low_bits(r)) << r;
}

// Sources end at a guard page and destinations are fenced by the next lanes:
// a lane at or past r that is touched faults or shows.
template <typename scalar>
void expect_masked_moves_of_every_length() {
    constexpr std::size_t lanes = 64 / sizeof(scalar);
    veknor::testing::guarded_region region(4096);
    for (std::size_t r = 0; r <= lanes; ++r) {
        scalar* source = reinterpret_cast<scalar*>(region.ending_at_guard(r * sizeof(scalar)));
        for (std::size_t k = 0; k < r; ++k) source[k] = scalar(100 + k);
        scalar loaded[lanes];
        load_first_lanes(source, r, loaded);
        for (std::size_t k = 0; k < lanes; ++k) EXPECT_EQ(loaded[k], k < r ? scalar(100 + k) : 0) << r << " " << k;
        scalar stored[lanes];
        for (scalar& x : stored) x = -1;
        store_first_lanes(stored, r);
        for (std::size_t k = 0; k < lanes; ++k) EXPECT_EQ(stored[k], k < r ? scalar(k + 1) : -1) << r << " " << k;
    }
}

TEST(Avx512Helpers, MaskedLoadsAndStoresTouchExactlyTheFirstLanes) {
    REQUIRE_SKYLAKE();
    expect_masked_moves_of_every_length<float>();
    expect_masked_moves_of_every_length<double>();
}

// Lane k holds 2^k: a lane dropped or added twice changes the exact sum.
TEST(Avx512Helpers, ReductionsAddEveryLaneOnce) {
    REQUIRE_SKYLAKE();
    float f32[16];
    for (int k = 0; k < 16; ++k) f32[k] = float(1 << k);
    EXPECT_EQ(sum_of_f32_lanes(f32), 65535.0f);
    std::int32_t i32[16];
    for (int k = 0; k < 16; ++k) i32[k] = (k % 2 ? -1 : 1) * (1 << k);
    EXPECT_EQ(sum_of_i32_lanes(i32), -0xAAAA + 0x5555);
    double f64[8];
    std::int64_t i64[8];
    for (int k = 0; k < 8; ++k) f64[k] = double(1 << k), i64[k] = std::int64_t(1) << (8 * k);
    EXPECT_EQ(sum_of_f64_lanes(f64), 255.0);
    EXPECT_EQ(sum_of_i64_lanes(i64), 0x0101010101010101ll);
}

TEST(Avx512Helpers, CosineFinishingCases) {
    REQUIRE_SKYLAKE();
    // The refined reciprocal roots: about 6e-9 each in f64, 2e-7 in f32.
    double const f64_tolerance = 3e-8, f32_tolerance = 1e-6;
    struct {
        double ab, aa, bb, expected;
    } const cases[] = {
        {0, 0, 0, 0},   // both vectors zero
        {0, 0, 5, 1},   // one vector zero
        {0, 2, 3, 1},   // orthogonal
        {3, 3, 3, 0},   // identical: near 0, never negative
        {-9, 9, 9, 2},  // opposite: 2, not clamped
        {1, 2, 1, 1 - 0.70710678118654752},
    };
    for (auto const& c : cases) {
        double const f64 = veknor::cosine_distance_f64(c.ab, c.aa, c.bb);
        double const f32 = veknor::cosine_distance_f32(float(c.ab), float(c.aa), float(c.bb));
        EXPECT_NEAR(f64, c.expected, f64_tolerance) << c.ab << " " << c.aa << " " << c.bb;
        EXPECT_NEAR(f32, c.expected, f32_tolerance) << c.ab << " " << c.aa << " " << c.bb;
        EXPECT_GE(f64, 0.0);
        EXPECT_GE(f32, 0.0);
    }
}

}  // namespace
#endif
