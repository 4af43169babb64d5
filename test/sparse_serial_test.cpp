// Portable sorted-set intersections: small cases, the boundary between the
// merge walk and galloping search, members beyond the signed range, and
// random sets of every size ratio against std::set_intersection.

#include "kernels/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace {

template <typename member>
double intersect(std::vector<member> const& a, std::vector<member> const& b) {
    double result = -1;
    if constexpr (sizeof(member) == 2)
        veknor_intersect_u16_serial(a.data(), b.data(), a.size(), b.size(), &result);
    else
        veknor_intersect_u32_serial(a.data(), b.data(), a.size(), b.size(), &result);
    return result;
}

template <typename member>
double both_orders(std::vector<member> const& a, std::vector<member> const& b) {
    double const forward = intersect(a, b);
    EXPECT_EQ(intersect(b, a), forward);
    return forward;
}

template <typename member>
std::vector<member> range(member first, std::size_t count, member step) {
    std::vector<member> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(member(first + i * step));
    return out;
}

template <typename member>
void small_cases() {
    using set = std::vector<member>;
    struct {
        set a, b;
        double expected;
    } const cases[] = {
        {{}, {}, 0},
        {{}, {1, 2, 3}, 0},
        {{1, 3, 5, 7}, {3, 4, 5}, 2},
        {{1, 2, 3}, {1, 2, 3}, 3},
        {{1, 2, 3}, {4, 5, 6}, 0},
        {{1, 2, 9}, {9, 10, 11}, 1},  // last of one is first of the other
        {{0}, {0}, 1},
        {{member(~member(0))}, {0, member(~member(0))}, 1},  // the largest member compares unsigned
        {{5, member(member(~member(0)) / 2 + 1)}, {member(member(~member(0)) / 2 + 1)}, 1},
    };
    for (auto const& c : cases) EXPECT_EQ(both_orders(c.a, c.b), c.expected) << c.a.size() << " vs " << c.b.size();
}

TEST(SparseSerial, SmallCases) {
    small_cases<std::uint16_t>();
    small_cases<std::uint32_t>();
}

// 10 members against 639 take the merge walk, against 640 and more the
// galloping search; the count is the same either way. The small set's members
// sit at the start, the middle, the end and past the end of the large one.
template <typename member>
void merge_and_galloping_agree() {
    std::vector<member> const small = {0, 3, 6, 300, 301, 636, 638, 639, 640, 2000};
    for (std::size_t large_size : {639u, 640u, 641u, 1279u, 6400u}) {
        std::vector<member> const large = range<member>(0, large_size, 1);
        double const expected =
            double(std::count_if(small.begin(), small.end(), [&](member x) { return x < large_size; }));
        EXPECT_EQ(both_orders(small, large), expected) << large_size;
        // Every other member: half the probes miss.
        std::vector<member> const sparse = range<member>(1, large_size, 2);
        std::vector<member> common;
        std::set_intersection(small.begin(), small.end(), sparse.begin(), sparse.end(), std::back_inserter(common));
        EXPECT_EQ(both_orders(small, sparse), double(common.size())) << large_size;
    }
}

TEST(SparseSerial, MergeAndGallopingAgree) {
    merge_and_galloping_agree<std::uint16_t>();
    merge_and_galloping_agree<std::uint32_t>();
}

template <typename member>
std::vector<member> random_set(std::mt19937& random, std::size_t size, std::uint32_t universe) {
    std::set<member> members;
    std::uniform_int_distribution<std::uint32_t> pick(0, universe);
    while (members.size() < size) members.insert(member(pick(random)));
    return {members.begin(), members.end()};
}

template <typename member>
void random_sets_match_reference(std::uint32_t universe) {
    std::mt19937 random(11);
    for (std::size_t small_size : {1u, 7u, 40u})
        for (std::size_t factor : {1u, 5u, 63u, 64u, 65u, 200u}) {
            auto const a = random_set<member>(random, small_size, universe);
            auto const b = random_set<member>(random, small_size * factor, universe);
            std::vector<member> common;
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
            EXPECT_EQ(both_orders(a, b), double(common.size())) << small_size << " x" << factor;
        }
}

TEST(SparseSerial, RandomSetsMatchReference) {
    random_sets_match_reference<std::uint16_t>(20000);
    random_sets_match_reference<std::uint32_t>(40000);
    random_sets_match_reference<std::uint32_t>(0xFFFFFFFFu);
}

}  // namespace
