// The software models of AVX-512 FP16 and VP2INTERSECT against exact values
// and an independent rounding oracle: the kernels' model build is only as
// good as these operations.

#include "fp16_model.h"
#include "harness.h"
#include "vp2intersect_model.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace model = veknor::model;
using model::half;

half h(double value) { return model::from_double(value); }

// The nearest finite half by search over every finite pattern, ties to the
// even pattern; beyond the largest finite value by more than half its ulp,
// infinity. Independent of the model's rounding.
half nearest_by_search(double x) {
    static std::vector<std::pair<double, half>> const finite = [] {
        std::vector<std::pair<double, half>> values;
        for (std::uint32_t bits = 0; bits < 0x7C00; ++bits) {
            double const v =
                std::ldexp(double(bits & 0x3FF) + (bits >> 10 ? 1024.0 : 0.0), (bits >> 10 ? int(bits >> 10) : 1) - 25);
            values.push_back({v, half(bits)});
        }
        return values;
    }();
    double const magnitude = std::fabs(x);
    half const sign = std::signbit(x) ? 0x8000 : 0;
    if (magnitude >= 65520.0) return sign | 0x7C00;
    auto const above = std::lower_bound(finite.begin(), finite.end(), std::make_pair(magnitude, half(0)));
    if (above == finite.end()) return sign | 0x7BFF;  // between 65504 and the overflow tie
    if (above->first == magnitude) return sign | above->second;
    auto const below = above - 1;
    double const up = above->first - magnitude, down = magnitude - below->first;
    if (up < down || (up == down && (above->second & 1) == 0)) return sign | above->second;
    return sign | below->second;
}

TEST(HalfModel, RoundsOnceToNearestEven) {
    struct {
        char const* what;
        half got, expected;
    } const cases[] = {
        {"1 + 2^-11 ties to even", model::add(h(1), h(0x1p-11)), 0x3C00},
        {"(1 + 2^-10) + 2^-11 ties to even", model::add(0x3C01, h(0x1p-11)), 0x3C02},
        {"65504 + 8 stays finite", model::add(h(65504), h(8)), 0x7BFF},
        {"65504 + 16 ties to 2^16, infinity", model::add(h(65504), h(16)), 0x7C00},
        {"largest subnormal + smallest", model::add(0x03FF, 0x0001), 0x0400},
        {"1.5 * 2^-24 ties to 2 * 2^-24", model::multiply(0x0003, h(0.5)), 0x0002},
        {"0.5 * 2^-24 ties to zero", model::multiply(0x0001, h(0.5)), 0x0000},
        {"0.75 * 2^-24 rounds up", model::multiply(0x0001, h(0.75)), 0x0001},
        {"256 * 256 overflows", model::multiply(h(256), h(256)), 0x7C00},
        {"fused: (1 + 2^-10)(1 - 2^-11) - 1 exactly", model::fused_multiply_add(0x3C01, 0x3BFF, h(-1)),
         h(0x1p-11 - 0x1p-21)},
        {"fused: 256 * 256 - 1 overflows", model::fused_multiply_add(h(256), h(256), h(-1)), 0x7C00},
        {"fused: 2^-24 * 2^-24 + 1 is 1", model::fused_multiply_add(0x0001, 0x0001, h(1)), 0x3C00},
        {"fused: exact cancellation is +0", model::fused_multiply_add(0x0001, h(1), 0x8001), 0x0000},
        {"-0 + -0 is -0", model::add(0x8000, 0x8000), 0x8000},
        {"+0 + -0 is +0", model::add(0x0000, 0x8000), 0x0000},
        {"1 - 1 is +0", model::subtract(h(1), h(1)), 0x0000},
        {"-0 * 5 is -0", model::multiply(0x8000, h(5)), 0x8000},
        {"fused: -0 * 1 + -0 is -0", model::fused_multiply_add(0x8000, h(1), 0x8000), 0x8000},
        {"infinity + 1", model::add(0x7C00, h(1)), 0x7C00},
        {"f64 0.1", h(0.1), 0x2E66},
        {"f64 just below the overflow tie", h(65519.99), 0x7BFF},
        {"f64 2^-25 ties to zero", h(0x1p-25), 0x0000},
        {"f64 just above 2^-25", h(0x1p-25 * (1 + 0x1p-40)), 0x0001},
        {"f64 -0", h(-0.0), 0x8000},
    };
    for (auto const& c : cases) EXPECT_EQ(c.got, c.expected) << c.what << std::hex << ": got 0x" << c.got;

    for (half nan : {model::multiply(0x0000, 0x7C00), model::add(0x7C00, 0xFC00),
                     model::fused_multiply_add(0x7C00, h(1), 0xFC00), model::add(0x7E00, h(1)), h(std::nan(""))})
        EXPECT_TRUE(model::is_nan(nan)) << std::hex << nan;
}

