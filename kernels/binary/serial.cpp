// Portable Hamming and Jaccard distances over packed bits: each byte's count
// is one lookup in a 256-entry byte population table (two for Jaccard). The
// bytes are combined eight at a time in 64-bit words, never past byte n - 1,
// then looked up byte by byte. Counters are 64-bit, so counts stay exact for
// any length memory can hold; they become f64 exactly below 2^53.

#include "../kernels.h"

#include <cstdint>
#include <cstring>

namespace {

struct byte_population_table {
    std::uint8_t count[256];
};

constexpr byte_population_table make_byte_population_table() noexcept {
    byte_population_table table{};
    for (int i = 1; i < 256; ++i) table.count[i] = std::uint8_t(table.count[i / 2] + (i & 1));
    return table;
}

constexpr byte_population_table byte_population = make_byte_population_table();

inline std::uint64_t load_word(veknor_b8_t const* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline std::uint64_t word_population(std::uint64_t word) noexcept {
    std::uint64_t count = 0;
    for (int k = 0; k < 8; ++k) count += byte_population.count[(word >> (8 * k)) & 0xFF];
    return count;
}

}  // namespace

extern "C" {

void veknor_hamming_b8_serial(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    std::uint64_t differing = 0;
    veknor_size_t i = 0;
    for (; i + 8 <= n; i += 8) differing += word_population(load_word(a + i) ^ load_word(b + i));
    for (; i < n; ++i) differing += byte_population.count[a[i] ^ b[i]];
    *result = double(differing);
}

// An empty union (n = 0 or two all-zero vectors) gives 1.
void veknor_jaccard_b8_serial(veknor_b8_t const* a, veknor_b8_t const* b, veknor_size_t n, veknor_distance_t* result) {
    std::uint64_t intersection_count = 0, union_count = 0;
    veknor_size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t const x = load_word(a + i), y = load_word(b + i);
        intersection_count += word_population(x & y);
        union_count += word_population(x | y);
    }
    for (; i < n; ++i) {
        intersection_count += byte_population.count[a[i] & b[i]];
        union_count += byte_population.count[a[i] | b[i]];
    }
    *result = union_count == 0 ? 1.0 : 1.0 - double(intersection_count) / double(union_count);
}

}  // extern "C"
