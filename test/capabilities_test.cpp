// Capability detection, the capability queries and denormal flushing.

#include "core/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::set<std::string> cpu_flags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string flag; words >> flag;) flags.insert(flag);
        return flags;
    }
    return {};
}

// Every feature a level's target string may name, with its name in the
// flags of /proc/cpuinfo and the macro a compiler defines for it.
struct feature_names {
    char const* feature;
    char const* flag;
    char const* macro;
};
feature_names const known_features[] = {
    {"sse3", "pni", "__SSE3__"},
    {"ssse3", "ssse3", "__SSSE3__"},
    {"sse4.1", "sse4_1", "__SSE4_1__"},
    {"sse4.2", "sse4_2", "__SSE4_2__"},
    {"sse4.2", "sse4_2", "__CRC32__"},
    {"popcnt", "popcnt", "__POPCNT__"},
    {"xsave", "xsave", "__XSAVE__"},
    {"avx", "avx", "__AVX__"},
    {"fma", "fma", "__FMA__"},
    {"f16c", "f16c", "__F16C__"},
    {"avx2", "avx2", "__AVX2__"},
    {"bmi", "bmi1", "__BMI__"},
    {"bmi2", "bmi2", "__BMI2__"},
    {"lzcnt", "abm", "__LZCNT__"},
    {"avx512f", "avx512f", "__AVX512F__"},
    {"avx512dq", "avx512dq", "__AVX512DQ__"},
    {"avx512ifma", "avx512ifma", "__AVX512IFMA__"},
    {"avx512cd", "avx512cd", "__AVX512CD__"},
    {"avx512bw", "avx512bw", "__AVX512BW__"},
    {"avx512vl", "avx512vl", "__AVX512VL__"},
    {"avx512vbmi", "avx512vbmi", "__AVX512VBMI__"},
    {"avx512vbmi2", "avx512_vbmi2", "__AVX512VBMI2__"},
    {"avx512vnni", "avx512_vnni", "__AVX512VNNI__"},
    {"avx512bitalg", "avx512_bitalg", "__AVX512BITALG__"},
    {"avx512vpopcntdq", "avx512_vpopcntdq", "__AVX512VPOPCNTDQ__"},
    {"avx512vp2intersect", "avx512_vp2intersect", "__AVX512VP2INTERSECT__"},
    {"avx512fp16", "avx512_fp16", "__AVX512FP16__"},
    {"avx512bf16", "avx512_bf16", "__AVX512BF16__"},
};

// Linux lists only features whose register state it enables, so the flags
// are an independent reading of what may run: a level is expected where
// every feature detection requires for it is listed.
TEST(Capabilities, MatchTheFeaturesTheKernelReports) {
    std::set<std::string> const flags = cpu_flags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
    veknor_capability_t expected = 0;
    for (veknor::capability_level const& level : veknor::levels) {
        bool present = true;
        for (feature_names const& f : known_features)
            if (veknor::level_requires(level, f.feature) && !flags.count(f.flag)) present = false;
        if (present) expected |= level.capability;
    }
    EXPECT_EQ(veknor_capabilities(), expected) << std::hex << veknor_capabilities() << " vs " << expected;
}

// A compiler enables further features along with those a target string
// names (AVX2 brings AVX, SSE4.2 and XSAVE; GCC's VP2INTERSECT brings
// AVX-512 DQ): code compiled for a level may use any of them, so detection
// must require them all, or a processor without one would fault.
struct target_macros {
    char const* level;
    bool built;
    char const* macros;  // the ones the compiler that built the tests defines for the target, beyond its baseline
};
target_macros const compiler_enabled[] = {
#include "level_target_macros.h"
};

TEST(Capabilities, DetectionRequiresEveryFeatureATargetEnables) {
    std::size_t checked = 0;
    for (target_macros const& t : compiler_enabled) {
        if (!t.built) continue;  // the compiler cannot build it
        veknor::capability_level const* level = nullptr;
        for (veknor::capability_level const& each : veknor::levels)
            if (std::string(each.name) == t.level) level = &each;
        ASSERT_NE(level, nullptr) << t.level;
        std::istringstream macros(t.macros);
        for (std::string macro; macros >> macro;) {
            // Properties of the arithmetic, not instruction sets.
            if (macro.rfind("__FP_FAST_FMA", 0) == 0 || macro.rfind("__FLT16_", 0) == 0) continue;
            char const* feature = nullptr;
            for (feature_names const& f : known_features)
                if (macro == f.macro) feature = f.feature;
            if (!feature) {
                ADD_FAILURE() << t.level << ": the compiler defines " << macro
                              << ", a feature detection does not know (core/capabilities.cpp)";
                continue;
            }
            EXPECT_TRUE(veknor::level_requires(*level, feature))
                << t.level << ": its target enables " << feature << ", which detection does not require";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST(Capabilities, StableAndWithinTheX86Bits) {
    veknor_capability_t const first = veknor_capabilities();
    EXPECT_TRUE(first & cap_serial);
    EXPECT_EQ(first & 0xFFFF0000u, 0u);
    EXPECT_EQ(veknor_capabilities(), first);
}

TEST(Capabilities, QueriesReadOneBitEach) {
    veknor_capability_t const mask = veknor_capabilities();
    struct {
        int (*query)();
        veknor_capability_t bit;
    } const queries[] = {
        {veknor_uses_haswell, cap_haswell},   {veknor_uses_skylake, cap_skylake},
        {veknor_uses_ice, cap_ice},           {veknor_uses_genoa, cap_genoa},
        {veknor_uses_sapphire, cap_sapphire}, {veknor_uses_turin, cap_turin},
        {veknor_uses_sierra, cap_sierra},     {veknor_uses_neon, cap_neon},
        {veknor_uses_neon_f16, cap_neon_f16}, {veknor_uses_neon_bf16, cap_neon_bf16},
        {veknor_uses_neon_i8, cap_neon_i8},   {veknor_uses_sve, cap_sve},
        {veknor_uses_sve_f16, cap_sve_f16},   {veknor_uses_sve_bf16, cap_sve_bf16},
        {veknor_uses_sve_i8, cap_sve_i8},
    };
    for (auto const& q : queries) EXPECT_EQ(q.query(), (mask & q.bit) ? 1 : 0) << veknor::capability_name(q.bit);
    for (auto query : {veknor_uses_sierra, veknor_uses_neon, veknor_uses_neon_f16, veknor_uses_neon_bf16,
                       veknor_uses_neon_i8, veknor_uses_sve, veknor_uses_sve_f16, veknor_uses_sve_bf16,
                       veknor_uses_sve_i8})
        EXPECT_EQ(query(), 0);
    EXPECT_EQ(veknor_uses_dynamic_dispatch(), 1);
}

TEST(Capabilities, FlushingDenormalsAffectsOnlyTheCallingThread) {
    volatile float const smallest_normal = 1.17549435e-38f;
    volatile float const half = 0.5f;
    EXPECT_NE(smallest_normal * half, 0.0f);
    float flushed = -1, elsewhere = -1;
    std::thread([&] {
        EXPECT_EQ(veknor_flush_denormals(), 1);
        flushed = smallest_normal * half;
    }).join();
    std::thread([&] { elsewhere = smallest_normal * half; }).join();
    EXPECT_EQ(flushed, 0.0f);
    EXPECT_FALSE(std::signbit(flushed));
    EXPECT_NE(elsewhere, 0.0f);
}

}  // namespace
