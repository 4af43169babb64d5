// Properties that hold on every level a kernel has, each written once and
// checked on every link it applies to: the kernels this processor runs and
// the model builds of the modelled levels. What a tolerance cannot pin, the
// registry walk leaves to these: exact integer sums far past 2^31, exact
// special cases, reads that must not happen.

#include "harness.h"
#include "model/model_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace {

using veknor::registry_row;
using veknor::testing::guarded_region;
using veknor::testing::runnable_kernel;
using veknor::testing::runnable_kernels;
using veknor::testing::store_scalar;

// Operands of one datatype, by scalar value.
struct operand {
    std::vector<std::uint8_t> bytes;
    veknor_datatype_t datatype;
    operand(veknor_datatype_t type, std::size_t scalars) : bytes(scalars * scalar_bytes(type) + 1), datatype(type) {}
    static std::size_t scalar_bytes(veknor_datatype_t type) {
        return veknor::testing::element_size(type) / veknor::testing::scalars_per_element(type);
    }
    void set(std::size_t i, double value) { store_scalar(datatype, bytes.data(), i, value); }
    void const* data() const { return bytes.data(); }
};

operand filled(veknor_datatype_t datatype, std::size_t scalars, double value) {
    operand x(datatype, scalars);
    for (std::size_t i = 0; i < scalars; ++i) x.set(i, value);
    return x;
}

operand of(veknor_datatype_t datatype, std::initializer_list<double> values) {
    operand x(datatype, values.size());
    std::size_t i = 0;
    for (double v : values) x.set(i++, v);
    return x;
}

bool accelerated(runnable_kernel const& k) { return k.link->capability != cap_serial; }

// ---- element-wise operations ------------------------------------------------

