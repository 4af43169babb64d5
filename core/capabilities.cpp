// CPU capability detection, the capability queries and denormal flushing.

#include "entry_points.h"
#include "registry.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdint>

namespace veknor {
namespace {

// 0x7FFFFFFF means "not detected yet": a detected mask never has all of
// bits 1 to 30 set.
std::atomic<veknor_capability_t> capability_cache{VEKNOR_ALL_CAPABILITIES};

struct cpuid_leaf {
    std::uint32_t eax, ebx, ecx, edx;
};

// A leaf the processor does not report reads as all zero bits.
cpuid_leaf read_cpuid(std::uint32_t leaf, std::uint32_t subleaf) noexcept {
    cpuid_leaf r{};
    if (std::uint32_t(__get_cpuid_max(leaf & 0x80000000u, nullptr)) < leaf) return r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// The register state the operating system saves and restores (XCR0).
std::uint64_t enabled_register_state(cpuid_leaf const& leaf1) noexcept {
    if ((leaf1.ecx >> 27 & 1u) == 0) return 0;  // no OSXSAVE: XGETBV would fault
    std::uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t(high) << 32) | low;
}

enum class register_state { none, ymm, zmm };
enum class word { eax, ebx, ecx, edx };

// Every feature a target string of kernels/levels.h may name: where CPUID
// reports it, the register state it needs enabled, and the features a
// compiler may enable along with it (GCC's and clang's implications, joined),
// which a level then requires as well. test/capabilities_test.cpp checks the
// implications against the compiler that builds the tests.
struct feature {
    char const* name;
    std::uint32_t leaf, subleaf;
    word in;
    int bit;
    register_state state;
    char const* implies;
};

// clang-format off
constexpr feature features[] = {
    {"sse3",               1,           0, word::ecx,  0, register_state::none, ""},
    {"ssse3",              1,           0, word::ecx,  9, register_state::none, "sse3"},
    {"sse4.1",             1,           0, word::ecx, 19, register_state::none, "ssse3"},
    {"sse4.2",             1,           0, word::ecx, 20, register_state::none, "sse4.1"},
    {"popcnt",             1,           0, word::ecx, 23, register_state::none, ""},
    {"xsave",              1,           0, word::ecx, 26, register_state::none, ""},
    {"avx",                1,           0, word::ecx, 28, register_state::ymm,  "sse4.2,xsave"},
    {"fma",                1,           0, word::ecx, 12, register_state::ymm,  "avx"},
    {"f16c",               1,           0, word::ecx, 29, register_state::ymm,  "avx"},
    {"avx2",               7,           0, word::ebx,  5, register_state::ymm,  "avx"},
    {"bmi",                7,           0, word::ebx,  3, register_state::none, ""},
    {"bmi2",               7,           0, word::ebx,  8, register_state::none, ""},
    {"lzcnt",              0x80000001u, 0, word::ecx,  5, register_state::none, ""},
    {"avx512f",            7,           0, word::ebx, 16, register_state::zmm,  "avx2,fma,f16c"},
    {"avx512dq",           7,           0, word::ebx, 17, register_state::zmm,  "avx512f"},
    {"avx512ifma",         7,           0, word::ebx, 21, register_state::zmm,  "avx512f"},
    {"avx512cd",           7,           0, word::ebx, 28, register_state::zmm,  "avx512f"},
    {"avx512bw",           7,           0, word::ebx, 30, register_state::zmm,  "avx512f"},
    {"avx512vl",           7,           0, word::ebx, 31, register_state::zmm,  "avx512f"},
    {"avx512vbmi",         7,           0, word::ecx,  1, register_state::zmm,  "avx512bw"},
    {"avx512vbmi2",        7,           0, word::ecx,  6, register_state::zmm,  "avx512bw"},
    {"avx512vnni",         7,           0, word::ecx, 11, register_state::zmm,  "avx512f"},
    {"avx512bitalg",       7,           0, word::ecx, 12, register_state::zmm,  "avx512bw"},
    {"avx512vpopcntdq",    7,           0, word::ecx, 14, register_state::zmm,  "avx512f"},
    {"avx512vp2intersect", 7,           0, word::edx,  8, register_state::zmm,  "avx512f,avx512dq"},
    {"avx512fp16",         7,           0, word::edx, 23, register_state::zmm,  "avx512bw,avx512dq,avx512vl"},
    {"avx512bf16",         7,           1, word::eax,  5, register_state::zmm,  "avx512bw"},
};
// clang-format on
constexpr std::size_t feature_count = sizeof(features) / sizeof(features[0]);
static_assert(feature_count <= 64, "features fit one 64-bit set");

// The feature whose name is the `length` characters at `name`, or -1.
int feature_index(char const* name, std::size_t length) noexcept {
    for (std::size_t f = 0; f < feature_count; ++f) {
        std::size_t k = 0;
        while (k < length && features[f].name[k] == name[k]) ++k;
        if (k == length && features[f].name[k] == 0) return int(f);
    }
    return -1;
}

// The features of a comma-separated list and, transitively, what they imply;
// `known` is cleared by a name the table lacks.
std::uint64_t closure_of(char const* list, bool& known) noexcept {
    std::uint64_t set = 0;
    while (*list) {
        std::size_t length = 0;
        while (list[length] && list[length] != ',') ++length;
        int const f = feature_index(list, length);
        if (f < 0)
            known = false;
        else if (!(set >> f & 1))
            set |= std::uint64_t(1) << f | closure_of(features[f].implies, known);
        list += length;
        if (*list == ',') ++list;
    }
    return set;
}

std::uint32_t word_of(cpuid_leaf const& leaf, word in) noexcept {
    switch (in) {
    case word::eax: return leaf.eax;
    case word::ebx: return leaf.ebx;
    case word::ecx: return leaf.ecx;
    case word::edx: return leaf.edx;
    }
    return 0;
}

// The features of the table this processor has, with their register state
// enabled by the operating system.
std::uint64_t available_features() noexcept {
    cpuid_leaf const leaf1 = read_cpuid(1, 0);
    cpuid_leaf const leaf7 = read_cpuid(7, 0);
    cpuid_leaf const leaf7_1 = leaf7.eax >= 1 ? read_cpuid(7, 1) : cpuid_leaf{};
    cpuid_leaf const extended1 = read_cpuid(0x80000001u, 0);
    std::uint64_t const xcr0 = enabled_register_state(leaf1);
    // XMM and YMM state for AVX; opmask and both halves of ZMM for AVX-512.
    bool const ymm_enabled = (xcr0 & 0x6) == 0x6;
    bool const zmm_enabled = (xcr0 & 0xE6) == 0xE6;
    std::uint64_t available = 0;
    for (std::size_t f = 0; f < feature_count; ++f) {
        feature const& x = features[f];
        cpuid_leaf const& leaf = x.leaf == 1 ? leaf1 : x.leaf == 7 ? (x.subleaf ? leaf7_1 : leaf7) : extended1;
        bool const state = x.state == register_state::none ? true : x.state == register_state::ymm ? ymm_enabled
                                                                                                     : zmm_enabled;
        if ((word_of(leaf, x.in) >> x.bit & 1u) && state) available |= std::uint64_t(1) << f;
    }
    return available;
}

// A level is granted only with every instruction its kernels (and the code
// the compiler generates for their target) can use, and with the register
// state enabled; on real processors the implied features always come
// together with the level's own.
veknor_capability_t detect() noexcept {
    std::uint64_t const available = available_features();
    veknor_capability_t mask = 0;
    for (capability_level const& level : levels) {
        bool known = true;
        std::uint64_t const required = closure_of(level.target, known);
        if (known && (required & available) == required) mask |= level.capability;
    }
    return mask;
}

inline int uses(veknor_capability_t capability) noexcept { return (veknor_capabilities() & capability) != 0; }

}  // namespace

bool level_requires(capability_level const& level, char const* feature) noexcept {
    bool known = true;
    std::uint64_t const required = closure_of(level.target, known);
    std::size_t length = 0;
    while (feature[length]) ++length;
    int const f = feature_index(feature, length);
    return known && f >= 0 && (required >> f & 1);
}

}  // namespace veknor

