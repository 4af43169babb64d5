// Plain loops, the way a user writes them without veknor: one accumulator,
// the obvious formula, libm for logarithms and square roots. This file is
// compiled for the build machine (-O3 -march=native) into the benchmark and
// the demo only, never into the library; a second copy is compiled with
// -ffast-math as well (VEKNOR_LOOPS_FAST_MATH), which lets the compiler
// reorder the sums into vector lanes and call vectorised logarithms.

#include "baselines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <iterator>
#include <type_traits>

#if defined(VEKNOR_LOOPS_FAST_MATH)
#define VEKNOR_LOOPS_TABLE fast_math_loops
#define VEKNOR_LOOPS_NAME(plain) plain "-fast-math"
#else
#define VEKNOR_LOOPS_TABLE plain_loops
#define VEKNOR_LOOPS_NAME(plain) plain
#endif

namespace veknor::bench {
namespace {

using std::size_t;

// How one stored element becomes a number, and the type its sums are kept in.
struct f64_values {
    using sum = double;
    static double at(void const* p, size_t i) { return static_cast<double const*>(p)[i]; }
};
struct f32_values {
    using sum = float;
    static float at(void const* p, size_t i) { return static_cast<float const*>(p)[i]; }
};
// Half precision by software conversion, as portable code must do it...
struct f16_software_values {
    using sum = float;
    static float at(void const* p, size_t i) { return f16_to_f32(static_cast<std::uint16_t const*>(p)[i]); }
};
// ...and through the compiler's _Float16, which uses the F16C conversion
// (GCC before 12 has no _Float16 in C++ on x86, clang before 15 only with
// AVX-512 FP16: there the conversion is called by name).
#if !defined(__FLT16_MANT_DIG__)
struct f16_hardware_values {
    using sum = float;
    static float at(void const* p, size_t i) { return _cvtsh_ss(static_cast<std::uint16_t const*>(p)[i]); }
};
#else
typedef _Float16 hardware_half __attribute__((may_alias));
struct f16_hardware_values {
    using sum = float;
    static float at(void const* p, size_t i) { return float(static_cast<hardware_half const*>(p)[i]); }
};
#endif
struct bf16_values {
    using sum = float;
    static float at(void const* p, size_t i) { return bf16_to_f32(static_cast<std::uint16_t const*>(p)[i]); }
};
// Byte products fit 32 bits; the sums wrap (defined behaviour) like a
// 32-bit accumulator does.
struct i8_values {
    using sum = std::uint32_t;
    static std::int32_t at(void const* p, size_t i) { return static_cast<std::int8_t const*>(p)[i]; }
};
struct u8_values {
    using sum = std::uint32_t;
    static std::int32_t at(void const* p, size_t i) { return static_cast<std::uint8_t const*>(p)[i]; }
};

template <typename sum>
double finish(sum s) {
    if constexpr (std::is_integral_v<sum>) return double(std::int32_t(s));
    else return double(s);
}

template <typename V>
void dot(void const* a, void const* b, veknor_size_t n, double* result) {
    typename V::sum s = 0;
    for (size_t i = 0; i < n; ++i) s += typename V::sum(V::at(a, i) * V::at(b, i));
    *result = finish(s);
}

template <typename V>
void l2sq(void const* a, void const* b, veknor_size_t n, double* result) {
    typename V::sum s = 0;
    for (size_t i = 0; i < n; ++i) {
        auto const d = V::at(a, i) - V::at(b, i);
        s += typename V::sum(d * d);
    }
    *result = finish(s);
}

template <typename V>
void l2(void const* a, void const* b, veknor_size_t n, double* result) {
    l2sq<V>(a, b, n, result);
    *result = std::sqrt(*result);
}

template <typename V>
void cos(void const* a, void const* b, veknor_size_t n, double* result) {
    typename V::sum ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        auto const x = V::at(a, i), y = V::at(b, i);
        ab += typename V::sum(x * y), aa += typename V::sum(x * x), bb += typename V::sum(y * y);
    }
    double const norms = finish(aa) * finish(bb);
    *result = norms == 0 ? (finish(ab) == 0 ? 0.0 : 1.0) : 1 - finish(ab) / std::sqrt(norms);
}

// Divergences with the usual small epsilon that keeps the ratios finite.
template <typename T>
T log_of(T x) {
    if constexpr (sizeof(T) == 4) return logf(x);
    else return log(x);
}

template <typename T>
void kl(void const* a, void const* b, veknor_size_t n, double* result) {
    T const epsilon = T(1e-7);
    T s = 0;
    for (size_t i = 0; i < n; ++i) {
        T const p = static_cast<T const*>(a)[i], q = static_cast<T const*>(b)[i];
        s += p * log_of((p + epsilon) / (q + epsilon));
    }
    *result = double(s);
}

template <typename T>
void js(void const* a, void const* b, veknor_size_t n, double* result) {
    T const epsilon = T(1e-7);
    T s = 0;
    for (size_t i = 0; i < n; ++i) {
        T const p = static_cast<T const*>(a)[i], q = static_cast<T const*>(b)[i];
        T const m = (p + q) / 2 + epsilon;
        s += p * log_of((p + epsilon) / m) + q * log_of((q + epsilon) / m);
    }
    *result = std::sqrt(double(s) / 2);
}

#if !defined(VEKNOR_LOOPS_FAST_MATH)
// hnswlib's squared distance over bytes (its L2SqrI4x, and L2SqrI where n is
// not a multiple of four): an int sum, four elements per step. hnswlib has it
// for unsigned bytes; the signed form is the same loop.
template <typename byte>
int hnswlib_squared_distance(void const* a, void const* b, size_t n) {
    auto const* x = static_cast<byte const*>(a);
    auto const* y = static_cast<byte const*>(b);
    int res = 0;
    if (n % 4 == 0) {
        for (size_t i = 0; i < n / 4; ++i, x += 4, y += 4) {
            res += (x[0] - y[0]) * (x[0] - y[0]);
            res += (x[1] - y[1]) * (x[1] - y[1]);
            res += (x[2] - y[2]) * (x[2] - y[2]);
            res += (x[3] - y[3]) * (x[3] - y[3]);
        }
    } else {
        for (size_t i = 0; i < n; ++i) res += (x[i] - y[i]) * (x[i] - y[i]);
    }
    return res;
}

template <typename byte>
void hnswlib_l2sq(void const* a, void const* b, veknor_size_t n, double* result) {
    *result = double(hnswlib_squared_distance<byte>(a, b, n));
}

template <typename byte>
void hnswlib_l2(void const* a, void const* b, veknor_size_t n, double* result) {
    *result = std::sqrt(double(hnswlib_squared_distance<byte>(a, b, n)));
}
#endif

// Packed bits, eight bytes at a time through the population count.
template <typename combine>
std::uint64_t count_bits(void const* a, void const* b, size_t n, combine op) {
    auto const* x = static_cast<std::uint8_t const*>(a);
    auto const* y = static_cast<std::uint8_t const*>(b);
    std::uint64_t count = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t u, v;
        std::memcpy(&u, x + i, 8), std::memcpy(&v, y + i, 8);
        count += std::uint64_t(__builtin_popcountll(op(u, v)));
    }
    for (; i < n; ++i) count += std::uint64_t(__builtin_popcount(unsigned(op(x[i], y[i]))));
    return count;
}