TEST(HalfModel, AgreesWithRoundingBySearch) {
    // Sums and products of two halves are exact in double precision, so the
    // oracle rounds the exact value.
    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned> pattern(0, 0xFFFF);
    for (int i = 0; i < 200000; ++i) {
        half const a = half(pattern(random)), b = half(pattern(random));
        if (model::is_nan(a) || model::is_nan(b) || model::is_infinite(a) || model::is_infinite(b)) continue;
        double const x = model::to_double(a), y = model::to_double(b);
        if (x + y != 0) {
            ASSERT_EQ(model::add(a, b), nearest_by_search(x + y)) << std::hex << a << " + " << b;
        }
        if (x * y != 0) {
            ASSERT_EQ(model::multiply(a, b), nearest_by_search(x * y)) << std::hex << a << " * " << b;
        }
    }
    // Every finite pattern survives the trip through f64, and widens exactly.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        half const x = half(bits);
        if (model::is_nan(x)) continue;
        ASSERT_EQ(model::from_double(model::to_double(x)), x) << std::hex << bits;
        ASSERT_EQ(double(model::to_float(x)), model::to_double(x)) << std::hex << bits;
    }
}

TEST(HalfModel, ExponentAndMantissa) {
    struct {
        double x;
        int exponent;
        double mantissa;  // in [1, 2), with the sign of x
    } const cases[] = {
        {3, 1, 1.5},      {1, 0, 1}, {0.75, -1, 1.5}, {-6, 2, -1.5}, {65504, 15, 2 - 0x1p-10}, {3 * 0x1p-24, -23, 1.5},
        {0x1p-24, -24, 1}};
    for (auto const& c : cases) {
        EXPECT_EQ(model::to_double(model::get_exponent(h(c.x))), c.exponent) << c.x;
        EXPECT_EQ(model::to_double(model::get_mantissa(h(c.x), false)), c.mantissa) << c.x;
        EXPECT_EQ(model::to_double(model::get_mantissa(h(c.x), true)), c.mantissa / 2) << c.x;
    }
    EXPECT_EQ(model::get_exponent(0x0000), 0xFC00);  // zero: -infinity
    EXPECT_EQ(model::get_exponent(0xFC00), 0x7C00);  // infinity: +infinity
}

TEST(HalfModel, ReciprocalStaysWithinItsBound) {
    long double const bound = 0x1p-11L + 0x1p-14L;
    std::size_t approximated = 0;
    for (std::uint32_t bits = 0x0001; bits < 0x7C00; ++bits) {
        long double const x = model::to_double(half(bits)), exact = 1 / x;
        half const r = model::reciprocal_estimate(half(bits));
        ASSERT_EQ(model::reciprocal_estimate(half(bits | 0x8000)), r | 0x8000) << std::hex << bits;
        if (exact >= 65520) {
            ASSERT_TRUE(model::is_infinite(r)) << std::hex << bits;  // beyond the range
            continue;
        }
        long double const error = std::fabs(model::to_double(r) - exact);
        if (exact < 0x1p-14L)
            ASSERT_LT(error, 0x1p-24L) << std::hex << bits;  // subnormal results
        else
            ASSERT_LT(error, bound * exact) << std::hex << bits;
        approximated += r != model::from_double(double(exact));
    }
    EXPECT_GT(approximated, 1000u);  // not merely the correctly rounded reciprocal
    for (double power : {0.5, 1.0, 2.0, 0x1p-14, 0x1p15}) EXPECT_EQ(model::reciprocal_estimate(h(power)), h(1 / power));
    EXPECT_EQ(model::reciprocal_estimate(0x0000), 0x7C00);
    EXPECT_EQ(model::reciprocal_estimate(0x7C00), 0x0000);
}

