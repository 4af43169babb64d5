// CPU capability detection, the capability queries and denormal flushing.

#include "entry_points.h"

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
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf) return r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

constexpr bool bit(std::uint32_t word, int position) noexcept { return (word >> position) & 1u; }

// The register state the operating system saves and restores (XCR0).
std::uint64_t enabled_register_state(cpuid_leaf const& leaf1) noexcept {
    if (!bit(leaf1.ecx, 27)) return 0;  // no OSXSAVE: XGETBV would fault
    std::uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t(high) << 32) | low;
}

veknor_capability_t detect() noexcept {
    cpuid_leaf const leaf1 = read_cpuid(1, 0);
    cpuid_leaf const leaf7 = read_cpuid(7, 0);
    cpuid_leaf const leaf7_1 = leaf7.eax >= 1 ? read_cpuid(7, 1) : cpuid_leaf{};
    cpuid_leaf const extended1 = read_cpuid(0x80000001u, 0);
    std::uint64_t const xcr0 = enabled_register_state(leaf1);

    bool const f16c = bit(leaf1.ecx, 29), fma = bit(leaf1.ecx, 12), popcnt = bit(leaf1.ecx, 23);
    bool const avx2 = bit(leaf7.ebx, 5), bmi1 = bit(leaf7.ebx, 3), bmi2 = bit(leaf7.ebx, 8);
    bool const lzcnt = bit(extended1.ecx, 5);
    bool const avx512f = bit(leaf7.ebx, 16), avx512ifma = bit(leaf7.ebx, 21);
    bool const avx512bw = bit(leaf7.ebx, 30), avx512vl = bit(leaf7.ebx, 31);
    bool const avx512vbmi2 = bit(leaf7.ecx, 6), avx512vnni = bit(leaf7.ecx, 11);
    bool const avx512bitalg = bit(leaf7.ecx, 12), avx512vpopcntdq = bit(leaf7.ecx, 14);
    bool const avx512vp2intersect = bit(leaf7.edx, 8), avx512fp16 = bit(leaf7.edx, 23);
    bool const avx512bf16 = bit(leaf7_1.eax, 5);

    // XMM and YMM state for AVX; opmask and both halves of ZMM for AVX-512.
    bool const ymm_enabled = (xcr0 & 0x6) == 0x6;
    bool const zmm_enabled = (xcr0 & 0xE6) == 0xE6;

    // Each level is granted only with every instruction its kernels (and the
    // code the compiler generates for their target) can use, and with the
    // register state enabled; on real processors these extra conditions
    // always hold together with the level's own feature bits.
    bool const haswell_base = avx2 && fma && f16c && popcnt && ymm_enabled;
    bool const avx512_base = haswell_base && avx512f && avx512bw && avx512vl && bmi1 && bmi2 && lzcnt &&
                             zmm_enabled;

    veknor_capability_t mask = cap_serial;
    if (haswell_base) mask |= cap_haswell;
    if (avx512_base) mask |= cap_skylake;
    if (avx512_base && avx512vnni && avx512ifma && avx512vbmi2 && avx512bitalg && avx512vpopcntdq) mask |= cap_ice;
    if (avx512_base && avx512bf16) mask |= cap_genoa;
    if (avx512_base && avx512fp16) mask |= cap_sapphire;
    if (avx512_base && avx512vp2intersect && avx512bf16) mask |= cap_turin;
    return mask;
}

inline int uses(veknor_capability_t capability) noexcept { return (veknor_capabilities() & capability) != 0; }

}  // namespace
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