void hamming(void const* a, void const* b, veknor_size_t n, double* result) {
    *result = double(count_bits(a, b, n, [](auto u, auto v) { return u ^ v; }));
}

void jaccard(void const* a, void const* b, veknor_size_t n, double* result) {
    double const both = double(count_bits(a, b, n, [](auto u, auto v) { return u & v; }));
    double const either = double(count_bits(a, b, n, [](auto u, auto v) { return u | v; }));
    *result = either == 0 ? 1.0 : 1 - both / either;
}

#if !defined(VEKNOR_LOOPS_FAST_MATH)
// Counts what std::set_intersection would write.
struct counting_output {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;
    size_t* count;
    counting_output& operator*() { return *this; }
    counting_output& operator++() { return *this; }
    counting_output& operator++(int) { return *this; }
    template <typename T>
    counting_output& operator=(T const&) {
        ++*count;
        return *this;
    }
};

template <typename T>
void standard_intersection(void const* a, void const* b, veknor_size_t a_length, veknor_size_t b_length,
                           double* result) {
    auto const* x = static_cast<T const*>(a);
    auto const* y = static_cast<T const*>(b);
    size_t count = 0;
    std::set_intersection(x, x + a_length, y, y + b_length, counting_output{&count});
    *result = double(count);
}

// The merge without unpredictable branches: both cursors advance by
// comparisons turned into 0 or 1.
template <typename T>
void branchless_intersection(void const* a, void const* b, veknor_size_t a_length, veknor_size_t b_length,
                             double* result) {
    auto const* x = static_cast<T const*>(a);
    auto const* y = static_cast<T const*>(b);
    size_t i = 0, j = 0, count = 0;
    while (i < a_length && j < b_length) {
        T const u = x[i], v = y[j];
        count += u == v;
        i += u <= v;
        j += v <= u;
    }
    *result = double(count);
}
#endif

}  // namespace