TEST(HalfModel, ReciprocalSquareRootStaysWithinItsBound) {
    long double const bound = 1.5L * 0x1p-12L;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> exponent(-120, 120);
    for (int i = 0; i < 100000; ++i) {
        float const x = float(std::exp2(exponent(random)));
        long double const exact = 1 / std::sqrt((long double)x);
        ASSERT_LE(std::fabs(model::reciprocal_sqrt_estimate(x) - exact) / exact, bound) << x;
    }
    EXPECT_EQ(model::reciprocal_sqrt_estimate(0.0f), std::numeric_limits<float>::infinity());
}

TEST(HalfModel, ToIntegerRoundsToEven) {
    struct {
        double x;
        int expected;
    } const cases[] = {{62.5, 62},   {63.5, 64},      {-2.5, -2},     {2.49, 2}, {255, 255},
                       {-128, -128}, {40000, -32768}, {65536, -32768}};  // out of range: the integer indefinite
    for (auto const& c : cases) EXPECT_EQ(model::to_int16(h(c.x)), c.expected) << c.x;
}

// ---- against the single-precision instructions of this processor ----------
//
// AVX-512 FP16 applies the rules of its f32 counterparts to halves: the
// special cases of VGETMANTPS and VGETEXPPS, the NaN rules of the
// arithmetic, the conversion from f64 and the rounding modes of MXCSR. Each
// is checked here against the f32 instruction on this processor: a half maps
// to an f32 exactly (payloads shifted up by 13 bits), so where the rules
// agree, the model's result widened to f32 is the instruction's f32 result,
// bit for bit.

std::uint32_t bits_of(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Keeps a value out of the compiler's sight, so that it is computed at run
// time, in the rounding mode MXCSR holds then.
template <typename value>
value opaque(value v) {
    __asm__ volatile("" : "+x"(v));
    return v;
}

VEKNOR_TARGET_BEGIN(skylake)
__attribute__((noinline)) float native_mantissa(float x, bool half_to_one) {
    __m128 const v = _mm_set_ss(x);
    return _mm_cvtss_f32(half_to_one ? _mm_getmant_ss(v, v, _MM_MANT_NORM_p5_1, _MM_MANT_SIGN_src)
                                     : _mm_getmant_ss(v, v, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src));
}
__attribute__((noinline)) float native_exponent(float x) {
    __m128 const v = _mm_set_ss(x);
    return _mm_cvtss_f32(_mm_getexp_ss(v, v));
}
__attribute__((noinline)) float native_reciprocal(float x) {
    __m128 const v = _mm_set_ss(x);
    return _mm_cvtss_f32(_mm_rcp14_ss(v, v));
}
// a * b + c with the factors in the order of the operation (VFMADD231SS).
__attribute__((noinline)) float native_fma(float a, float b, float c) {
    __m128 x = _mm_set_ss(a), y = _mm_set_ss(b), z = _mm_set_ss(c);
    __asm__("vfmadd231ss %2, %1, %0" : "+x"(z) : "x"(x), "x"(y));
    return _mm_cvtss_f32(z);
}
VEKNOR_TARGET_END

// a op b with a as the first source operand: the compiler may otherwise
// commute an addition or a multiplication, and the order decides which of
// two NaNs is passed on.
float native_add(float a, float b) {
    __asm__("vaddss %2, %1, %0" : "=x"(a) : "x"(a), "x"(b));
    return a;
}
float native_subtract(float a, float b) {
    __asm__("vsubss %2, %1, %0" : "=x"(a) : "x"(a), "x"(b));
    return a;
}
float native_multiply(float a, float b) {
    __asm__("vmulss %2, %1, %0" : "=x"(a) : "x"(a), "x"(b));
    return a;
}

TEST(HalfModelOnThisProcessor, SpecialCasesOfNormalisationsAndEstimates) {
    VEKNOR_SKIP_UNLESS(cap_skylake) << " (the native side needs VGETMANTPS)";
    // Every pattern: zeros and infinities give 1.0 with their sign in both
    // intervals, NaNs come back quieted, finite values (subnormals included)
    // are normalised exactly.
    for (std::uint32_t pattern = 0; pattern <= 0xFFFF; ++pattern) {
        half const x = half(pattern);
        float const wide = model::to_float(x);
        for (bool half_to_one : {false, true})
            ASSERT_EQ(bits_of(model::to_float(model::get_mantissa(x, half_to_one))),
                      bits_of(native_mantissa(opaque(wide), half_to_one)))
                << std::hex << "mantissa of 0x" << pattern << (half_to_one ? " in [0.5, 1)" : " in [1, 2)");
        ASSERT_EQ(bits_of(model::to_float(model::get_exponent(x))), bits_of(native_exponent(opaque(wide))))
            << std::hex << "exponent of 0x" << pattern;
        bool const special = model::is_nan(x) || model::is_zero(x) || model::is_infinite(x);
        if (special) {
            ASSERT_EQ(bits_of(model::to_float(model::reciprocal_estimate(x))),
                      bits_of(native_reciprocal(opaque(wide))))
                << std::hex << "reciprocal of 0x" << pattern;
        }
    }
    // The single-precision reciprocal square root of the finishing steps.
    for (std::uint32_t pattern : {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0xBF800000u, 0x7FC00001u,
                                  0xFF800005u}) {
        float x;
        std::memcpy(&x, &pattern, sizeof x);
        EXPECT_EQ(bits_of(model::reciprocal_sqrt_estimate(x)), bits_of(_mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(opaque(x))))))
            << std::hex << "reciprocal square root of 0x" << pattern;
    }
}

