// Fuzzes every kernel of the registry that this processor runs (a batch tile
// on one pair: bench and batch calls of whole rectangles are fuzzed by
// fuzz/batch_fuzzer.cpp). Each input
// picks a kernel, its lengths, where every operand lies (an exactly sized
// heap block watched by AddressSanitizer, or against an inaccessible page)
// and the values, tame or not: NaN, infinities, subnormals, extreme
// integers, unsorted or repeated set members, in-place outputs. Every call
// must stay inside its buffers and write exactly its result. Where the
// inputs lie inside the kernel's contract, the result must agree with the
// serial kernel's within the two kernels' documented error bounds; a
// disagreement aborts, so that libFuzzer keeps the input.

#include "core/registry.h"
#include "harness.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace veknor;
using namespace veknor::testing;

struct candidate {
    registry_row const* row;
    kernel_link const* link;
    kernel_link const* serial;  // the row's serial link, or null (y, z)
    punned_kernel kernel;       // the link's kernel; a batch tile runs on one pair
};

std::vector<candidate> const& candidates() {
    static std::vector<candidate> const found = [] {
        std::vector<candidate> list;
        veknor_capability_t const supported = veknor_capabilities();
        for (std::size_t r = 0; r < registry_size; ++r) {
            kernel_link const* serial = nullptr;
            for (kernel_link const& link : registry[r].links)
                if (is_pairwise(link) && link.capability == cap_serial && link.kernel) serial = &link;
            for (kernel_link const& link : registry[r].links)
                if (link.kernel && (link.capability & supported))
                    list.push_back({&registry[r], &link, serial, pairwise_form(link)});
        }
        return list;
    }();
    return found;
}

// Figures for the run's report, printed at exit when VEKNOR_FUZZ_STATS is set.
struct statistics {
    std::size_t calls = 0, compared = 0, elements = 0;
    std::vector<std::size_t> per_candidate;
    ~statistics() {
        if (!std::getenv("VEKNOR_FUZZ_STATS")) return;
        std::size_t reached = 0;
        for (std::size_t count : per_candidate) reached += count != 0;
        std::fprintf(stderr,
                     "kernel fuzzer: %zu kernel calls over %zu elements, %zu compared with the serial kernel, "
                     "%zu of %zu kernels reached\n",
                     calls, elements, compared, reached, candidates().size());
    }
} stats;

// The operands of the call being checked, and a note on its other
// arguments, described when it fails.
std::vector<std::vector<long double> const*> operands;
char note[128];

void describe(std::vector<long double> const& values, char name) {
    std::size_t zeros = 0;
    for (long double v : values) zeros += v == 0;
    std::fprintf(stderr, "  %c: %zu scalars, %zu zero;", name, values.size(), zeros);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < values.size() && shown < 12; ++i)
        if (values[i] != 0) std::fprintf(stderr, " [%zu]=%.9Lg", i, values[i]), ++shown;
    std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(candidate const& k, char const* what, std::size_t n, long double got, long double expected,
                       long double tolerance) {
    std::fprintf(stderr, "%s, n=%zu: %s: got %.17Lg, serial %.17Lg, tolerance %.3Lg\n", k.link->name, n, what, got,
                 expected, tolerance);
    if (note[0]) std::fprintf(stderr, "  %s\n", note);
    char name = 'a';
    for (auto const* values : operands) describe(*values, name++);
    std::abort();
}

// ---- memory -----------------------------------------------------------------

std::size_t scalar_size(veknor_datatype_t datatype) {
    return element_size(datatype) / scalars_per_element(datatype);
}

constexpr std::size_t region_bytes = 256 << 10;

// One guarded region per operand role, so that operands never share a page.
guarded_region& region(int role) {
    static guarded_region regions[4] = {guarded_region(region_bytes), guarded_region(region_bytes),
                                        guarded_region(region_bytes), guarded_region(region_bytes)};
    return regions[role];
}

