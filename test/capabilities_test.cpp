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

TEST(Capabilities, MatchTheFeaturesTheKernelReports) {
    std::set<std::string> const flags = cpu_flags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
    auto has = [&](std::initializer_list<char const*> names) {
        for (char const* name : names)
            if (!flags.count(name)) return false;
        return true;
    };
    // Linux lists only features whose register state it enables, so this is
    // an independent reading of what may run.
    bool const haswell = has({"avx2", "fma", "f16c", "popcnt"});
    bool const avx512 = haswell && has({"avx512f", "avx512bw", "avx512vl", "bmi1", "bmi2", "abm"});
    veknor_capability_t expected = cap_serial;
    if (haswell) expected |= cap_haswell;
    if (avx512) expected |= cap_skylake;
    if (avx512 && has({"avx512_vnni", "avx512ifma", "avx512_vbmi2", "avx512_bitalg", "avx512_vpopcntdq"}))
        expected |= cap_ice;
    if (avx512 && has({"avx512_bf16"})) expected |= cap_genoa;
    if (avx512 && has({"avx512_fp16"})) expected |= cap_sapphire;
    if (avx512 && has({"avx512_vp2intersect", "avx512_bf16"})) expected |= cap_turin;
    EXPECT_EQ(veknor_capabilities(), expected) << std::hex << veknor_capabilities() << " vs " << expected;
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