TEST(HalfModelOnThisProcessor, NaNsAndInvalidOperations) {
    VEKNOR_SKIP_UNLESS(cap_skylake) << " (the native side needs VFMADD231SS)";
    // Operands whose sums and products are exact in both formats, so that
    // every result, NaN or not, must agree bit for bit: the first NaN operand
    // quieted, 0x7E00-type payloads kept, and the default NaN (0xFE00, in f32
    // 0xFFC00000) for infinity - infinity and 0 * infinity.
    half const operands[] = {0x0000, 0x8000, h(1),   h(-1),  h(2),   h(-0.5), 0x7C00,
                             0xFC00, 0x7E01, 0xFE22, 0x7C03, 0xFD04, 0x7FFF};
    for (half a : operands)
        for (half b : operands) {
            float const x = model::to_float(a), y = model::to_float(b);
            EXPECT_EQ(bits_of(model::to_float(model::add(a, b))), bits_of(native_add(x, y)))
                << std::hex << a << " + " << b;
            EXPECT_EQ(bits_of(model::to_float(model::subtract(a, b))), bits_of(native_subtract(x, y)))
                << std::hex << a << " - " << b;
            EXPECT_EQ(bits_of(model::to_float(model::multiply(a, b))), bits_of(native_multiply(x, y)))
                << std::hex << a << " * " << b;
            for (half c : operands) {
                // Which of several NaN operands a fused instruction passes on
                // follows its encoding; one NaN at most here.
                if (model::is_nan(a) + model::is_nan(b) + model::is_nan(c) > 1) continue;
                float const z = model::to_float(c);
                EXPECT_EQ(bits_of(model::to_float(model::fused_multiply_add(a, b, c))),
                          bits_of(native_fma(x, y, z)))
                    << std::hex << a << " * " << b << " + " << c;
            }
        }
}

TEST(HalfModelOnThisProcessor, ConversionFromDoubleKeepsTheSignOfNaNs) {
    // VCVTSD2SS keeps the sign and the top 23 payload bits, quieted; VCVTSD2SH
    // the top 10 of them.
    std::uint64_t const nans[] = {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull,
                                  0xFFF4000123456789ull, 0x7FFFFFFFFFFFFFFFull, 0xFFF0040000000000ull};
    for (std::uint64_t pattern : nans) {
        double x;
        std::memcpy(&x, &pattern, sizeof x);
        std::uint32_t const native = bits_of(float(opaque(x)));
        EXPECT_EQ(bits_of(model::to_float(model::from_double(x))), native & 0xFFFFE000u) << std::hex << pattern;
    }
}

