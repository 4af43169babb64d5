// Portable element-wise operations and the byte narrowings: rounding steps,
// saturation, NaN weights, and results that overlap an input at an offset.

#include "kernels/kernels.h"
#include "kernels/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

float const nan_f32 = std::numeric_limits<float>::quiet_NaN();
double const nan_f64 = std::numeric_limits<double>::quiet_NaN();

TEST(ByteNarrowing, F32ToI8) {
    struct {
        float s;
        int expected;
    } const cases[] = {
        {0, 0},           {-0.0f, 0},         {2.5f, 3},         {-2.5f, -3},     {0.5f, 1},       {-0.5f, -1},
        {0.49999997f, 1}, {-0.49999997f, -1},  // the +-0.5 is added in f32 and rounds up
        {0.4f, 0},        {-0.4f, 0},         {1.49f, 1},        {126.5f, 127},   {127, 127},      {127.4f, 127},
        {127.6f, 127},    {-127.6f, -128},    {-128, -128},      {-128.4f, -128}, {-128.5f, -128}, {1e10f, 127},
        {-1e10f, -128},   {INFINITY, 127},    {-INFINITY, -128}, {nan_f32, 127},
    };
    // The conversion to int makes a failure print a number instead of a character.
    for (auto const& c : cases) EXPECT_EQ(int(veknor::f32_to_i8(c.s)), c.expected) << c.s;
}

// 254.49998f gives 254 although 0.49999997f gives 1: near 254 the sum with 0.5 is exact in f32 and
// stays below 255, while near 1 it falls halfway between two floats and rounds up to 1. Negative
// input clamps to 0 and NaN ends at 255.
TEST(ByteNarrowing, F32ToU8) {
    struct {
        float s;
        int expected;
    } const cases[] = {
        {0, 0},        {-0.0f, 0},        {0.5f, 1},       {0.49999997f, 1}, {0.4f, 0},      {1.5f, 2},
        {254.5f, 255}, {254.49998f, 254}, {255, 255},      {255.4f, 255},    {255.6f, 255},  {-0.3f, 0},
        {-200, 0},     {1e10f, 255},      {INFINITY, 255}, {-INFINITY, 0},   {nan_f32, 255},
    };
    for (auto const& c : cases) EXPECT_EQ(int(veknor::f32_to_u8(c.s)), c.expected) << c.s;
}

TEST(ElementwiseSerial, ByteSaturationAndRounding) {
    // These four helpers run a kernel on a single element and widen the result to int, so each
    // expectation below reads as one scalar calculation.
    auto wsum_i8 = [](int a, int b, double alpha, double beta) {
        std::int8_t const x = std::int8_t(a), y = std::int8_t(b);
        std::int8_t r = 0;
        veknor_wsum_i8_serial(&x, &y, 1, alpha, beta, &r);
        return int(r);
    };
    auto wsum_u8 = [](int a, int b, double alpha, double beta) {
        std::uint8_t const x = std::uint8_t(a), y = std::uint8_t(b);
        std::uint8_t r = 0;
        veknor_wsum_u8_serial(&x, &y, 1, alpha, beta, &r);
        return int(r);
    };
    auto fma_i8 = [](int a, int b, int c, double alpha, double beta) {
        std::int8_t const x = std::int8_t(a), y = std::int8_t(b), z = std::int8_t(c);
        std::int8_t r = 0;
        veknor_fma_i8_serial(&x, &y, &z, 1, alpha, beta, &r);
        return int(r);
    };
    auto fma_u8 = [](int a, int b, int c, double alpha, double beta) {
        std::uint8_t const x = std::uint8_t(a), y = std::uint8_t(b), z = std::uint8_t(c);
        std::uint8_t r = 0;
        veknor_fma_u8_serial(&x, &y, &z, 1, alpha, beta, &r);
        return int(r);
    };
    // 100 + 100 = 200 does not fit in a signed byte and saturates instead of wrapping to -56.
    EXPECT_EQ(wsum_i8(100, 100, 1, 1), 127);
    EXPECT_EQ(wsum_i8(-100, -100, 1, 1), -128);
    EXPECT_EQ(wsum_i8(5, 0, 0.5, 0), 3);  // ties away from zero
    EXPECT_EQ(wsum_i8(-5, 0, 0.5, 0), -3);
    EXPECT_EQ(wsum_i8(1, 0, 0.5, 0), 1);
    // 10 - 20 = -10 clamps to 0, the bottom of the unsigned range.
    EXPECT_EQ(wsum_u8(10, 20, 1, -1), 0);
    EXPECT_EQ(wsum_u8(200, 100, 1, 1), 255);
    EXPECT_EQ(wsum_u8(200, 0, 0.5, 0), 100);  // 200 is not -56
    // The product 65025 needs more than 8 bits before the weight brings it back to 255.
    EXPECT_EQ(fma_u8(255, 255, 0, 1.0 / 255, 0), 255);
    // 16384 / 128 = 128, one above the signed maximum, so the result saturates.
    EXPECT_EQ(fma_i8(-128, -128, 0, 1.0 / 128, 0), 127);  // 16384 is exact before the scaling
    // -16256 + 1.5 = -16254.5, far below the range.
    EXPECT_EQ(fma_i8(-128, 127, 3, 1, 0.5), -128);
    for (double beta : {0.0, 1.0}) {  // a NaN weight narrows to the top of the range
        EXPECT_EQ(wsum_i8(1, 2, nan_f64, beta), 127);
        EXPECT_EQ(wsum_u8(1, 2, nan_f64, beta), 255);
        EXPECT_EQ(fma_i8(1, 2, 3, nan_f64, beta), 127);
        EXPECT_EQ(fma_u8(1, 2, 3, nan_f64, beta), 255);
    }
}