// An operand's bytes: an exact heap block, or placed against a guard page.
// An empty operand is null or a pointer into a guard page, which no kernel
// may touch.
struct placed {
    std::unique_ptr<std::uint8_t[]> heap;
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    bool guarded = false;
};

placed place(FuzzedDataProvider& in, int role, std::size_t bytes, std::size_t alignment) {
    placed p;
    p.bytes = bytes;
    int const where = in.ConsumeIntegralInRange(0, 2);
    if (bytes == 0) {
        p.data = where == 0 ? nullptr : static_cast<std::uint8_t*>(const_cast<void*>(region(role).unreadable()));
        return p;
    }
    if (where == 0) {
        p.heap.reset(new std::uint8_t[bytes]);
        p.data = p.heap.get();
    } else if (where == 1) {
        p.data = region(role).ending_at_guard(bytes);
        p.guarded = true;
    } else {
        std::size_t const offset = alignment * in.ConsumeIntegralInRange<std::size_t>(0, 64 / alignment - 1);
        p.data = region(role).starting_after_guard(bytes, offset);
        p.guarded = true;
    }
    std::memset(p.data, 0, bytes);
    return p;
}

// ---- values -----------------------------------------------------------------

// Whether a stored scalar is one that every level reads alike: finite, and
// for half precision not in the exponent-31 binade (an ordinary binade to the
// serial conversion, infinity or NaN to the processor's), for bfloat16 not
// subnormal (flushed by some instructions).
bool readable_alike(veknor_datatype_t datatype, void const* data, std::size_t i) {
    if (datatype == datatype_f16 || datatype == datatype_f16c)
        return (static_cast<std::uint16_t const*>(data)[i] & 0x7C00) != 0x7C00;
    if (datatype == datatype_bf16 || datatype == datatype_bf16c) {
        std::uint16_t const bits = static_cast<std::uint16_t const*>(data)[i];
        if ((bits & 0x7F80) == 0 && (bits & 0x7F)) return false;
    }
    return std::isfinite(load_scalar(datatype, data, i));
}

long double largest_finite(veknor_datatype_t datatype) {
    switch (datatype) {
    case datatype_f16:
    case datatype_f16c: return 65504;
    case datatype_f64:
    case datatype_f64c: return DBL_MAX;
    default: return FLT_MAX;
    }
}

long double special_value(veknor_datatype_t datatype, unsigned which) {
    long double const top = largest_finite(datatype);
    bool const half = datatype == datatype_f16 || datatype == datatype_f16c;
    bool const wide = datatype == datatype_f64 || datatype == datatype_f64c;
    long double const smallest_normal = half ? 0x1p-14L : wide ? DBL_MIN : FLT_MIN;
    long double const smallest_subnormal = half ? 0x1p-24L : wide ? DBL_TRUE_MIN : FLT_TRUE_MIN;
    long double const values[] = {0.0L,  -0.0L, INFINITY,          -INFINITY, NAN, top, -top, smallest_normal,
                                  -smallest_normal, smallest_subnormal, 1.0L, -1.0L, 0.5L, 1e-3L};
    return values[which % (sizeof values / sizeof values[0])];
}

enum class value_kind { tame, scaled, special, raw, count };

// Fills `scalars` scalars of an operand. Tame values are multiples of 2^-12
// in [-8, 8); scaled ones spread over many binades; specials mix in NaN,
// infinities, extremes and subnormals; raw ones are any bit pattern.
void fill_values(FuzzedDataProvider& in, veknor_datatype_t datatype, placed& p, std::size_t scalars) {
    auto const kind = value_kind(in.ConsumeIntegralInRange(0, int(value_kind::count) - 1));
    if (p.bytes == 0) return;
    if (kind == value_kind::raw || is_integer(datatype) || datatype == datatype_b8) {
        in.ConsumeData(p.data, p.bytes);  // short data leaves zeros
        return;
    }
    int const binades = datatype == datatype_f16 || datatype == datatype_f16c ? 12 : 60;
    int const exponent = kind == value_kind::scaled ? in.ConsumeIntegralInRange(-binades, binades) : 0;
    for (std::size_t i = 0; i < scalars; ++i) {
        long double value = std::ldexp((long double)in.ConsumeIntegral<std::int16_t>(), exponent - 12);
        if (kind == value_kind::scaled && in.ConsumeBool()) value = std::ldexp(value, in.ConsumeIntegralInRange(-8, 8));
        if (kind == value_kind::special && in.ConsumeBool()) value = special_value(datatype, in.ConsumeIntegral<std::uint8_t>());
        store_scalar(datatype, p.data, i, value);
    }
}