// MXCSR.RC for the lifetime of the guard; restored after.
class rounding_mode_guard {
public:
    explicit rounding_mode_guard(model::rounding mode) : saved_(_mm_getcsr()) {
        _mm_setcsr((saved_ & ~0x6000u) | (unsigned(mode) << 13));
    }
    ~rounding_mode_guard() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

// A result in the units of its format, so that an f32 and a half result can
// be compared: "inf", "max" (the largest finite value), "0", multiples of
// the smallest subnormal ("3 tiny"), or 1 plus a multiple of the unit in
// the last place of 1 ("1+2ulp"), each with its sign.
template <typename value>
std::string in_units(value r, value ulp_of_one, value largest, value smallest) {
    std::ostringstream out;
    out << (std::signbit(r) ? "-" : "+");
    value const magnitude = std::fabs(r);
    if (std::isnan(r)) out << "nan";
    else if (std::isinf(r)) out << "inf";
    else if (magnitude == largest) out << "max";
    else if (magnitude == 0) out << "0";
    else if (magnitude < 1e-3f) out << double(magnitude / smallest) << " tiny";
    else out << "1" << std::showpos << double((magnitude - 1) / ulp_of_one) << "ulp";
    return out.str();
}

TEST(HalfModelOnThisProcessor, ArithmeticFollowsTheRoundingModeOfMxcsr) {
    VEKNOR_SKIP_UNLESS(cap_skylake) << " (the native side needs VFMADD231SS)";
    // Each case once in f32 on this processor and once in half precision on
    // the model, with operands in the units of each format: u, the unit in the
    // last place of 1; M, the largest finite value; t, the smallest subnormal.
    struct format {
        double u, largest, smallest;
    };
    format const f32{0x1p-23, double(std::numeric_limits<float>::max()), 0x1p-149};
    format const f16{0x1p-10, 65504, 0x1p-24};
    enum operation { add, subtract, multiply, fused, from_f64 };
    struct {
        char const* what;
        operation op;
        double (*a)(format), (*b)(format), (*c)(format);
    } const cases[] = {
        {"1 + u/4", add, [](format) { return 1.0; }, [](format f) { return f.u / 4; }, nullptr},
        {"1 + u/2, a tie", add, [](format) { return 1.0; }, [](format f) { return f.u / 2; }, nullptr},
        {"(1 + u) + u/2, a tie", add, [](format f) { return 1 + f.u; }, [](format f) { return f.u / 2; }, nullptr},
        {"-1 - u/4", add, [](format) { return -1.0; }, [](format f) { return -f.u / 4; }, nullptr},
        {"1 - u/4", subtract, [](format) { return 1.0; }, [](format f) { return f.u / 4; }, nullptr},
        {"M + M", add, [](format f) { return f.largest; }, [](format f) { return f.largest; }, nullptr},
        {"-M - M", subtract, [](format f) { return -f.largest; }, [](format f) { return f.largest; }, nullptr},
        {"1 - 1", subtract, [](format) { return 1.0; }, [](format) { return 1.0; }, nullptr},
        {"-0 + 0", add, [](format) { return -0.0; }, [](format) { return 0.0; }, nullptr},
        {"t * 0.5, a tie", multiply, [](format f) { return f.smallest; }, [](format) { return 0.5; }, nullptr},
        {"-t * 0.75", multiply, [](format f) { return -f.smallest; }, [](format) { return 0.75; }, nullptr},
        {"(1 + u)^2", fused, [](format f) { return 1 + f.u; }, [](format f) { return 1 + f.u; },
         [](format) { return 0.0; }},
        {"1 * 1 - 1", fused, [](format) { return 1.0; }, [](format) { return 1.0; }, [](format) { return -1.0; }},
        {"f64 1 + u/4", from_f64, [](format f) { return 1 + f.u / 4; }, nullptr, nullptr},
        {"f64 -(1 + 3u/4)", from_f64, [](format f) { return -(1 + 3 * f.u / 4); }, nullptr, nullptr},
        {"f64 -1e300", from_f64, [](format) { return -1e300; }, nullptr, nullptr},
        {"f64 1e-300", from_f64, [](format) { return 1e-300; }, nullptr, nullptr},
    };
    char const* const mode_names[] = {"to nearest even", "down", "up", "toward zero"};
    for (int m = 0; m < 4; ++m) {
        model::rounding const mode = model::rounding(m);
        for (auto const& c : cases) {
            float const x = float(c.a(f32)), y = c.b ? float(c.b(f32)) : 0, z = c.c ? float(c.c(f32)) : 0;
            half const hx = h(c.a(f16)), hy = c.b ? h(c.b(f16)) : 0, hz = c.c ? h(c.c(f16)) : 0;
            float native = 0;
            half modelled = 0;
            {
                rounding_mode_guard const guard(mode);
                switch (c.op) {
                case add: native = native_add(x, y), modelled = model::add(hx, hy); break;
                case subtract: native = native_subtract(x, y), modelled = model::subtract(hx, hy); break;
                case multiply: native = native_multiply(x, y), modelled = model::multiply(hx, hy); break;
                case fused:
                    native = native_fma(x, y, z);
                    modelled = model::fused_multiply_add(hx, hy, hz);
                    break;
                case from_f64:
                    native = float(opaque(c.a(f32))), modelled = model::from_double(c.a(f16));
                    break;
                }
            }
            EXPECT_EQ(in_units(double(model::to_float(modelled)), f16.u, f16.largest, f16.smallest),
                      in_units(double(native), f32.u, f32.largest, f32.smallest))
                << c.what << ", rounding " << mode_names[m];
        }
    }
}

TEST(VectorModel, MasksAndMaskedMemory) {
    for (std::size_t r = 0; r <= 64; ++r) {
        std::uint64_t lowest = 0;
        for (std::size_t k = 0; k < r; ++k) lowest |= std::uint64_t(1) << k;
        EXPECT_EQ(veknor::tail_mask64(r), lowest) << r;
        if (r <= 32) {
            EXPECT_EQ(veknor::tail_mask32(r), std::uint32_t(lowest)) << r;
        }
    }
    // Three elements just before an inaccessible page: the masked loads and
    // stores touch those three only.
    veknor::testing::guarded_region region(4096);
    auto* values = reinterpret_cast<half*>(region.ending_at_guard(3 * sizeof(half)));
    values[0] = h(1), values[1] = h(2), values[2] = h(3);
    veknor::f16x32 const v = veknor::load_f16x32(veknor::tail_mask32(3), values);
    EXPECT_EQ(v.lane[2], h(3));
    EXPECT_EQ(v.lane[3], 0);
    veknor::store_f16x32(values, veknor::tail_mask32(3), veknor::add_f16x32(v, v));
    EXPECT_EQ(values[2], h(6));
    std::uint8_t* bytes = region.ending_at_guard(5);
    veknor::bytes64 const b = veknor::load_bytes64(veknor::tail_mask64(5), bytes);
    veknor::store_bytes64(bytes, veknor::tail_mask64(5), b);
}

TEST(VectorModel, HalvingReductionOrder) {
    // 2048 + 1 rounds back to 2048, so the order of the additions shows: by
    // halving, lane 0 meets lane 16 first and lane 8 next.
    veknor::f16x32 v = veknor::zero_f16x32();
    v.lane[0] = h(2048), v.lane[16] = h(1), v.lane[8] = h(1), v.lane[24] = h(1);
    EXPECT_EQ(veknor::reduce_add_f16x32(v), h(2050));  // (2048 + 1) + (1 + 1); in lane order 2048
    v.lane[24] = 0;
    EXPECT_EQ(veknor::reduce_add_f16x32(v), h(2048));  // (2048 + 1) + 1
}

TEST(Vp2intersectModel, BothMasks) {
    veknor::u32x16 a, b;
    for (std::uint32_t k = 0; k < 16; ++k) a.lane[k] = 1 + k, b.lane[k] = 10 + 2 * k;  // 1..16 and 10, 12, ..., 40
    veknor::intersection_masks const masks = veknor::intersect_u32x16(a, b);
    EXPECT_EQ(masks.of_a, 0b1010'1010'0000'0000);  // 10, 12, 14, 16
    EXPECT_EQ(masks.of_b, 0b0000'0000'0000'1111);
    EXPECT_EQ(veknor::count_bits16(masks.of_a), 4u);
    EXPECT_EQ(veknor::bit_length16(veknor::at_most_u32x16(b, 15)), 3u);
    EXPECT_EQ(veknor::bit_length16(0), 0u);
}

}  // namespace