extern "C" VEKNOR_API veknor_capability_t veknor_capabilities(void) {
    veknor_capability_t const cached = veknor::capability_cache.load(std::memory_order_relaxed);
    if (__builtin_expect(cached != VEKNOR_ALL_CAPABILITIES, 1)) return cached;
    veknor_capability_t const detected = veknor::detect();
    // Stored before the warm-up, whose calls come back here.
    veknor::capability_cache.store(detected, std::memory_order_relaxed);
    veknor::warm_up_entry_points();
    return detected;
}

extern "C" VEKNOR_API int veknor_uses_haswell(void) { return veknor::uses(cap_haswell); }
extern "C" VEKNOR_API int veknor_uses_skylake(void) { return veknor::uses(cap_skylake); }
extern "C" VEKNOR_API int veknor_uses_ice(void) { return veknor::uses(cap_ice); }
extern "C" VEKNOR_API int veknor_uses_genoa(void) { return veknor::uses(cap_genoa); }
extern "C" VEKNOR_API int veknor_uses_sapphire(void) { return veknor::uses(cap_sapphire); }
extern "C" VEKNOR_API int veknor_uses_turin(void) { return veknor::uses(cap_turin); }
extern "C" VEKNOR_API int veknor_uses_sierra(void) { return veknor::uses(cap_sierra); }
extern "C" VEKNOR_API int veknor_uses_neon(void) { return veknor::uses(cap_neon); }
extern "C" VEKNOR_API int veknor_uses_neon_f16(void) { return veknor::uses(cap_neon_f16); }
extern "C" VEKNOR_API int veknor_uses_neon_bf16(void) { return veknor::uses(cap_neon_bf16); }
extern "C" VEKNOR_API int veknor_uses_neon_i8(void) { return veknor::uses(cap_neon_i8); }
extern "C" VEKNOR_API int veknor_uses_sve(void) { return veknor::uses(cap_sve); }
extern "C" VEKNOR_API int veknor_uses_sve_f16(void) { return veknor::uses(cap_sve_f16); }
extern "C" VEKNOR_API int veknor_uses_sve_bf16(void) { return veknor::uses(cap_sve_bf16); }
extern "C" VEKNOR_API int veknor_uses_sve_i8(void) { return veknor::uses(cap_sve_i8); }

extern "C" VEKNOR_API int veknor_uses_dynamic_dispatch(void) { return 1; }

extern "C" VEKNOR_API int veknor_flush_denormals(void) {
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush-to-zero (bit 15) and denormals-are-zero (bit 6)
    return 1;
}