// Positive weights that sum to about 1, each a normal number of the type.
void fill_distribution(FuzzedDataProvider& in, veknor_datatype_t datatype, placed& p, std::size_t n) {
    std::vector<long double> weights(n);
    long double total = 0;
    for (auto& w : weights) total += w = 1 + in.ConsumeIntegral<std::uint8_t>();
    for (std::size_t i = 0; i < n; ++i) store_scalar(datatype, p.data, i, weights[i] / total);
}

std::vector<long double> values_of(veknor_datatype_t datatype, placed const& p, std::size_t scalars, bool& alike) {
    std::vector<long double> values(scalars);
    for (std::size_t i = 0; i < scalars; ++i) {
        values[i] = load_scalar(datatype, p.data, i);
        if (!readable_alike(datatype, p.data, i)) alike = false;
    }
    return values;
}

// ---- error bounds -----------------------------------------------------------

// The combined bounds of a kernel and the serial kernel it is compared with;
// the tolerances themselves are the test harness's (harness.h).
struct bounds {
    kernel_numerics numerics;  // of both kernels, added up
    long double underflow;     // absolute error of the terms flushed or rounded near zero
    long double limit;         // largest magnitude both accumulators hold
};

long double accumulator_limit(kernel_numerics const& k) {
    if (k.epsilon == 0) return LDBL_MAX;
    return k.epsilon >= precision::f16 ? 65504.0L : k.epsilon >= precision::f32 ? FLT_MAX : DBL_MAX;
}

long double accumulator_tiny(kernel_numerics const& k) {
    if (k.epsilon == 0) return 0;
    return k.epsilon >= precision::f16 ? 0x1p-14L : k.epsilon >= precision::f32 ? 0x1p-126L : 0x1p-1022L;
}

bounds bounds_for(candidate const& k, std::size_t additions) {
    kernel_numerics const& x = k.link->numerics;
    kernel_numerics const& y = k.serial->numerics;
    return {added_numerics(x, y), (accumulator_tiny(x) + accumulator_tiny(y)) * (additions + 3),
            std::min(accumulator_limit(x), accumulator_limit(y)) / 16};
}

// Square roots and reciprocal roots are taken in f32 by the serial kernels
// (and some others), whatever the accumulator: a sum outside the f32 range
// has no specified result there.
bool f32_finish_range(long double x) { return x == 0 || (x >= 0x1p-120L && x <= 0x1p120L); }

void expect_close(candidate const& k, char const* what, std::size_t n, long double got, long double serial,
                  long double tolerance) {
    bool const agree = is_exact(k.link->numerics) ? got == serial : std::fabs(got - serial) <= tolerance;
    if (!agree) fail(k, what, n, got, serial, tolerance);
}

// ---- dense and complex measures --------------------------------------------