dense_baseline const VEKNOR_LOOPS_TABLE[] = {
    {metric_dot, datatype_f64, VEKNOR_LOOPS_NAME("loop"), dot<f64_values>},
    {metric_dot, datatype_f32, VEKNOR_LOOPS_NAME("loop"), dot<f32_values>},
    {metric_dot, datatype_f16, VEKNOR_LOOPS_NAME("loop"), dot<f16_software_values>},
    {metric_dot, datatype_f16, VEKNOR_LOOPS_NAME("loop-f16c"), dot<f16_hardware_values>},
    {metric_dot, datatype_bf16, VEKNOR_LOOPS_NAME("loop"), dot<bf16_values>},
    {metric_dot, datatype_i8, VEKNOR_LOOPS_NAME("loop"), dot<i8_values>},
    {metric_dot, datatype_u8, VEKNOR_LOOPS_NAME("loop"), dot<u8_values>},
    {metric_cos, datatype_f64, VEKNOR_LOOPS_NAME("loop"), cos<f64_values>},
    {metric_cos, datatype_f32, VEKNOR_LOOPS_NAME("loop"), cos<f32_values>},
    {metric_cos, datatype_f16, VEKNOR_LOOPS_NAME("loop"), cos<f16_software_values>},
    {metric_cos, datatype_f16, VEKNOR_LOOPS_NAME("loop-f16c"), cos<f16_hardware_values>},
    {metric_cos, datatype_bf16, VEKNOR_LOOPS_NAME("loop"), cos<bf16_values>},
    {metric_cos, datatype_i8, VEKNOR_LOOPS_NAME("loop"), cos<i8_values>},
    {metric_cos, datatype_u8, VEKNOR_LOOPS_NAME("loop"), cos<u8_values>},
    {metric_l2sq, datatype_f64, VEKNOR_LOOPS_NAME("loop"), l2sq<f64_values>},
    {metric_l2sq, datatype_f32, VEKNOR_LOOPS_NAME("loop"), l2sq<f32_values>},
    {metric_l2sq, datatype_f16, VEKNOR_LOOPS_NAME("loop"), l2sq<f16_software_values>},
    {metric_l2sq, datatype_f16, VEKNOR_LOOPS_NAME("loop-f16c"), l2sq<f16_hardware_values>},
    {metric_l2sq, datatype_bf16, VEKNOR_LOOPS_NAME("loop"), l2sq<bf16_values>},
    {metric_l2sq, datatype_i8, VEKNOR_LOOPS_NAME("loop"), l2sq<i8_values>},
    {metric_l2sq, datatype_u8, VEKNOR_LOOPS_NAME("loop"), l2sq<u8_values>},
    {metric_l2, datatype_f64, VEKNOR_LOOPS_NAME("loop"), l2<f64_values>},
    {metric_l2, datatype_f32, VEKNOR_LOOPS_NAME("loop"), l2<f32_values>},
    {metric_l2, datatype_f16, VEKNOR_LOOPS_NAME("loop"), l2<f16_software_values>},
    {metric_l2, datatype_bf16, VEKNOR_LOOPS_NAME("loop"), l2<bf16_values>},
    {metric_l2, datatype_i8, VEKNOR_LOOPS_NAME("loop"), l2<i8_values>},
    {metric_l2, datatype_u8, VEKNOR_LOOPS_NAME("loop"), l2<u8_values>},
    {metric_hamming, datatype_b8, VEKNOR_LOOPS_NAME("popcount-u64"), hamming},
    {metric_jaccard, datatype_b8, VEKNOR_LOOPS_NAME("popcount-u64"), jaccard},
    {metric_kl, datatype_f64, VEKNOR_LOOPS_NAME("loop-log"), kl<double>},
    {metric_kl, datatype_f32, VEKNOR_LOOPS_NAME("loop-logf"), kl<float>},
    {metric_js, datatype_f64, VEKNOR_LOOPS_NAME("loop-log"), js<double>},
    {metric_js, datatype_f32, VEKNOR_LOOPS_NAME("loop-logf"), js<float>},
#if !defined(VEKNOR_LOOPS_FAST_MATH)  // integer loops: -ffast-math changes nothing in them
    {metric_l2sq, datatype_i8, "hnswlib-loop", hnswlib_l2sq<std::int8_t>},
    {metric_l2sq, datatype_u8, "hnswlib-loop", hnswlib_l2sq<std::uint8_t>},
    {metric_l2, datatype_i8, "hnswlib-loop", hnswlib_l2<std::int8_t>},
    {metric_l2, datatype_u8, "hnswlib-loop", hnswlib_l2<std::uint8_t>},
#endif
};

