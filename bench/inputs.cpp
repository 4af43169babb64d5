/*
 * Maps, fills and caches the buffers that benchmark candidates read. A request first looks in a
 * static pool; on a miss it maps memory under the current page policy, fills it from an engine
 * with a fixed seed and stores the pointers. Page policy and vector size are file-wide settings
 * read only at that moment, so they must be set before the first request: existing pools keep what
 * they were built with. Nothing here unmaps a buffer, so the returned pointers stay usable until
 * the process ends.
 */
#include "inputs.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace veknor::bench {
namespace {

page_policy current_policy = page_policy::huge;
std::size_t operand_bytes = std::size_t(64) << 20;

// Exits the process on failure, so callers use the result without a check. Pages of an anonymous
// mapping read as zero until written.
void* allocate(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "cannot map %zu bytes\n", bytes);
        std::exit(1);
    }
    // The advice must come before the first touch to decide the page size.
    madvise(memory, bytes, current_policy == page_policy::huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return memory;
}

// Which values a buffer holds: the scalar type, complex or not.
enum class fill { f64, f32, f16, bf16, i8, u8 };

// A real type and its complex form give the same fill and therefore share one pool. The default
// takes all remaining types, including b8, u16 and u32, which are served with random bits.
fill fill_of(veknor_datatype_t datatype) {
    switch (datatype) {
    case datatype_f64:
    case datatype_f64c: return fill::f64;
    case datatype_f32:
    case datatype_f32c: return fill::f32;
    case datatype_f16:
    case datatype_f16c: return fill::f16;
    case datatype_bf16:
    case datatype_bf16c: return fill::bf16;
    case datatype_i8: return fill::i8;
    default: return fill::u8;
    }
}

// Counts round down to whole elements, so a tail may keep its zeros: 20 bytes of i8 get two random
// words and the last 4 bytes stay untouched. Draws are float even for f64, where they are only
// widened.
void fill_buffer(void* data, std::size_t bytes, fill kind, std::mt19937_64& random) {
    std::uniform_real_distribution<float> unit(0.01f, 1.0f);
    switch (kind) {
    case fill::f64:
        for (std::size_t i = 0; i < bytes / 8; ++i) static_cast<double*>(data)[i] = unit(random);
        break;
    case fill::f32:
        for (std::size_t i = 0; i < bytes / 4; ++i) static_cast<float*>(data)[i] = unit(random);
        break;
    case fill::f16:
        for (std::size_t i = 0; i < bytes / 2; ++i) static_cast<std::uint16_t*>(data)[i] = f32_to_f16(unit(random));
        break;
    case fill::bf16:
        for (std::size_t i = 0; i < bytes / 2; ++i) static_cast<std::uint16_t*>(data)[i] = f32_to_bf16(unit(random));
        break;
    case fill::i8:
    case fill::u8: {
        // Whole 64-bit words of random bits: every byte value, signed or not.
        for (std::size_t i = 0; i < bytes / 8; ++i) static_cast<std::uint64_t*>(data)[i] = random();
        break;
    }
    }
}

}  // namespace

void set_page_policy(page_policy policy) { current_policy = policy; }
char const* page_policy_name() { return current_policy == page_policy::huge ? "huge" : "small"; }

std::string system_huge_page_setting() {
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(file, line);
    // A file that cannot be opened leaves the line empty too, so both cases report "unknown".
    return line.empty() ? "unknown" : line;
}

void set_vector_bytes(std::size_t bytes) { operand_bytes = bytes; }
std::size_t vector_bytes() { return operand_bytes; }

vector_operands const& vector_operands_for(veknor_datatype_t datatype) {
    // Map nodes do not move on insertion, so references handed out earlier stay valid as further
    // pools are added.
    static std::map<fill, vector_operands> pools;
    fill const kind = fill_of(datatype);
    auto found = pools.find(kind);
    if (found != pools.end()) return found->second;
    std::mt19937_64 random(0x5EED0000u + unsigned(kind));
    vector_operands operands{allocate(operand_bytes), allocate(operand_bytes), allocate(operand_bytes),
                             allocate(operand_bytes), operand_bytes};
    // One engine runs through all four buffers, so their contents differ. Filling the output as
    // well touches its pages here and not in the first timed write.
    for (void* buffer : {operands.a, operands.b, operands.c, operands.output})
        fill_buffer(buffer, operand_bytes, kind, random);
    return pools.emplace(kind, operands).first->second;
}

set_operands const& set_operands_for(veknor_datatype_t datatype, std::size_t length) {
    static std::map<std::pair<veknor_datatype_t, std::size_t>, set_operands> pools;
    auto const key = std::make_pair(datatype, length);
    auto found = pools.find(key);
    if (found != pools.end()) return found->second;
    std::size_t const member = datatype == datatype_u16 ? 2 : 4;
    // For u16 and length 1000 the universe is 2000 and each value is kept with probability 0.5;
    // for length 40000 it is capped at 65536 and the probability rises to about 0.61.
    std::uint64_t const universe = std::min<std::uint64_t>(2 * length, datatype == datatype_u16 ? 65536 : 1ull << 32);
    // The seed depends on the length alone, so u16 and u32 sets of one length hold the same
    // members while the cap does not apply.
    std::mt19937_64 random(0x5E750000u + length);
    void* sets[2];
    for (void*& set : sets) {
        // Every member of the universe with probability length / universe,
        // then trimmed or topped up to exactly `length` members.
        std::vector<std::uint32_t> members;
        std::bernoulli_distribution keep(double(length) / double(universe));
        // Walking upwards makes the list ascending and free of duplicates, as merge intersections
        // require.
        for (std::uint64_t v = 0; v < universe && members.size() < length; ++v)
            if (keep(random)) members.push_back(std::uint32_t(v));
        // If 990 of 1000 members were kept from a universe of 2000, this appends 2000 to 2009,
        // above all kept values, so the order holds.
        for (std::uint64_t v = universe; members.size() < length; ++v) members.push_back(std::uint32_t(v));
        set = allocate(std::max<std::size_t>(length * member, 4096));
        for (std::size_t i = 0; i < length; ++i) {
            if (member == 2) static_cast<std::uint16_t*>(set)[i] = std::uint16_t(members[i]);
            else static_cast<std::uint32_t*>(set)[i] = members[i];
        }
    }
    return pools.emplace(key, set_operands{sets[0], sets[1], length}).first->second;
}

// The default counts one byte, which fits i8, u8 and b8; a wider type added later needs its own
// case.
std::size_t element_bytes(veknor_datatype_t datatype) {
    switch (datatype) {
    case datatype_f64c: return 16;
    case datatype_f64:
    case datatype_f32c: return 8;
    case datatype_f32:
    case datatype_u32:
    case datatype_f16c:
    case datatype_bf16c: return 4;
    case datatype_f16:
    case datatype_bf16:
    case datatype_u16: return 2;
    default: return 1;
    }
}

}  // namespace veknor::bench
