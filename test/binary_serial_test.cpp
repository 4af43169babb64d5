// Portable Hamming and Jaccard distances: the documented cases and every
// pair of bytes, in a word and in the tail, against the population count.

#include "kernels/kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(BinarySerial, DocumentedCases) {
    using bytes = std::vector<std::uint8_t>;
    struct {
        bytes a, b;
        double hamming, jaccard;
    } const cases[] = {
        {{}, {}, 0, 1},                                  // empty union gives 1
        {bytes(300, 0), bytes(300, 0), 0, 1},            // so do two zero vectors
        {{0x5A, 0x01, 0xFF}, {0x5A, 0x01, 0xFF}, 0, 0},  // identical with set bits
        {{0xF0}, {0x0F}, 8, 1},
        {{0xFF}, {0x0F}, 4, 0.5},
        {{0x00, 0x80}, {0x00, 0x81}, 1, 0.5},
    };
    for (auto const& c : cases) {
        double hamming = -1, jaccard = -1;
        veknor_hamming_b8_serial(c.a.data(), c.b.data(), c.a.size(), &hamming);
        veknor_jaccard_b8_serial(c.a.data(), c.b.data(), c.a.size(), &jaccard);
        EXPECT_EQ(hamming, c.hamming) << "n=" << c.a.size();
        EXPECT_EQ(jaccard, c.jaccard) << "n=" << c.a.size();
    }
}

// Every entry of the byte population table, through both kernels, with the
// pair at every position of a 9-byte vector (eight in a word, one in the
// tail); zero bytes elsewhere add to no count.
TEST(BinarySerial, EveryBytePair) {
    for (unsigned x = 0; x < 256; ++x)
        for (unsigned y = 0; y < 256; ++y) {
            std::uint8_t a[9] = {}, b[9] = {};
            unsigned const position = (x + y) % 9;
            a[position] = std::uint8_t(x), b[position] = std::uint8_t(y);
            double hamming = -1, jaccard = -1;
            veknor_hamming_b8_serial(a, b, 9, &hamming);
            veknor_jaccard_b8_serial(a, b, 9, &jaccard);
            int const united = __builtin_popcount(x | y);
            double const expected_jaccard = united == 0 ? 1 : 1 - double(__builtin_popcount(x & y)) / united;
            ASSERT_EQ(hamming, __builtin_popcount(x ^ y)) << x << " " << y;
            ASSERT_EQ(jaccard, expected_jaccard) << x << " " << y;
        }
}

}  // namespace