// Tolerance of one dense measure of values x and y; false when the inputs
// are outside the contract in a way only this measure knows.
bool dense_tolerance(candidate const& k, std::vector<long double> const& x, std::vector<long double> const& y,
                     std::size_t n, long double& tolerance, bool& squared) {
    bounds const b = bounds_for(k, n);
    dense_reference const r = dense_reference_of(k.row->kind, x.data(), y.data(), n);
    squared = r.squared;
    tolerance = dense_tolerance(k.row->kind, b.numerics, r, n, b.underflow);
    switch (k.row->kind) {
    case metric_dot: return r.magnitude < b.limit;
    case metric_l2sq:
    case metric_l2: {
        long double norms = 0;
        for (std::size_t i = 0; i < n; ++i) norms += x[i] * x[i] + y[i] * y[i];
        return norms < b.limit && (!squared || f32_finish_range(r.value));
    }
    case metric_cos: {
        // Norms near the underflow threshold make the ratio meaningless.
        long double const floor = 1e6L * b.underflow;
        if ((r.aa != 0 && r.aa < floor) || (r.bb != 0 && r.bb < floor) || r.aa > b.limit || r.bb > b.limit)
            return false;
        return f32_finish_range(r.aa) && f32_finish_range(r.bb);
    }
    case metric_hamming:
    case metric_jaccard: tolerance = 0; return true;
    case metric_kl:
    case metric_js:
        // Positive normal weights only.
        for (std::size_t i = 0; i < n; ++i)
            if (!(x[i] > 0 && x[i] <= 1 && y[i] > 0 && y[i] <= 1)) return false;
        return true;
    default: return false;
    }
}

bool is_divergence(veknor_metric_kind_t kind) { return kind == metric_kl || kind == metric_js; }

// Whether the link reads a NaN among the n elements of p: the distances and
// divergences then give a NaN, whatever the other values. The serial
// kernels read no f16 pattern as a NaN (exponent 31 is an ordinary binade
// to f16_to_f32).
bool reads_a_nan(candidate const& k, placed const& p, std::size_t n) {
    veknor_datatype_t const datatype = k.row->datatype;
    for (std::size_t i = 0; i < n; ++i) {
        if (datatype == datatype_f16) {
            std::uint16_t const bits = reinterpret_cast<std::uint16_t const*>(p.data)[i];
            if (k.link->capability != cap_serial && (bits & 0x7C00) == 0x7C00 && (bits & 0x3FF)) return true;
        } else if (std::isnan(load_scalar(datatype, p.data, i))) {
            return true;
        }
    }
    return false;
}

bool propagates_nan(veknor_metric_kind_t kind) {
    return kind == metric_cos || kind == metric_l2sq || kind == metric_l2 || is_divergence(kind);
}

// Result words in an exact heap block, filled with a pattern no kernel writes.
struct result_words {
    std::unique_ptr<double[]> words;
    std::size_t count;
    explicit result_words(std::size_t n) : words(new double[n]), count(n) {
        for (std::size_t i = 0; i < n; ++i) std::memcpy(&words[i], &pattern, sizeof pattern);
    }
    bool all_written() const {
        for (std::size_t i = 0; i < count; ++i)
            if (std::memcmp(&words[i], &pattern, sizeof pattern) == 0) return false;
        return true;
    }
    static constexpr std::uint64_t pattern = 0xA5A5A5A5DEADBEEFull;
};

