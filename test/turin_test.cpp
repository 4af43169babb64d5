// The turin (AVX-512 VP2INTERSECT) intersection kernels around the
// boundaries of their paths: the scalar fallback below 32 (u32) or 64 (u16)
// members, the block loop over 16 members, skipping, and the paired forms.
// Every test runs on the model build and, where the processor has
// VP2INTERSECT, on the real kernels.

#include "both_builds.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using veknor::testing::build;

class Turin : public veknor::testing::both_builds<cap_turin> {
protected:
    // The count of every kernel that takes members of this type.
    template <typename member>
    void expect_count(std::vector<member> const& a, std::vector<member> const& b, double expected) {
        char const* names[] = {"veknor_intersect_u16_turin", "veknor_y_u16_turin", "veknor_z_u16_turin"};
        if (sizeof(member) == 4) names[0] = "veknor_intersect_u32_turin";
        double result = -1;
        kernel<sparse_kernel>(names[0])(a.data(), b.data(), a.size(), b.size(), &result);
        EXPECT_EQ(result, expected) << names[0] << " of " << a.size() << " and " << b.size() << " members";
        if (sizeof(member) == 4) return;
        // p3 and p4 are never read, whatever they hold.
        veknor::testing::guarded_region region(4096);
        for (char const* paired : {names[1], names[2]}) {
            result = -1;
            kernel<paired_sparse_kernel>(paired)(a.data(), b.data(), region.unreadable(), nullptr, a.size(), b.size(),
                                                 &result);
            EXPECT_EQ(result, expected) << paired << " of " << a.size() << " and " << b.size() << " members";
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Turin, ::testing::Values(build::model, build::hardware), veknor::testing::build_name);

// `size` multiples of `step` from `first`.
template <typename member>
std::vector<member> progression(std::size_t size, std::uint32_t first, std::uint32_t step) {
    std::vector<member> set(size);
    for (std::size_t i = 0; i < size; ++i) set[i] = member(first + i * step);
    return set;
}

// Multiples of 2 against multiples of 3 share the multiples of 6.
template <typename member>
double common_multiples(std::size_t a_size, std::size_t b_size) {
    std::size_t count = 0;
    for (std::size_t x = 0; x < 2 * a_size; x += 2)
        if (x % 3 == 0 && x < 3 * b_size) ++count;
    return double(count);
}

TEST_P(Turin, CountsAroundTheFallbackAndBlockBoundaries) {
    struct {
        std::size_t a, b;
    } const u32_sizes[] = {{31, 31}, {32, 16}, {16, 32}, {32, 17}, {17, 32}, {33, 33}, {48, 48}, {64, 100}, {100, 64}},
            u16_sizes[] = {{63, 63}, {64, 16}, {16, 64},   {64, 17},  {17, 64},
                           {65, 65}, {80, 80}, {128, 300}, {300, 128}};
    for (auto const& s : u32_sizes)
        expect_count(progression<std::uint32_t>(s.a, 0, 2), progression<std::uint32_t>(s.b, 0, 3),
                     common_multiples<std::uint32_t>(s.a, s.b));
    for (auto const& s : u16_sizes)
        expect_count(progression<std::uint16_t>(s.a, 0, 2), progression<std::uint16_t>(s.b, 0, 3),
                     common_multiples<std::uint16_t>(s.a, s.b));
}

TEST_P(Turin, SkipsBlocksBelowTheOtherSet) {
    for (std::size_t n : {64, 65, 200}) {
        // All of a below all of b, both ways round: nothing in common.
        expect_count(progression<std::uint32_t>(n, 0, 1), progression<std::uint32_t>(n, 1000, 1), 0);
        expect_count(progression<std::uint32_t>(n, 1000, 1), progression<std::uint32_t>(n, 0, 1), 0);
        expect_count(progression<std::uint16_t>(n, 0, 1), progression<std::uint16_t>(n, 1000, 1), 0);
        // The last member of one equal to the first of the other: counted once.
        expect_count(progression<std::uint32_t>(n, 0, 1), progression<std::uint32_t>(n, std::uint32_t(n - 1), 1), 1);
        expect_count(progression<std::uint16_t>(n, std::uint32_t(n - 1), 1), progression<std::uint16_t>(n, 0, 1), 1);
    }
    // Members at the top of the unsigned range compare as unsigned.
    expect_count(progression<std::uint32_t>(40, 0xFFFFFF00u, 2), progression<std::uint32_t>(40, 0xFFFFFF00u, 4), 20);
    expect_count(progression<std::uint16_t>(80, 0xFE00, 2), progression<std::uint16_t>(80, 0xFE00, 4), 40);
}

TEST_P(Turin, EmptyAndIdenticalSets) {
    std::vector<std::uint32_t> const set = progression<std::uint32_t>(100, 5, 7);
    expect_count(set, set, 100);
    expect_count(set, std::vector<std::uint32_t>{}, 0);
    std::vector<std::uint16_t> const small = progression<std::uint16_t>(100, 5, 7);
    expect_count(std::vector<std::uint16_t>{}, small, 0);
    expect_count(small, small, 100);
}

}  // namespace