TEST(ElementwiseSerial, RoundingSteps) {
    // The f32 product is rounded before the scaling: 3 + 3 * 2^-11, not
    // 3.0014650821685791 from the unrounded product.
    float const x = 1 + 0x1p-12f;
    // x * x is 1 + 2^-11 + 2^-24. The last term is half an f32 step at 1, and the tie goes to the
    // even neighbour, so the product becomes 1 + 2^-11 before it is multiplied by 3.
    float product = 0;
    veknor_fma_f32_serial(&x, &x, &x, 1, 3, 0, &product);
    EXPECT_EQ(product, 3.00146484375f);

    // The weights are applied in f64: 1e-40 as an f32 would be subnormal.
    float const large = 1e10f, zero = 0;
    // The product is about 1e-30, a normal f32. A weight first narrowed to f32 would keep only
    // about 17 significant bits, and the error would show in the result.
    float scaled = 0;
    veknor_wsum_f32_serial(&large, &zero, 1, 1e-40, 0, &scaled);
    EXPECT_EQ(scaled, float(1e-40 * 1e10));

    // f64 forms a * b before alpha: the product overflows.
    double const big = 1e308, ten = 10, none = 0;
    // 1e308 * 10 exceeds the largest double, about 1.8e308, and scaling infinity by 1e-10 leaves
    // it infinite. Applying alpha first would give a finite 1e299.
    double overflowed = 0;
    veknor_fma_f64_serial(&big, &ten, &none, 1, 1e-10, 0, &overflowed);
    EXPECT_EQ(overflowed, INFINITY);

    // f16 reads 0x7C00 as 65536: half of it is 2^15.
    veknor_f16_t const infinity_pattern = 0x7C00, zero_f16 = 0;
    veknor_f16_t half = 0;
    veknor_wsum_f16_serial(&infinity_pattern, &zero_f16, 1, 0.5, 0, &half);
    // 0x7800 has exponent field 30 and no fraction bits, which is 2^(30 - 15) = 32768.
    EXPECT_EQ(half, 0x7800);

    // bf16 narrows with ties away from zero.
    veknor_bf16_t const one = 0x3F80, tiny = f32_to_bf16(0x1p-8f);
    // bf16 has 7 fraction bits, so 1 + 2^-8 lies halfway between 0x3F80 and 0x3F81. Rounding ties
    // to even would return 0x3F80.
    veknor_bf16_t sum = 0;
    veknor_wsum_bf16_serial(&one, &tiny, 1, 1, 1, &sum);
    EXPECT_EQ(sum, 0x3F81);
}

TEST(ElementwiseSerial, DocumentedOverlapExample) {
    double x[5] = {1, 2, 3, 4, 5}, zeros[4] = {};
    // The result starts one element after the input, so each write becomes the next read: 2 * 1 =
    // 2, 2 * 2 = 4, then 8 and 16. Reading the four inputs before writing would give 2, 4, 6, 8
    // instead.
    veknor_wsum_f64_serial(x, zeros, 4, 2, 0, x + 1);
    double const expected[5] = {1, 2, 4, 8, 16};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], expected[i]) << i;
}

// Every kernel, with the result placed at every offset from -19 to 19
// elements of each input in turn: the outcome equals calling the kernel one
// element at a time in increasing order.
template <typename element>
struct elementwise_kernel {
    char const* name;
    // Number of operands the kernel reads, 3 for fma and 2 for wsum. It limits which operand the
    // test overlaps with the result.
    int inputs;
    // The input array holds three pointers in either case; the wsum wrapper ignores the third. The
    // wrappers capture nothing, which lets them convert to this plain function pointer.
    void (*run)(element const* const* input, veknor_size_t n, element* result);
};