// alpha = 0 or beta = 0 takes the scale branch for the whole call, and the
// accelerated kernels then never read the other vector (the serial kernels
// read both and add the product, NaN included): an unreadable pointer there
// gives the result of any readable one. The product keeps the sign of its
// zero, as no term is added to it.
TEST(Properties, TheScaleBranchReadsNothingOfTheOtherVector) {
    guarded_region region(4096);
    void const* unreadable = region.unreadable();
    std::size_t checked = 0;
    for (runnable_kernel const& k : runnable_kernels([](registry_row const& row) { return row.kind == metric_wsum; })) {
        if (!accelerated(k)) continue;
        SCOPED_TRACE(k.label());
        auto const wsum = reinterpret_cast<wsum_kernel>(k.kernel);
        veknor_datatype_t const datatype = k.row->datatype;
        bool const floating = !veknor::testing::is_integer(datatype);
        for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 70, 300}) {
            operand x(datatype, n), junk(datatype, n);
            for (std::size_t i = 0; i < n; ++i) x.set(i, floating ? 0.25 * double(i % 13) - 1.5 : double(i % 50) - 20);
            std::memset(junk.bytes.data(), 0xFF, junk.bytes.size());  // NaN in every float type
            std::size_t const bytes = n * operand::scalar_bytes(datatype);
            std::vector<std::uint8_t> read(bytes), unread(bytes);
            // With both weights 0 (-0 counts as 0), b is the vector left unread.
            for (double weight : {0.5, -2.0, 0.0, -0.0}) {
                wsum(x.data(), junk.data(), n, weight, 0, read.data());
                wsum(x.data(), unreadable, n, weight, 0, unread.data());
                EXPECT_EQ(read, unread) << "beta = 0, alpha = " << weight << ", n=" << n;
                if (weight == 0) continue;
                wsum(junk.data(), x.data(), n, -0.0, weight, read.data());
                wsum(unreadable, x.data(), n, -0.0, weight, unread.data());
                EXPECT_EQ(read, unread) << "alpha = 0, beta = " << weight << ", n=" << n;
            }
            if (floating) {  // 0 * -1.5 is -0
                wsum(x.data(), unreadable, n, 0, 0, unread.data());
                double const first = double(veknor::testing::load_scalar(datatype, unread.data(), 0));
                EXPECT_TRUE(first == 0 && std::signbit(first)) << "n=" << n << ": " << first;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// ---- integer sums -----------------------------------------------------------

struct byte_case {
    std::size_t n;
    int a, b;  // fill values; `random` draws each byte instead
};
constexpr int random = 1000;

// At these lengths 32-bit sums of the extreme values reach or pass 2^31 - 1
// (131071 i8 products of -128, 33025 u8 products of 255), and far beyond; the
// lengths leave remainders for every block and chunk size.
byte_case const i8_cases[] = {{131071, -128, -128},
                              {40000, 127, -128},
                              {300001, 100, -100},
                              {(1u << 20) + 33, -128, -128},
                              {(1u << 24) + 3, -128, -128},
                              {3 * 524288 + 23, -128, 127},
                              {3 * (1u << 18) + 77, random, random}};
byte_case const u8_cases[] = {{33025, 255, 255},
                              {40000, 255, 0},
                              {3 * (1u << 20) + 5, 255, 1},
                              {(1u << 23) + 5, 255, 255},
                              {(1u << 23) + 5, 255, 0},
                              {3 * 524288 + 23, 0, 255},
                              {3 * (1u << 18) + 77, random, random}};

// dot and l2sq give the exact integer sums; l2 and cos finish them, so they
// are right within their finishing error only if the sums were exact.
TEST(Properties, ByteSumsStayExactFarPastTheThirtyTwoBitLimit) {
    auto const bytes = [](registry_row const& row) {
        return (row.datatype == datatype_i8 || row.datatype == datatype_u8) &&
               (row.kind == metric_dot || row.kind == metric_l2sq || row.kind == metric_l2 || row.kind == metric_cos);
    };
    std::vector<runnable_kernel> const kernels = runnable_kernels(bytes);
    EXPECT_FALSE(kernels.empty());
    for (veknor_datatype_t datatype : {datatype_i8, datatype_u8}) {
        bool const is_signed = datatype == datatype_i8;
        for (byte_case const& c : is_signed ? i8_cases : u8_cases) {
            std::mt19937 generator(unsigned(c.n));
            std::vector<std::uint8_t> a(c.n), b(c.n);
            for (std::size_t i = 0; i < c.n; ++i) {
                a[i] = std::uint8_t(c.a == random ? generator() : unsigned(c.a));
                b[i] = std::uint8_t(c.b == random ? generator() : unsigned(c.b));
            }
            std::int64_t ab = 0, aa = 0, bb = 0, dd = 0;
            for (std::size_t i = 0; i < c.n; ++i) {
                std::int64_t const x = is_signed ? std::int8_t(a[i]) : a[i], y = is_signed ? std::int8_t(b[i]) : b[i];
                ab += x * y, aa += x * x, bb += y * y, dd += (x - y) * (x - y);
            }
            for (runnable_kernel const& k : kernels) {
                if (k.row->datatype != datatype || k.model) continue;
                double result = -1;
                reinterpret_cast<dense_kernel>(k.kernel)(a.data(), b.data(), c.n, &result);
                double const finish = k.link->numerics.finish_error + 1e-7;
                switch (k.row->kind) {
                    case metric_dot:
                        EXPECT_EQ(result, double(ab)) << k.label() << " n=" << c.n;
                        break;
                    case metric_l2sq:
                        EXPECT_EQ(result, double(dd)) << k.label() << " n=" << c.n;
                        break;
                    case metric_l2: {
                        double const root = std::sqrt(double(dd));
                        EXPECT_NEAR(result, root, finish * root) << k.label() << " n=" << c.n;
                        break;
                    }
                    default: {
                        double const cosine = ab == 0 ? (aa == 0 && bb == 0 ? 0 : 1)
                                                      : 1 - double(ab) / std::sqrt(double(aa) * double(bb));
                        EXPECT_NEAR(result, cosine, 2 * finish) << k.label() << " n=" << c.n;
                    }
                }
            }
        }
    }
}

// ---- cosine distances -------------------------------------------------------

TEST(Properties, CosineSpecialCases) {
    std::size_t checked = 0;
    for (runnable_kernel const& k : runnable_kernels([](registry_row const& row) { return row.kind == metric_cos; })) {
        SCOPED_TRACE(k.label());
        veknor_datatype_t const datatype = k.row->datatype;
        auto const cos = reinterpret_cast<dense_kernel>(k.kernel);
        // Identical vectors give 1 - ab / (|a| |b|) with ab = |a| |b| exactly:
        // only the finishing step's error remains, and it never goes negative.
        double const finish = 2 * k.link->numerics.finish_error + 1e-6;
        struct {
            operand a, b;
            double low, high;
            char const* what;
        } const cases[] = {
            {of(datatype, {0, 0}), of(datatype, {0, 0}), 0, 0, "two zero vectors"},
            {of(datatype, {0, 0, 0}), of(datatype, {1, 2, 3}), 1, 1, "one zero vector"},
            {of(datatype, {1, 0}), of(datatype, {0, 1}), 1, 1, "orthogonal"},
            {of(datatype, {3, 5}), of(datatype, {3, 5}), 0, finish, "identical"},
            {of(datatype, {1, 2, 3}), of(datatype, {1, 2, 3}), 0, finish, "identical"},
        };
        for (auto const& c : cases) {
            double result = -1;
            cos(c.a.data(), c.b.data(), c.a.bytes.size() / operand::scalar_bytes(datatype), &result);
            EXPECT_GE(result, c.low) << c.what;
            EXPECT_LE(result, c.high) << c.what;
        }
        if (datatype != datatype_u8) {  // opposite vectors: 2, not clamped above
            double result = -1;
            operand const x = of(datatype, {1, -2, 3}), y = of(datatype, {-1, 2, -3});
            cos(x.data(), y.data(), 3, &result);
            EXPECT_NEAR(result, 2.0, finish) << "opposite";
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// ---- complex inner products -------------------------------------------------

// Small integers keep every product and partial sum exact in every
// accumulator: n times (1 + 2i)(3 + 4i) = n(-5 + 10i), and with the first
// factor conjugated n(11 - 2i). The lengths leave remainders for every block.
TEST(Properties, ComplexProductsOfSmallIntegersAreExact) {
    auto const complex_dots = [](registry_row const& row) {
        return (row.kind == metric_dot || row.kind == metric_vdot) && veknor::testing::is_complex(row.datatype);
    };
    std::size_t checked = 0;
    for (runnable_kernel const& k : runnable_kernels(complex_dots)) {
        for (std::size_t n : {1, 3, 4, 5, 8, 9, 15, 16, 17, 33}) {
            operand a(k.row->datatype, 2 * n), b(k.row->datatype, 2 * n);
            for (std::size_t i = 0; i < n; ++i)
                a.set(2 * i, 1), a.set(2 * i + 1, 2), b.set(2 * i, 3), b.set(2 * i + 1, 4);
            double result[2] = {0, 0};
            reinterpret_cast<complex_kernel>(k.kernel)(a.data(), b.data(), n, result);
            bool const conjugate = k.row->kind == metric_vdot;
            EXPECT_EQ(result[0], double(n) * (conjugate ? 11 : -5)) << k.label() << " n=" << n;
            EXPECT_EQ(result[1], double(n) * (conjugate ? -2 : 10)) << k.label() << " n=" << n;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// ---- Mahalanobis distances --------------------------------------------------

// The accelerated kernels take the square root of the form by the hardware,
// which gives NaN for a negative form (the serial estimate does not).
TEST(Properties, AnIndefiniteMahalanobisFormGivesNaN) {
    std::size_t checked = 0;
    for (runnable_kernel const& k :
         runnable_kernels([](registry_row const& row) { return row.kind == metric_mahalanobis; })) {
        if (!accelerated(k)) continue;
        for (std::size_t n : {1, 2, 3, 8, 11, 16, 17, 33}) {
            operand const a = filled(k.row->datatype, n, 0), b = filled(k.row->datatype, n, 1);
            operand c = filled(k.row->datatype, n * n, 0);
            for (std::size_t i = 0; i < n; ++i) c.set(i * n + i, -1);  // C = -I: the form is -n
            double result = 0;
            reinterpret_cast<curved_kernel>(k.kernel)(a.data(), b.data(), c.data(), n, &result);
            EXPECT_TRUE(std::isnan(result)) << k.label() << " n=" << n << ": " << result;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// ---- divergences ------------------------------------------------------------

// Where a tolerance cannot tell: empty and identical inputs must give a
// distance, never NaN.
TEST(Properties, JensenShannonOfEmptyAndIdenticalInputsIsADistance) {
    std::size_t checked = 0;
    for (runnable_kernel const& k : runnable_kernels([](registry_row const& row) { return row.kind == metric_js; })) {
        auto const js = reinterpret_cast<dense_kernel>(k.kernel);
        double result = -1;
        js(nullptr, nullptr, 0, &result);
        EXPECT_EQ(result, 0.0) << k.label() << " of empty inputs";
        for (std::size_t n : {1, 2, 7, 8, 9, 16, 17, 31, 33, 64, 100, 1000}) {
            operand const p = filled(k.row->datatype, n, double(1.0f / float(n)));
            js(p.data(), p.data(), n, &result);
            EXPECT_TRUE(result >= 0 && result < 0.02) << k.label() << " of identical inputs, n=" << n << ": " << result;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// ---- packed bits ------------------------------------------------------------

// Every byte counts, at lengths around each block and step: random bits, and
// all ones against one bit per byte.
TEST(Properties, BitCountsAreExactAroundEveryBlock) {
    guarded_region region_a(4096), region_b(4096);
    std::size_t checked = 0;
    for (runnable_kernel const& k :
         runnable_kernels([](registry_row const& row) { return row.datatype == datatype_b8; })) {
        std::mt19937 random_bits(7);
        for (std::size_t n : {0,  1,   7,   8,   9,   15,  16,  17,  31,  32,  33,  63,  64,
                              65, 127, 128, 129, 191, 192, 193, 255, 256, 257, 320, 321, 1000}) {
            for (bool dense : {false, true}) {
                std::uint8_t* x = region_a.ending_at_guard(n);
                std::uint8_t* y = region_b.ending_at_guard(n);
                std::uint64_t differing = 0, both = 0, either = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    x[i] = dense ? 0xFF : std::uint8_t(random_bits());
                    y[i] = dense ? std::uint8_t(1 << (i % 8)) : std::uint8_t(random_bits());
                    differing += __builtin_popcount(x[i] ^ y[i]), both += __builtin_popcount(x[i] & y[i]);
                    either += __builtin_popcount(x[i] | y[i]);
                }
                double result = -1;
                reinterpret_cast<dense_kernel>(k.kernel)(n ? x : nullptr, n ? y : nullptr, n, &result);
                double const expected = k.row->kind == metric_hamming ? double(differing)
                                        : either                      ? 1 - double(both) / double(either)
                                                                      : 1.0;
                EXPECT_EQ(result, expected) << k.label() << " n=" << n << (dense ? " dense" : " random");
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// ---- sorted-set intersections -----------------------------------------------

struct set_case {
    char const* name;
    std::size_t a_length, a_start, a_step;
    std::size_t b_length, b_start, b_step;
};

// Around the switch from the scalar count to blocks (below `fallback`
// members on both sides) and around the block of `block` members: where the
// loop starts, skips whole blocks, ends, and hands the rest over.
std::vector<set_case> set_cases(std::size_t fallback, std::size_t block) {
    std::size_t const t = fallback, s = block;
    return {
        {"both below the fallback", t - 1, 0, 2, t - 1, 0, 3},
        {"one side just over one block", t, 0, 2, s + 1, 0, 3},
        {"one side exactly one block", t, 0, 2, s, 0, 3},
        {"the other side exactly one block", s, 0, 3, t, 0, 2},
        {"the other side just over one block", s + 1, 0, 3, t, 0, 2},
        {"both at the fallback", t, 0, 2, t, 0, 3},
        {"both just over the fallback", t + 1, 0, 2, t + 1, 0, 3},
        {"both a block past the fallback", t + s, 0, 2, t + s, 0, 3},
        {"the fallback against more", t, 0, 2, 100, 0, 3},
        {"identical", 5 * s + 3, 7, 1, 5 * s + 3, 7, 1},
        {"a wholly below b", 10 * s, 0, 1, 10 * s, 10 * s, 1},
        {"b wholly below a", 10 * s + 5, 20 * s, 1, 7 * s, 0, 2},
        {"a skips into b", 12 * s, 0, 1, 4 * s, 9 * s, 2},
        {"last of a is first of b", 6 * s, 0, 1, 6 * s, 6 * s - 1, 1},
        {"last of b is first of a", 6 * s + 1, 6 * s - 1, 1, 6 * s, 0, 1},
        {"sparse against dense", 4 * s + 1, 0, 37, 40 * s, 0, 3},
        {"many against few", 300, 0, 2, 128, 0, 3},
        {"few against many", 128, 0, 2, 300, 0, 3},
    };
}

template <typename member>
std::vector<member> progression(std::size_t size, std::uint64_t first, std::uint64_t step) {
    std::vector<member> set(size);
    for (std::size_t i = 0; i < size; ++i) set[i] = member(first + i * step);
    return set;
}

TEST(Properties, IntersectionsCountEveryCommonMemberOnce) {
    auto const sets = [](registry_row const& row) {
        return row.kind == metric_intersect || row.kind == metric_y || row.kind == metric_z;
    };
    guarded_region region_a(1 << 16), region_b(1 << 16), region_p(4096);
    std::size_t checked = 0;
    for (runnable_kernel const& k : runnable_kernels(sets)) {
        auto const count = [&](auto const& a, auto const& b) {
            using member = typename std::decay_t<decltype(a)>::value_type;
            member* x = reinterpret_cast<member*>(region_a.ending_at_guard(a.size() * sizeof(member)));
            member* y = reinterpret_cast<member*>(region_b.ending_at_guard(b.size() * sizeof(member)));
            std::copy(a.begin(), a.end(), x), std::copy(b.begin(), b.end(), y);
            double result = -1;
            if (k.row->kind == metric_intersect)
                reinterpret_cast<sparse_kernel>(k.kernel)(x, y, a.size(), b.size(), &result);
            else  // p3 and p4 are never read
                reinterpret_cast<paired_sparse_kernel>(k.kernel)(x, y, region_p.unreadable(), nullptr, a.size(),
                                                                 b.size(), &result);
            return result;
        };
        auto const check = [&](auto const& a, auto const& b, char const* what) {
            std::decay_t<decltype(a)> common;
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
            EXPECT_EQ(count(a, b), double(common.size()))
                << k.label() << ": " << what << " (" << a.size() << " and " << b.size() << " members)";
        };
        auto const check_type = [&](auto member_example) {
            using member = decltype(member_example);
            for (std::size_t fallback : {32, 64})
                for (std::size_t block : {16, 32})
                    for (set_case const& c : set_cases(fallback, block))
                        check(progression<member>(c.a_length, c.a_start, c.a_step),
                              progression<member>(c.b_length, c.b_start, c.b_step), c.name);
            for (std::size_t n : {64, 65, 200}) {
                check(progression<member>(n, 0, 1), progression<member>(n, 1000, 1), "a below b");
                check(progression<member>(n, 1000, 1), progression<member>(n, 0, 1), "b below a");
                check(progression<member>(n, 0, 1), progression<member>(n, n - 1, 1), "one member at the seam");
                check(progression<member>(n, n - 1, 1), progression<member>(n, 0, 1), "one member at the seam");
            }
            std::vector<member> const some = progression<member>(100, 5, 7);
            check(some, some, "identical");
            check(std::vector<member>{}, some, "empty");
            check(some, std::vector<member>{}, "empty");
            // Members at the top of the range compare as unsigned.
            std::uint64_t const top = sizeof(member) == 2 ? 0xFE00 : 0xFFFFFF00u;
            check(progression<member>(80, top, 2), progression<member>(80, top, 4), "top of the range");
        };
        if (k.row->datatype == datatype_u16)
            check_type(std::uint16_t());
        else
            check_type(std::uint32_t());
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