void fuzz_dense(FuzzedDataProvider& in, candidate const& k) {
    veknor_datatype_t const datatype = k.row->datatype;
    bool const complex = is_complex(datatype);
    std::size_t const n = in.ConsumeIntegralInRange<std::size_t>(0, complex ? 320 : 640);
    std::size_t const scalars = n * scalars_per_element(datatype), bytes = n * element_size(datatype);
    placed a = place(in, 0, bytes, scalar_size(datatype)), b = place(in, 1, bytes, scalar_size(datatype));
    bool const distributions = is_divergence(k.row->kind) && in.ConsumeBool();
    for (placed* p : {&a, &b}) {
        if (distributions) fill_distribution(in, datatype, *p, n);
        else fill_values(in, datatype, *p, scalars);
    }
    result_words result(complex ? 2 : 1);
    reinterpret_cast<dense_kernel>(k.kernel)(a.data, b.data, n, result.words.get());
    ++stats.calls, stats.elements += n;
    if (!result.all_written()) fail(k, "did not write its result", n, 0, 0, 0);
    bool const floating = datatype == datatype_f64 || datatype == datatype_f32 || datatype == datatype_f16 ||
                          datatype == datatype_bf16;
    if (floating && propagates_nan(k.row->kind) && (reads_a_nan(k, a, n) || reads_a_nan(k, b, n)) &&
        !std::isnan(result.words[0]))
        fail(k, "a NaN input did not give a NaN", n, result.words[0], NAN, 0);
    if (!k.serial || k.serial == k.link) return;

    bool alike = true;
    std::vector<long double> const x = values_of(datatype, a, scalars, alike), y = values_of(datatype, b, scalars, alike);
    operands = {&x, &y};
    result_words serial(complex ? 2 : 1);
    reinterpret_cast<dense_kernel>(k.serial->kernel)(a.data, b.data, n, serial.words.get());
    if (!alike) return;
    if (complex) {
        complex_reference const r = complex_reference_of(k.row->kind == metric_vdot, x.data(), y.data(), n);
        bounds const bound = bounds_for(k, 2 * n);
        if (r.magnitude[0] + r.magnitude[1] >= bound.limit) return;
        ++stats.compared;
        expect_close(k, "real part", n, result.words[0], serial.words[0],
                     sum_tolerance(bound.numerics, r.magnitude[0], 2 * n, bound.underflow));
        expect_close(k, "imaginary part", n, result.words[1], serial.words[1],
                     sum_tolerance(bound.numerics, r.magnitude[1], 2 * n, bound.underflow));
        return;
    }
    long double tolerance = 0;
    bool squared = false;
    if (!dense_tolerance(k, x, y, n, tolerance, squared)) return;
    ++stats.compared;
    long double got = result.words[0], expected = serial.words[0];
    if (squared) got *= got, expected *= expected;
    expect_close(k, squared ? "result squared" : "result", n, got, expected, tolerance);
}

// ---- sorted sets ------------------------------------------------------------

// Members strictly increasing (the contract), increasing with repeats, or
// any bits (unsorted). Returns whether the set is strictly increasing.
bool fill_members(FuzzedDataProvider& in, veknor_datatype_t datatype, placed& p, std::size_t count) {
    int const order = in.ConsumeIntegralInRange(0, 2);
    if (p.bytes == 0) return order == 0;
    if (order == 2) {
        in.ConsumeData(p.data, p.bytes);
        return false;
    }
    std::uint64_t const largest = datatype == datatype_u16 ? 0xFFFF : 0xFFFFFFFF;
    std::uint64_t const widest_gap = in.ConsumeIntegralInRange<std::uint64_t>(1, datatype == datatype_u16 ? 64 : 1 << 20);
    std::uint64_t member = in.ConsumeIntegralInRange<std::uint64_t>(0, largest / 2);
    for (std::size_t i = 0; i < count; ++i) {
        store_scalar(datatype, p.data, i, (long double)std::min(member, largest));
        member += in.ConsumeIntegralInRange<std::uint64_t>(order == 0 ? 1 : 0, widest_gap);
        if (member > largest && i + 1 < count) return false;  // the rest repeats the largest member
    }
    return order == 0;
}

void fuzz_sparse(FuzzedDataProvider& in, candidate const& k, bool paired) {
    veknor_datatype_t const datatype = k.row->datatype;
    std::size_t const member = element_size(datatype);
    std::size_t const a_length = in.ConsumeIntegralInRange<std::size_t>(0, 700);
    std::size_t const b_length = in.ConsumeIntegralInRange<std::size_t>(0, 700);
    placed a = place(in, 0, a_length * member, member), b = place(in, 1, b_length * member, member);
    bool const sorted_a = fill_members(in, datatype, a, a_length), sorted_b = fill_members(in, datatype, b, b_length);
    auto call = [&](kernel_link const& link, double* out) {
        if (paired) {
            void const* never_read = region(2).unreadable();
            reinterpret_cast<paired_sparse_kernel>(link.kernel)(a.data, b.data, never_read, never_read, a_length,
                                                                b_length, out);
        } else {
            reinterpret_cast<sparse_kernel>(link.kernel)(a.data, b.data, a_length, b_length, out);
        }
    };
    result_words result(1);
    call(*k.link, result.words.get());
    ++stats.calls, stats.elements += a_length + b_length;
    if (!result.all_written()) fail(k, "did not write its result", a_length, 0, 0, 0);
    if (!k.serial || k.serial == k.link || !sorted_a || !sorted_b) return;
    result_words serial(1);
    call(*k.serial, serial.words.get());
    ++stats.compared;
    expect_close(k, "intersection size", a_length, result.words[0], serial.words[0], 0);
}

