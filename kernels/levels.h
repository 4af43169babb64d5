// The instruction-set levels, one row each: the capability bit that selects
// the level's kernels, whether the tests hold a software model of it
// (test/model), the target its kernels are compiled for, and a probe, an
// expression that only a compiler able to build the level accepts. What else
// knows a level follows from these rows:
//  - the target regions below, which every level header and kernel file of a
//    level opens and closes;
//  - detection (core/capabilities.cpp), which grants a level's bit when the
//    processor has every feature of the target string and every feature that
//    a compiler may enable along with them;
//  - the capability names, the registry's per-level arrays and the order of
//    preference (core/registry.*): a later row is preferred to an earlier one;
//  - the build (CMakeLists.txt reads the rows): a configure-time probe per
//    level, the kernel files kernels/*/<level>.cpp of the levels built, the
//    model build, the check for shared inline code and the fuzzer.
// docs/hacking.md says how to add a level.
#pragma once

// clang-format off
//      level                 bit           model  target
#define VEKNOR_LEVEL_serial   cap_serial,   0,     "", 0
#define VEKNOR_LEVEL_haswell  cap_haswell,  0,     "avx2,fma,f16c,popcnt", \
    _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_setzero_si128()), _mm256_setzero_ps(), _mm256_setzero_ps())
#define VEKNOR_LEVEL_skylake  cap_skylake,  0,     "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl", \
    _mm256_maskz_mov_epi16(__mmask16(_bzhi_u32(~0u, 3u)), _mm256_setzero_si256())
#define VEKNOR_LEVEL_ice      cap_ice,      0,     "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512vnni,avx512ifma,avx512vbmi2,avx512bitalg,avx512vpopcntdq", \
    _mm512_dpbusd_epi32(_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_popcnt_epi64(_mm512_setzero_si512()))
#define VEKNOR_LEVEL_genoa    cap_genoa,    0,     "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512bf16", \
    _mm512_dpbf16_ps(_mm512_setzero_ps(), __m512bh(_mm512_setzero_si512()), __m512bh(_mm512_setzero_si512()))
#define VEKNOR_LEVEL_sapphire cap_sapphire, 1,     "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512fp16", \
    _mm512_getmant_ph(_mm512_rcp_ph(_mm512_setzero_ph()), _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src)
#define VEKNOR_LEVEL_turin    cap_turin,    1,     "avx2,fma,f16c,popcnt,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512vp2intersect,avx512bf16", \
    [] { __mmask16 a, b; _mm512_2intersect_epi32(_mm512_setzero_si512(), _mm512_setzero_si512(), &a, &b); return a; }()

// Every level, least preferred first.
#define VEKNOR_LEVELS(X) X(serial) X(haswell) X(skylake) X(ice) X(genoa) X(sapphire) X(turin)
// clang-format on

// The fields of a level's row.
#define VEKNOR_APPLY_(macro, ...) macro(__VA_ARGS__)
#define VEKNOR_ROW_BIT_(bit, model, target, ...) bit
#define VEKNOR_ROW_MODEL_(bit, model, target, ...) model
#define VEKNOR_ROW_TARGET_(bit, model, target, ...) target
#define VEKNOR_ROW_PROBE_(bit, model, target, ...) __VA_ARGS__
#define VEKNOR_BIT_OF(level) VEKNOR_APPLY_(VEKNOR_ROW_BIT_, VEKNOR_LEVEL_##level)
#define VEKNOR_MODELLED(level) VEKNOR_APPLY_(VEKNOR_ROW_MODEL_, VEKNOR_LEVEL_##level)
#define VEKNOR_TARGET_OF(level) VEKNOR_APPLY_(VEKNOR_ROW_TARGET_, VEKNOR_LEVEL_##level)
#define VEKNOR_PROBE_OF(level) VEKNOR_APPLY_(VEKNOR_ROW_PROBE_, VEKNOR_LEVEL_##level)

// Target regions: the functions between VEKNOR_TARGET_BEGIN(level) and
// VEKNOR_TARGET_END are compiled for the level's target, everything else for
// the x86-64 baseline. Open a region after every system header and close it
// in the same file. GCC takes `#pragma GCC target`, clang an attribute pushed
// onto every function declared in the region; the model build (VEKNOR_MODEL)
// compiles the kernels of a modelled level for the baseline, against the
// software model of its operations.
#define VEKNOR_PRAGMA_TEXT_(text) _Pragma(#text)
#define VEKNOR_PRAGMA_(text) VEKNOR_PRAGMA_TEXT_(text)
#if defined(VEKNOR_MODEL)
#define VEKNOR_TARGET_BEGIN(level)
#define VEKNOR_TARGET_END
#elif defined(__clang__)
#define VEKNOR_TARGET_BEGIN(level) \
    VEKNOR_PRAGMA_(clang attribute push(__attribute__((target(VEKNOR_TARGET_OF(level)))), apply_to = function))
#define VEKNOR_TARGET_END _Pragma("clang attribute pop")
#else
#define VEKNOR_TARGET_BEGIN(level) _Pragma("GCC push_options") VEKNOR_PRAGMA_(GCC target(VEKNOR_TARGET_OF(level)))
#define VEKNOR_TARGET_END _Pragma("GCC pop_options")
#endif