#if defined(VEKNOR_LOOPS_FAST_MATH)
std::size_t const fast_math_loop_count = sizeof fast_math_loops / sizeof fast_math_loops[0];
#else
std::size_t const plain_loop_count = sizeof plain_loops / sizeof plain_loops[0];

sparse_baseline const plain_set_loops[] = {
    {datatype_u16, "std::set_intersection", standard_intersection<std::uint16_t>},
    {datatype_u32, "std::set_intersection", standard_intersection<std::uint32_t>},
    {datatype_u16, "branchless-merge", branchless_intersection<std::uint16_t>},
    {datatype_u32, "branchless-merge", branchless_intersection<std::uint32_t>},
};
std::size_t const plain_set_loop_count = sizeof plain_set_loops / sizeof plain_set_loops[0];

void memory_pass(void const* a, void const* b, std::size_t bytes, double* result) {
#if defined(__AVX512F__)
    // Whole 64-byte lines, one accumulator per input: the loop is bound by
    // the loads, not by the additions.
    auto const* x = static_cast<char const*>(a);
    auto const* y = static_cast<char const*>(b);
    __m512i sx = _mm512_setzero_si512(), sy = _mm512_setzero_si512();
    for (std::size_t i = 0; i + 64 <= bytes; i += 64) {
        sx = _mm512_add_epi64(sx, _mm512_loadu_si512(x + i));
        sy = _mm512_add_epi64(sy, _mm512_loadu_si512(y + i));
    }
    std::uint64_t lanes[8];
    _mm512_storeu_si512(lanes, _mm512_add_epi64(sx, sy));
    std::uint64_t sum = 0;
    for (std::uint64_t lane : lanes) sum += lane;
    *result = double(sum);
#else
    auto const* x = static_cast<std::uint64_t const*>(a);
    auto const* y = static_cast<std::uint64_t const*>(b);
    std::uint64_t sx = 0, sy = 0;
    for (std::size_t i = 0; i < bytes / 8; ++i) sx += x[i], sy += y[i];
    *result = double(sx + sy);
#endif
}
#endif

}  // namespace veknor::bench