// ---- bilinear forms ---------------------------------------------------------

void fuzz_curved(FuzzedDataProvider& in, candidate const& k) {
    veknor_datatype_t const datatype = k.row->datatype;
    bool const complex = is_complex(datatype), mahalanobis = k.row->kind == metric_mahalanobis;
    std::size_t const n = in.ConsumeIntegralInRange<std::size_t>(0, 24), words = complex ? 2 : 1;
    std::size_t const size = element_size(datatype), alignment = scalar_size(datatype);
    placed a = place(in, 0, n * size, alignment), b = place(in, 1, n * size, alignment);
    placed c = place(in, 2, n * n * size, alignment);
    fill_values(in, datatype, a, n * words), fill_values(in, datatype, b, n * words);
    fill_values(in, datatype, c, n * n * words);
    result_words result(words);
    reinterpret_cast<curved_kernel>(k.link->kernel)(a.data, b.data, c.data, n, result.words.get());
    ++stats.calls, stats.elements += n * n;
    if (!result.all_written()) fail(k, "did not write its result", n, 0, 0, 0);
    if (!k.serial || k.serial == k.link) return;

    bool alike = true;
    auto const x = values_of(datatype, a, n * words, alike), y = values_of(datatype, b, n * words, alike);
    auto const m = values_of(datatype, c, n * n * words, alike);
    operands = {&x, &y, &m};
    result_words serial(words);
    reinterpret_cast<curved_kernel>(k.serial->kernel)(a.data, b.data, c.data, n, serial.words.get());
    if (!alike) return;
    // `partials` bounds every product of two of the three factors and every
    // row or column sum, which kernels may form in any order; a product of two factors that underflows
    // loses up to one tiny unit, which the third factor then scales.
    long double form = 0, magnitude = 0, partials = 0, largest = 1;
    for (auto const* values : {&x, &y, &m})
        for (long double v : *values) largest = std::max(largest, std::fabs(v));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (complex) {
                long double const left = std::fabs(x[2 * i]) + std::fabs(x[2 * i + 1]);
                long double const entry = std::fabs(m[2 * (i * n + j)]) + std::fabs(m[2 * (i * n + j) + 1]);
                long double const right = std::fabs(y[2 * j]) + std::fabs(y[2 * j + 1]);
                magnitude += left * entry * right, partials += entry * (left + right) + left * right;
                continue;
            }
            long double const left = mahalanobis ? x[i] - y[i] : x[i];
            long double const right = mahalanobis ? x[j] - y[j] : y[j];
            form += left * m[i * n + j] * right, magnitude += std::fabs(left * m[i * n + j] * right);
            partials += std::fabs(m[i * n + j]) * (std::fabs(left) + std::fabs(right)) + std::fabs(left * right);
        }
    bounds const bound = bounds_for(k, 2 * n + 2);
    long double const tolerance =
        sum_tolerance(bound.numerics, magnitude, 2 * n + 2, bound.underflow * (n + 1) * largest);
    if (magnitude >= bound.limit || partials >= bound.limit) return;
    if (mahalanobis) {
        // A square root of a form that rounding may push below zero is no
        // comparison: only clearly positive forms count.
        if (!(form > 4 * tolerance) || !f32_finish_range(form)) return;
        ++stats.compared;
        long double const got = result.words[0], expected = serial.words[0];
        expect_close(k, "distance squared", n, got * got, expected * expected,
                     tolerance + 2.1L * bound.numerics.finish_error * form);
        return;
    }
    ++stats.compared;
    for (std::size_t part = 0; part < words; ++part)
        expect_close(k, part ? "imaginary part" : "real part", n, result.words[part], serial.words[part], tolerance);
}