#define FMA_KERNEL(type)                                                                                 \
    elementwise_kernel<veknor_##type##_t> {                                                              \
        "fma_" #type, 3, [](veknor_##type##_t const* const* in, veknor_size_t n, veknor_##type##_t* r) { \
            veknor_fma_##type##_serial(in[0], in[1], in[2], n, 0.75, -1.25, r);                          \
        }                                                                                                \
    }
#define WSUM_KERNEL(type)                                                                                 \
    elementwise_kernel<veknor_##type##_t> {                                                               \
        "wsum_" #type, 2, [](veknor_##type##_t const* const* in, veknor_size_t n, veknor_##type##_t* r) { \
            veknor_wsum_##type##_serial(in[0], in[1], n, 0.75, -1.25, r);                                 \
        }                                                                                                 \
    }

template <typename element, typename make_element>
void expect_element_order(elementwise_kernel<element> const& kernel, make_element make) {
    std::mt19937 random(9);
    // The margin must exceed the largest offset. The result then starts between 1 and 39 and ends
    // by element 76 of the 77 in the buffer, so no offset leaves it.
    veknor_size_t const n = 37, margin = 20;
    for (int slot = 0; slot < kernel.inputs; ++slot)
        for (int offset = -19; offset <= 19; ++offset) {
            // Only the operand chosen by slot lives in the shared buffer. The others are separate
            // vectors that the result never touches.
            std::vector<element> whole(n + 2 * margin), others[3];
            for (auto& x : whole) x = make(random);
            for (auto& other : others)
                for (veknor_size_t i = 0; i < n; ++i) other.push_back(make(random));
            // The copy must be taken before the first call, since the kernel overwrites its own
            // input and both runs need the same starting contents.
            std::vector<element> one_by_one = whole;
            // Input and result pointers all move by start, so a call with start i and count 1
            // handles the same addresses as element i of the full call.
            auto const call = [&](std::vector<element>& buffer, veknor_size_t start, veknor_size_t count) {
                element const* input[3];
                for (int s = 0; s < 3; ++s) input[s] = (s == slot ? buffer.data() + margin : others[s].data()) + start;
                kernel.run(input, count, buffer.data() + margin + offset + start);
            };
            call(whole, 0, n);
            // Calls of one element cannot read ahead, so they define the expected order. At offset
            // 1, for example, the result of element 0 is the input of element 1.
            for (veknor_size_t i = 0; i < n; ++i) call(one_by_one, i, 1);
            // Comparing bytes over the whole buffer also covers both margins, so a stray write
            // outside the result shows up, and NaN or signed zero cannot blur the comparison.
            ASSERT_EQ(std::memcmp(whole.data(), one_by_one.data(), whole.size() * sizeof(element)), 0)
                << kernel.name << " input " << slot << " offset " << offset;
        }
}

TEST(ElementwiseSerial, OverlapAtAnOffsetKeepsElementOrder) {
    std::uniform_real_distribution<double> uniform(-3, 3);
    // Drawn as int because the standard does not allow byte-sized types for this distribution.
    // Subtracting 128 for i8 maps 0 to 255 onto -128 to 127.
    std::uniform_int_distribution<int> byte(0, 255);
    auto const f64 = [&](std::mt19937& r) { return uniform(r); };
    auto const f32 = [&](std::mt19937& r) { return float(uniform(r)); };
    auto const f16 = [&](std::mt19937& r) { return f32_to_f16(float(uniform(r))); };
    auto const bf16 = [&](std::mt19937& r) { return f32_to_bf16(float(uniform(r))); };
    auto const i8 = [&](std::mt19937& r) { return std::int8_t(byte(r) - 128); };
    auto const u8 = [&](std::mt19937& r) { return std::uint8_t(byte(r)); };
    expect_element_order(FMA_KERNEL(f64), f64);
    expect_element_order(WSUM_KERNEL(f64), f64);
    expect_element_order(FMA_KERNEL(f32), f32);
    expect_element_order(WSUM_KERNEL(f32), f32);
    expect_element_order(FMA_KERNEL(f16), f16);
    expect_element_order(WSUM_KERNEL(f16), f16);
    expect_element_order(FMA_KERNEL(bf16), bf16);
    expect_element_order(WSUM_KERNEL(bf16), bf16);
    expect_element_order(FMA_KERNEL(i8), i8);
    expect_element_order(WSUM_KERNEL(i8), i8);
    expect_element_order(FMA_KERNEL(u8), u8);
    expect_element_order(WSUM_KERNEL(u8), u8);
}

}  // namespace