// ---- element-wise operations ------------------------------------------------

double fuzz_weight(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-64, 64) / 16.0;
    case 1: return double(special_value(datatype_f64, in.ConsumeIntegral<std::uint8_t>()));
    case 2: return std::ldexp(double(in.ConsumeIntegral<std::int16_t>()), in.ConsumeIntegralInRange(-80, 40));
    default: {
        std::uint64_t const bits = in.ConsumeIntegral<std::uint64_t>();
        double weight;
        std::memcpy(&weight, &bits, sizeof weight);
        return weight;
    }
    }
}

// The spacing of the type's smallest numbers, where rounding the result to
// the type (ties away or to even) can differ by a whole step.
long double output_step(veknor_datatype_t datatype) {
    switch (datatype) {
    case datatype_i8:
    case datatype_u8: return 1;
    case datatype_f16: return 0x1p-24L;
    case datatype_bf16: return 0x1p-133L;
    case datatype_f32: return 0x1p-149L;
    default: return 0x1p-1074L;
    }
}

long double element_limit(veknor_datatype_t datatype) {
    if (is_integer(datatype)) return 1e30L;  // saturating, computed in f32 or wider
    return datatype == datatype_f16 ? 30000.0L : largest_finite(datatype) / 4;
}

void fuzz_elementwise(FuzzedDataProvider& in, candidate const& k) {
    veknor_datatype_t const datatype = k.row->datatype;
    bool const fma = k.row->kind == metric_fma;
    std::size_t const n = in.ConsumeIntegralInRange<std::size_t>(0, 640);
    std::size_t const size = element_size(datatype), bytes = n * size;
    placed a = place(in, 0, bytes, size), b = place(in, 1, bytes, size);
    placed c = fma ? place(in, 2, bytes, size) : placed{};
    fill_values(in, datatype, a, n), fill_values(in, datatype, b, n);
    if (fma) fill_values(in, datatype, c, n);
    double const alpha = fuzz_weight(in), beta = fuzz_weight(in);

    // The output: its own block (fenced when guarded), or in place over an input.
    int const in_place = in.ConsumeIntegralInRange(0, fma ? 3 : 2);
    std::vector<std::uint8_t> const original_a(a.data, a.data + bytes), original_b(b.data, b.data + bytes);
    std::vector<std::uint8_t> const original_c(c.data, c.data + (fma ? bytes : 0));
    placed out = in_place ? placed{} : place(in, 3, bytes, size);
    std::uint8_t* const target = in_place == 1 ? a.data : in_place == 2 ? b.data : in_place == 3 ? c.data : out.data;
    std::uint8_t *fence_low = nullptr, *fence_high = nullptr;
    if (!in_place && out.guarded) {
        guarded_region& r = region(3);
        fence_low = std::max(out.data - 64, r.starting_after_guard(0));
        fence_high = std::min(out.data + bytes + 64, r.ending_at_guard(0));
        std::memset(fence_low, 0xA5, std::size_t(out.data - fence_low));
        std::memset(out.data + bytes, 0xA5, std::size_t(fence_high - out.data - bytes));
    }
    auto call = [&](kernel_link const& link, void const* x, void const* y, void const* z, void* result) {
        if (fma) reinterpret_cast<fma_kernel>(link.kernel)(x, y, z, n, alpha, beta, result);
        else reinterpret_cast<wsum_kernel>(link.kernel)(x, y, n, alpha, beta, result);
    };
    call(*k.link, a.data, b.data, c.data, target);
    ++stats.calls, stats.elements += n;
    if (fence_low) {
        for (std::uint8_t* p = fence_low; p < fence_high; ++p)
            if ((p < out.data || p >= out.data + bytes) && *p != 0xA5) fail(k, "wrote outside [0, n)", n, 0, 0, 0);
    }
    if (!k.serial || k.serial == k.link) return;

    // The serial kernel on the original inputs, out of place.
    std::vector<std::uint8_t> expected(bytes);
    call(*k.serial, original_a.data(), original_b.data(), fma ? original_c.data() : nullptr, expected.data());
    // Every level but f64 rounds the weights to f32 first.
    double const largest_weight = datatype == datatype_f64 ? DBL_MAX : FLT_MAX;
    if (!(std::fabs(alpha) <= largest_weight && std::fabs(beta) <= largest_weight)) return;
    std::vector<long double> x(n), y(n), z(fma ? n : 0);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = load_scalar(datatype, original_a.data(), i), y[i] = load_scalar(datatype, original_b.data(), i);
        if (fma) z[i] = load_scalar(datatype, original_c.data(), i);
    }
    operands = {&x, &y, &z};
    std::snprintf(note, sizeof note, "alpha %.17g, beta %.17g, %s", alpha, beta,
                  in_place ? "in place" : out.guarded ? "guarded output" : "heap output");
    kernel_numerics const& u = k.link->numerics;
    kernel_numerics const& v = k.serial->numerics;
    long double const tiny = accumulator_tiny(u) + accumulator_tiny(v);
    bool compared = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!readable_alike(datatype, original_a.data(), i) || !readable_alike(datatype, original_b.data(), i) ||
            (fma && !readable_alike(datatype, original_c.data(), i)))
            continue;
        long double const first = std::fabs(fma ? alpha * x[i] * y[i] : alpha * x[i]);
        long double const second = std::fabs(fma ? beta * z[i] : beta * y[i]);
        // Any two of alpha, a and b may be multiplied first, and the weights
        // may be rounded to f32 on their own: a factor or partial product
        // that underflows there is scaled by what it multiplies.
        long double const wa = std::fabs((long double)alpha), wb = std::fabs((long double)beta);
        long double const ax = std::fabs(x[i]), ay = std::fabs(y[i]), az = fma ? std::fabs(z[i]) : 0;
        long double const partial = std::max(wa * std::max(ax, ay), fma ? ax * ay : 0.0L);
        long double const scale = fma ? 1 + ax * ay + wa * (ax + ay) + az + wb : 1 + ax + ay + wa + wb;
        long double const limit = element_limit(datatype);
        if (first >= limit || second >= limit || partial >= limit) continue;
        long double const got = load_scalar(datatype, target, i), serial = load_scalar(datatype, expected.data(), i);
        long double const tolerance =
            elementwise_tolerance(added_numerics(u, v), first, second, serial,
                                  (is_integer(datatype) ? 0.0L : tiny * scale) + output_step(datatype));
        compared = true;
        char what[32];
        std::snprintf(what, sizeof what, "element %zu", i);
        expect_close(k, what, n, got, serial, tolerance);
    }
    stats.compared += compared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::vector<candidate> const& kernels = candidates();
    operands.clear(), note[0] = 0;
    if (kernels.empty() || size == 0) return 0;
    if (stats.per_candidate.empty()) stats.per_candidate.resize(kernels.size());
    FuzzedDataProvider in(data, size);
    std::size_t const pick = in.ConsumeIntegralInRange<std::size_t>(0, kernels.size() - 1);
    candidate const& k = kernels[pick];
    ++stats.per_candidate[pick];
    switch (shape_of(k.row->kind, k.row->datatype)) {
    case shape::dense:
    case shape::complex: fuzz_dense(in, k); break;
    case shape::sparse: fuzz_sparse(in, k, false); break;
    case shape::paired_sparse: fuzz_sparse(in, k, true); break;
    case shape::curved:
    case shape::curved_complex: fuzz_curved(in, k); break;
    case shape::fma:
    case shape::wsum: fuzz_elementwise(in, k); break;
    }
    return 0;
}
