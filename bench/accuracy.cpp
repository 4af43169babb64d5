// The accuracy report: for every kernel of the registry on every capability
// level this processor runs, the largest error against a long-double (or
// exact integer) reference over random inputs of several distributions and
// lengths, next to the error its documented numerics allow
// (kernel_numerics of its link). Prints one JSON object per kernel.
//
// Errors are relative to the exact value. "Budget" is the error divided by
// the allowance its numerics give for that very input (the allowance grows
// with the length and with cancellation, as the tests apply it): up to 1 the
// kernel keeps its documented precision. "Scaled" is the error in the unit a
// caller reads the measure in (docs/accuracy.md): relative to the sum of the
// terms' magnitudes for dot products and bilinear forms (relative to the
// result, which cancellation makes arbitrarily small, says nothing there),
// absolute for cosine, Jaccard and Kullback-Leibler, whole units for byte
// outputs, relative otherwise.
//
// The levels this processor lacks but the tests model (sapphire, turin) are
// measured on their model build, marked "model" in the report; the batch
// tiles of veknor_cdist and veknor_knn on one pair, marked "tile".

#include "core/registry.h"
#include "harness.h"
#include "model_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace veknor;
using veknor::testing::element_size;
using veknor::testing::is_complex;
using veknor::testing::load_scalar;
using veknor::testing::scalars_per_element;
using veknor::testing::store_scalar;

using real = long double;

// ---- inputs ------------------------------------------------------------------

struct distribution {
    // Goes into the JSON report without escaping, so it must hold no quote or backslash.
    // measure_curved also compares it with "wide magnitudes" to skip that distribution for
    // Mahalanobis, so renaming that entry changes what is measured.
    char const* name;
    // Takes the generator by reference, so each call advances the one stream that the operands of
    // a case share. The result is not yet rounded to the kernel's type; make_operand does that.
    std::function<real(std::mt19937_64&)> draw;
};

std::vector<distribution> value_distributions(veknor_datatype_t datatype) {
    // Half precision keeps its sums and squares inside 65504.
    real const spread = datatype == datatype_f16 || datatype == datatype_f16c ? 2 : 3;
    // The extremes push intermediate values to their limits: 127 - (-128) = 255 squares to 65025,
    // which no longer fits a signed 16-bit integer.
    if (datatype == datatype_i8)
        return {{"uniform -128..127", [](auto& r) { return real(std::uniform_int_distribution<int>(-128, 127)(r)); }},
                {"small -3..3", [](auto& r) { return real(std::uniform_int_distribution<int>(-3, 3)(r)); }},
                {"extremes -128, 127", [](auto& r) { return real(r() & 1 ? 127 : -128); }}};
    // For b8 each drawn byte holds eight bits: the uniform draw sets each bit with even odds, the
    // small one only touches the low three, and the extremes give bytes with all bits set or all
    // clear.
    if (datatype == datatype_u8 || datatype == datatype_b8)
        return {{"uniform 0..255", [](auto& r) { return real(std::uniform_int_distribution<int>(0, 255)(r)); }},
                {"small 0..6", [](auto& r) { return real(std::uniform_int_distribution<int>(0, 6)(r)); }},
                {"extremes 0, 255", [](auto& r) { return real(r() & 1 ? 255 : 0); }}};
    // Every remaining type lands here, complex ones included, whose real and imaginary parts are
    // separate draws. The signed distributions make sums cancel, while [0, 1] gives dot products
    // whose terms all have one sign.
    return {{"uniform [-1, 1]", [](auto& r) { return real(std::uniform_real_distribution<double>(-1, 1)(r)); }},
            {"uniform [0, 1]", [](auto& r) { return real(std::uniform_real_distribution<double>(0, 1)(r)); }},
            {"normal", [](auto& r) { return real(std::normal_distribution<double>(0, 1)(r)); }},
            {"wide magnitudes", [spread](auto& r) {
                 // The exponent is uniform, so each decade is equally likely. With spread 3 the
                 // division by 10^1.5 moves the magnitudes to about 10^-4.5 .. 10^1.5; with spread
                 // 2 they run from 10^-3 to 10. The sign is a separate draw.
                 real const exponent = std::uniform_real_distribution<double>(-spread, spread)(r);
                 return (r() & 1 ? 1 : -1) * std::pow(10.0L, exponent) / std::pow(10.0L, spread / 2);
             }}};
}

// Probability vectors: weights drawn as below, then normalised.
std::vector<distribution> weight_distributions() {
    // Each of the three draws is strictly positive, so the total that measure_dense divides by
    // can't be zero. The 1e-3 added to the exponential draw keeps that true when it returns 0.
    return {{"uniform weights", [](auto& r) { return real(std::uniform_real_distribution<double>(0.05, 1)(r)); }},
            {"exponential weights", [](auto& r) { return real(std::exponential_distribution<double>(1)(r)) + 1e-3L; }},
            {"skewed weights", [](auto& r) {
                 return std::pow(10.0L, real(std::uniform_real_distribution<double>(-2, 0)(r)));
             }}};
}

std::vector<std::size_t> vector_lengths(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    std::vector<std::size_t> lengths = {7, 128, 1536, 4096};
    // With 65536 entries the average weight would be 2^-16, below 2^-14, the smallest normal
    // half-precision number; with 4096 it is 2^-12 and stays normal. The test covers every type
    // but f32 and f64.
    bool const half_weights = (kind == metric_kl || kind == metric_js) && datatype != datatype_f64 &&
                              datatype != datatype_f32;
    // Longer distributions would make half-precision weights subnormal.
    if (!half_weights) lengths.push_back(65536);
    return lengths;
}

// One operand: stored in the kernel's type, with its exact values.
struct operand {
    std::vector<std::uint8_t> storage;
    // One entry per scalar, so a complex vector of n elements has 2n, real and imaginary parts
    // alternating.
    std::vector<real> values;
    void const* data() const { return storage.data(); }
};

// Calls `value` once per scalar in rising index order, which keeps seeded draws reproducible. The
// references are computed from what store_scalar returns, not from the drawn value, so rounding an
// input to its type is not charged to the kernel.
operand make_operand(veknor_datatype_t datatype, std::size_t elements, std::function<real(std::size_t)> const& value) {
    operand o;
    std::size_t const scalars = elements * scalars_per_element(datatype);
    o.storage.resize(elements * element_size(datatype) + 64);
    o.values.resize(scalars);
    for (std::size_t i = 0; i < scalars; ++i) o.values[i] = store_scalar(datatype, o.storage.data(), i, value(i));
    return o;
}

// ---- the worst case of one kernel ----------------------------------------------

struct worst_case {
    // Where the exact value is 0 the absolute error stands in, because no ratio exists.
    real relative = 0;  // largest |got - exact| / |exact|
    real absolute = 0;  // largest |got - exact|
    real scaled = 0;    // largest |got - exact| / scale, the caller's unit
    real budget = 0;    // largest |got - exact| / allowance
    std::string where;         // the input of the largest budget
    std::string scaled_where;  // the input of the largest scaled error
    // Counts recorded results, not kernel calls: a complex call adds two and an elementwise call
    // one per output element. Overflows are left out.
    std::size_t cases = 0;
    // A half-precision accumulator overflows where a sum passes 65504 (an
    // infinity, or a NaN where two meet): that input is counted, not measured.
    bool half_accumulator = false;
    std::size_t overflows = 0;

    // `scale` is what the error is read against; by default |exact|.
    void record(real got, real exact, real allowance, std::string const& what, real scale = -1) {
        // Returns before any maximum is touched, so an overflow shows only in its own counter. For
        // kernels without a half-precision accumulator a non-finite result falls through and
        // counts as an error.
        if (half_accumulator && !std::isfinite(double(got)) && std::isfinite(double(exact))) {
            ++overflows;
            return;
        }
        ++cases;
        // NaN has to become infinity here: std::max(relative, NaN) compares false and keeps the
        // old maximum, so a NaN result would otherwise vanish from the report.
        real const error = std::isnan(double(got)) ? INFINITY : std::fabs(got - exact);
        real const relative_error = exact != 0 ? error / std::fabs(exact) : error;
        relative = std::max(relative, relative_error);
        absolute = std::max(absolute, error);
        // A negative scale is the marker for "not given". A scale of 0, as for an exact value of
        // 0, makes the next step fall back to the absolute error.
        if (scale < 0) scale = std::fabs(exact);
        real const scaled_error = scale > 0 ? error / scale : error;
        // The test for an empty name lets the first case fill it even when its error is 0, so a
        // kernel without error still reports an input. Among equal errors the first one keeps the
        // name.
        if (scaled_error > scaled || scaled_where.empty()) scaled = std::max(scaled, scaled_error), scaled_where = what;
        // An allowance of 0 demands an exact result: no error uses 0 of the budget, and any error
        // uses an infinite share, which json_number prints as null.
        real const used = allowance > 0 ? error / allowance : (error == 0 ? 0 : INFINITY);
        if (used > budget || where.empty()) budget = std::max(budget, used), where = what;
    }
};

// The error its numerics allow a sum of `additions` terms of total magnitude
// `magnitude`, as the tests apply them.
real sum_allowance(kernel_numerics const& numerics, std::size_t additions, real magnitude) {
    // For 128 terms and an epsilon of 2^-24 the first part is 131 * 2^-24, about 7.8e-6 of the
    // magnitude. term_error does not grow with the length.
    return (numerics.epsilon * real(additions + 3) + numerics.term_error) * magnitude;
}

std::string describe(char const* distribution_name, std::size_t n) {
    return std::string(distribution_name) + ", n=" + std::to_string(n);
}

void measure_dense(registry_row const& row, kernel_link const& link, punned_kernel kernel, worst_case& worst) {
    // The cast is valid only for kernels of the dense signature; measure ensures it by choosing
    // this function from the kernel's shape.
    auto const call = reinterpret_cast<dense_kernel>(kernel);
    veknor_metric_kind_t const kind = row.kind;
    veknor_datatype_t const datatype = row.datatype;
    kernel_numerics const& numerics = link.numerics;
    bool const divergence = kind == metric_kl || kind == metric_js;
    std::vector<distribution> const distributions =
        divergence ? weight_distributions() : value_distributions(datatype);
    for (distribution const& d : distributions)
        for (std::size_t n : vector_lengths(kind, datatype))
            for (unsigned trial = 0; trial < 3; ++trial) {
                // The seed depends only on length and trial, for example 128 * 131 + 2 = 16770, so
                // every capability level of a measure gets the same inputs and their errors can be
                // compared.
                std::mt19937_64 random(n * 131 + trial);
                // Draws from the shared generator, so the two calls below give different operands,
                // a first.
                auto make = [&]() {
                    if (!divergence) return make_operand(datatype, n, [&](std::size_t) { return d.draw(random); });
                    std::vector<real> weights(n);
                    real total = 0;
                    // All weights must be drawn before the first is stored, since each is divided
                    // by the total. The stored weights sum to 1 only up to rounding, which does no
                    // harm because the reference uses the stored ones.
                    for (real& w : weights) total += w = d.draw(random);
                    return make_operand(datatype, n, [&](std::size_t i) { return weights[i] / total; });
                };
                operand const a = make(), b = make();
                // Complex kernels put the real part in the first slot and the imaginary part in
                // the second; the other measures are read from the first alone.
                double result[2] = {0, 0};
                call(a.data(), b.data(), n, result);
                std::string const what = describe(d.name, n);
                auto const& x = a.values;
                auto const& y = b.values;
                if (is_complex(datatype)) {
                    bool const conjugate = kind == metric_vdot;
                    real re = 0, im = 0, magnitude_re = 0, magnitude_im = 0;
                    for (std::size_t i = 0; i < n; ++i) {
                        // vdot conjugates the first operand. For a = 1+2i and b = 3+4i it gives
                        // 11-2i, the plain product -5+10i.
                        real const ar = x[2 * i], ai = conjugate ? -x[2 * i + 1] : x[2 * i + 1];
                        real const br = y[2 * i], bi = y[2 * i + 1];
                        re += ar * br - ai * bi, im += ar * bi + ai * br;
                        // Magnitudes add the absolute products, so the allowance stays the same
                        // size when the signed sum cancels to almost nothing.
                        magnitude_re += std::fabs(ar * br) + std::fabs(ai * bi);
                        magnitude_im += std::fabs(ar * bi) + std::fabs(ai * br);
                    }
                    // Each part sums two products per element, hence 2n additions. The parts are
                    // recorded separately, each against its own magnitude.
                    worst.record(result[0], re, sum_allowance(numerics, 2 * n, magnitude_re), what + ", real",
                                 magnitude_re);
                    worst.record(result[1], im, sum_allowance(numerics, 2 * n, magnitude_im), what + ", imaginary",
                                 magnitude_im);
                    continue;
                }
                real const got = result[0];
                switch (kind) {
                case metric_dot: {
                    real sum = 0, magnitude = 0;
                    for (std::size_t i = 0; i < n; ++i) sum += x[i] * y[i], magnitude += std::fabs(x[i] * y[i]);
                    worst.record(got, sum, sum_allowance(numerics, n, magnitude), what, magnitude);
                    break;
                }
                case metric_l2sq:
                case metric_l2: {
                    real sum = 0;
                    // Squares can't cancel, so the sum serves as its own magnitude and the default
                    // relative scale is meaningful.
                    for (std::size_t i = 0; i < n; ++i) sum += (x[i] - y[i]) * (x[i] - y[i]);
                    if (kind == metric_l2sq) {
                        worst.record(got, sum, sum_allowance(numerics, n, sum) + numerics.finish_error * sum, what);
                    } else {
                        real const root = std::sqrt(sum);
                        // A square root halves a small relative error: a sum that is 1 % too large
                        // gives a root about 0.5 % too large. The error of the root itself is
                        // added in full.
                        worst.record(got, root, sum_allowance(numerics, n, root) / 2 + numerics.finish_error * root,
                                     what);
                    }
                    break;
                }
                case metric_cos: {
                    real ab = 0, aa = 0, bb = 0;
                    for (std::size_t i = 0; i < n; ++i) ab += x[i] * y[i], aa += x[i] * x[i], bb += y[i] * y[i];
                    real const similarity = ab / std::sqrt(aa * bb);
                    // Errors of the three sums, each at most gamma of |a||b|,
                    // and of the finishing reciprocal roots.
                    real const gamma = numerics.epsilon * real(n + 3) + numerics.term_error;
                    // The dot product contributes one gamma and the two norms half a gamma each
                    // through the root, which makes two. Integer kernels, whose epsilon is 0,
                    // still get 4 * 2^-24, about 2.4e-7, for finishing. The scale of 1 makes the
                    // scaled error absolute.
                    worst.record(got, 1 - similarity, 2 * gamma + numerics.finish_error * std::fabs(similarity) +
                                                          (numerics.epsilon ? 4 * numerics.epsilon : 4 * 0x1p-24L),
                                 what, 1);
                    break;
                }
                case metric_hamming:
                case metric_jaccard: {
                    std::uint64_t differ = 0, both = 0, either = 0;
                    for (std::size_t i = 0; i < n; ++i) {
                        // The stored values are whole numbers, so the conversion loses nothing.
                        // For 1100 and 1010 in binary, two bits differ, one is in both and three
                        // are in either: Hamming 2, Jaccard 1 - 1/3.
                        unsigned const u = unsigned(x[i]), v = unsigned(y[i]);
                        differ += __builtin_popcount(u ^ v), both += __builtin_popcount(u & v);
                        either += __builtin_popcount(u | v);
                    }
                    // Two inputs without a set bit have no ratio; the reference defines their
                    // Jaccard distance as 1.
                    real const exact = kind == metric_hamming ? real(differ)
                                                               : (either ? 1 - real(both) / real(either) : 1);
                    // The Jaccard ratio is one f64 division.
                    worst.record(got, exact, kind == metric_hamming ? 0 : 0x1p-52L, what,
                                 kind == metric_hamming ? -1 : 1);
                    break;
                }
                case metric_kl:
                case metric_js: {
                    // Added inside the logarithms, it keeps a weight that rounded to 0 from
                    // producing an infinity or NaN. It belongs to the definition being compared,
                    // so it must match what the kernels compute.
                    real const epsilon = 1e-7L;
                    real sum = 0, magnitude = 0, weights = 0;
                    for (std::size_t i = 0; i < n; ++i) {
                        real const p = x[i], q = y[i];
                        if (kind == metric_kl) {
                            // A term is negative where p is below q, so the divergence can be far
                            // smaller than its terms; the magnitude keeps their true size.
                            real const term = p * std::log((p + epsilon) / (q + epsilon));
                            sum += term, magnitude += std::fabs(term), weights += p;
                        } else {
                            // The midpoint carries the same epsilon as both numerators, so equal
                            // weights give a quotient of 1 and a term of 0.
                            real const m = (p + q) / 2 + epsilon;
                            real const tp = p * std::log((p + epsilon) / m), tq = q * std::log((q + epsilon) / m);
                            sum += (tp + tq) / 2, magnitude += (std::fabs(tp) + std::fabs(tq)) / 2;
                            weights += p + q;
                        }
                    }
                    // The term error is multiplied by the weights rather than by the terms: where
                    // p is close to q the term nearly vanishes, but the rounding error of its
                    // logarithm does not.
                    real const allowance = numerics.epsilon * real(n + 3) * magnitude + numerics.term_error * weights;
                    if (kind == metric_kl) {
                        worst.record(got, sum, allowance, what, 1);
                    } else {
                        // Rounding may leave the sum of near-equal distributions just below zero,
                        // where the root would be NaN.
                        real const distance = std::sqrt(std::max<real>(sum, 0));
                        // An error e in the sum moves the root by about e / (2 * distance): 1e-6
                        // at distance 0.25 becomes 2e-6. At distance 0 that formula fails, and the
                        // root of the whole allowance, 1e-3 here, is the bound.
                        worst.record(got, distance,
                                     (distance > 0 ? allowance / (2 * distance) : std::sqrt(allowance)) +
                                         numerics.finish_error * distance,
                                     what);
                    }
                    break;
                }
                default: break;
                }
            }
}

// Compares the size of the intersection of two random sets, for plain and paired kernels alike.
// Counts must be exact, so no numerics are needed and the allowance is 0.
void measure_sparse(registry_row const& row, punned_kernel kernel, worst_case& worst) {
    bool const paired = row.kind == metric_y || row.kind == metric_z;
    std::uint64_t const largest = row.datatype == datatype_u16 ? 0xFFFF : 0xFFFFFFFF;
    for (std::size_t n : {16, 128, 1536, 4096, 20000})
        for (std::uint64_t spread : {2, 16, 1024}) {
            std::mt19937_64 random(n * 7 + spread);
            // A spread of 2 fills half the universe, so about half the members are common; 1024
            // leaves almost none. The cap keeps 16-bit members representable: 20000 * 16 = 320000
            // becomes 65536. The addition is done in 64 bits, where 0xFFFFFFFF + 1 does not wrap.
            std::uint64_t const universe = std::min<std::uint64_t>(largest + 1, n * spread);
            auto members = [&]() {
                std::vector<std::uint32_t> set;
                std::uniform_int_distribution<std::uint64_t> draw(0, universe - 1);
                // Ends because the universe holds at least as many values as are wanted.
                // Duplicates go whenever the size reaches n or a multiple of 1024: if 16 draws
                // leave 13 distinct members, the loop goes on for at least three more.
                while (set.size() < std::min<std::uint64_t>(n, universe)) {
                    set.push_back(std::uint32_t(draw(random)));
                    if (set.size() % 1024 == 0 || set.size() == n) {
                        std::sort(set.begin(), set.end());
                        set.erase(std::unique(set.begin(), set.end()), set.end());
                    }
                }
                std::sort(set.begin(), set.end());
                set.erase(std::unique(set.begin(), set.end()), set.end());
                return set;
            };
            std::vector<std::uint32_t> const x = members(), y = members();
            std::vector<std::uint32_t> common;
            // Needs both sets in ascending order, which `members` guarantees.
            std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(common));
            std::vector<std::uint16_t> const x16(x.begin(), x.end()), y16(y.begin(), y.end());
            bool const narrow = row.datatype == datatype_u16;
            void const* a = narrow ? static_cast<void const*>(x16.data()) : x.data();
            void const* b = narrow ? static_cast<void const*>(y16.data()) : y.data();
            double result = 0;
            // Paired kernels take two more pointers between the sets and their lengths; null is
            // passed, since only the count is compared.
            if (paired)
                reinterpret_cast<paired_sparse_kernel>(kernel)(a, b, nullptr, nullptr, x.size(), y.size(), &result);
            else
                reinterpret_cast<sparse_kernel>(kernel)(a, b, x.size(), y.size(), &result);
            worst.record(result, real(common.size()), 0,
                         std::to_string(x.size()) + " members from " + std::to_string(universe));
        }
}

void measure_curved(registry_row const& row, kernel_link const& link, punned_kernel kernel, worst_case& worst) {
    auto const call = reinterpret_cast<curved_kernel>(kernel);
    bool const complex = is_complex(row.datatype);
    bool const mahalanobis = row.kind == metric_mahalanobis;
    // Scalars per matrix entry, used as the stride of `entries`.
    std::size_t const words = complex ? 2 : 1;
    for (std::size_t n : {7, 64, 256})
        for (distribution const& d : value_distributions(row.datatype)) {
            if (mahalanobis && std::string(d.name) == "wide magnitudes") continue;
            // Vectors and matrix come from this one stream in the order a, b, matrix; changing the
            // order changes every input.
            std::mt19937_64 random(n);
            operand const a = make_operand(row.datatype, n, [&](std::size_t) { return d.draw(random); });
            operand const b = make_operand(row.datatype, n, [&](std::size_t) { return d.draw(random); });
            // Symmetric and diagonally dominant: positive definite.
            std::vector<real> entries(n * n * words);
            std::uniform_real_distribution<double> unit(-1, 1);
            // Fills the lower triangle and mirrors it. Off the diagonal the entries are at most
            // 1/n, so for n = 7 a row's others sum to at most 6/7, below the 1.5 on the diagonal.
            // Complex entries are mirrored without conjugation, and their diagonal is real.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j <= i; ++j)
                    for (std::size_t part = 0; part < words; ++part)
                        entries[(i * n + j) * words + part] = entries[(j * n + i) * words + part] =
                            i == j ? (part ? 0 : 1.5L) : unit(random) / real(n);
            operand const c = make_operand(row.datatype, n * n, [&](std::size_t i) { return entries[i]; });
            double result[2] = {0, 0};
            call(a.data(), b.data(), c.data(), n, result);
            auto const& x = a.values;
            auto const& y = b.values;
            auto const& m = c.values;
            std::string const what = describe(d.name, n);
            if (!complex) {
                real sum = 0, magnitude = 0;
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j) {
                        // Mahalanobis puts the difference of the vectors on both sides of the
                        // matrix; a bilinear form has x on the left and y on the right.
                        real const left = mahalanobis ? x[i] - y[i] : x[i];
                        real const right = mahalanobis ? x[j] - y[j] : y[j];
                        sum += left * m[i * n + j] * right, magnitude += std::fabs(left * m[i * n + j] * right);
                    }
                // The count of additions grows with 2n, not with the n * n terms, as for a sum
                // along each row followed by a sum of the rows: 130 for n = 64.
                real const allowance = sum_allowance(link.numerics, 2 * n + 2, magnitude);
                if (mahalanobis) {
                    // The matrix is positive definite, so the sum is positive for different
                    // vectors and the root and the division below are defined.
                    real const distance = std::sqrt(sum);
                    worst.record(result[0], distance, allowance / (2 * distance) + link.numerics.finish_error * distance,
                                 what);
                } else {
                    worst.record(result[0], sum, allowance, what, magnitude);
                }
                continue;
            }
            real re = 0, im = 0, magnitude = 0;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) {
                    real const cr = m[2 * (i * n + j)], ci = m[2 * (i * n + j) + 1];
                    // The matrix entry times y comes first, then x times that, without conjugating
                    // x: x = i, an entry of 1 and y = i give -1.
                    real const tr = cr * y[2 * j] - ci * y[2 * j + 1], ti = cr * y[2 * j + 1] + ci * y[2 * j];
                    re += x[2 * i] * tr - x[2 * i + 1] * ti, im += x[2 * i] * ti + x[2 * i + 1] * tr;
                    // Multiplied out, this is the sum of all eight absolute products, of which
                    // each part uses four. One magnitude therefore bounds both parts, generously.
                    magnitude += (std::fabs(x[2 * i]) + std::fabs(x[2 * i + 1])) * (std::fabs(cr) + std::fabs(ci)) *
                                 (std::fabs(y[2 * j]) + std::fabs(y[2 * j + 1]));
                }
            real const allowance = sum_allowance(link.numerics, 2 * n + 2, magnitude);
            worst.record(result[0], re, allowance, what + ", real", magnitude);
            worst.record(result[1], im, allowance, what + ", imaginary", magnitude);
        }
}

void measure_elementwise(registry_row const& row, kernel_link const& link, punned_kernel kernel, worst_case& worst) {
    bool const fma = row.kind == metric_fma;
    veknor_datatype_t const datatype = row.datatype;
    bool const integer = datatype == datatype_i8 || datatype == datatype_u8;
    // Byte products are scaled back into the byte range.
    double const product_scale = datatype == datatype_i8 ? 1.0 / 128 : datatype == datatype_u8 ? 1.0 / 255 : 1.0;
    struct weights {
        double alpha, beta;
    };
    std::vector<weights> const choices = fma ? std::vector<weights>{{0.75 * product_scale, -0.5}, {product_scale, 1}}
                                             : std::vector<weights>{{0.3, -0.7}, {1, 1}, {-1.5, 2.25}};
    // Rounding to the output type: whole units for bytes, half a subnormal
    // step for half precision (results below 2^-14 are subnormal there).
    real const smallest_step = integer ? 1.0L : datatype == datatype_f16 ? 0x1p-25L : 1e-30L;
    for (distribution const& d : value_distributions(datatype))
        for (weights const w : choices) {
            // Three more than 4096, so the loop ends on a remainder that is no full vector.
            std::size_t const n = 4099;
            // A constant seed gives every pair of weights, and every level, the same operands.
            std::mt19937_64 random(n);
            operand const a = make_operand(datatype, n, [&](std::size_t) { return d.draw(random); });
            operand const b = make_operand(datatype, n, [&](std::size_t) { return d.draw(random); });
            operand const c = make_operand(datatype, n, [&](std::size_t) { return d.draw(random); });
            std::vector<std::uint8_t> out(n * element_size(datatype) + 64);
            if (fma) reinterpret_cast<fma_kernel>(kernel)(a.data(), b.data(), c.data(), n, w.alpha, w.beta, out.data());
            else reinterpret_cast<wsum_kernel>(kernel)(a.data(), b.data(), n, w.alpha, w.beta, out.data());
            std::string const what = std::string(d.name) + ", alpha " + std::to_string(w.alpha) + ", beta " +
                                     std::to_string(w.beta);
            for (std::size_t i = 0; i < n; ++i) {
                // The operands are long double, so the double weights are widened and the
                // reference is not rounded to double.
                real const first = fma ? w.alpha * a.values[i] * b.values[i] : w.alpha * a.values[i];
                real const second = fma ? w.beta * c.values[i] : w.beta * b.values[i];
                real exact = first + second;
                // Mirrors the saturation of byte outputs. The reference is not rounded to a whole
                // number, so correct rounding still shows an error of up to half a unit, within
                // the step of 1 that the allowance adds.
                if (datatype == datatype_i8) exact = std::clamp<real>(exact, -128, 127);
                if (datatype == datatype_u8) exact = std::clamp<real>(exact, 0, 255);
                real const allowance = 3 * link.numerics.epsilon * (std::fabs(first) + std::fabs(second)) +
                                       link.numerics.finish_error * std::fabs(exact) + smallest_step;
                // Bytes in whole units; floats against the terms, so that a
                // cancelling pair is not read as a relative blow-up.
                real const scale = integer ? 1 : std::max(std::fabs(first) + std::fabs(second), smallest_step);
                // Each element is a case of its own, so one bad lane can't be averaged away.
                worst.record(load_scalar(datatype, out.data(), i), exact, allowance, what, scale);
            }
        }
}

std::string json_number(real value) {
    // JSON has no infinity. Null thus marks a result that was NaN or infinite, or an error where
    // none is allowed.
    if (std::isinf(double(value))) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", double(value));
    return text;
}

void measure(registry_row const& row, kernel_link const& link, punned_kernel kernel, worst_case& worst) {
    // Must be set before the first record call, which reads it. Half-precision accumulation is
    // recognised by its epsilon alone.
    worst.half_accumulator = link.numerics.epsilon == precision::f16;
    // The shape decides which signature the untyped pointer is cast to, so a kernel listed under
    // the wrong shape would be called with the wrong arguments.
    switch (testing::shape_of(row.kind, row.datatype)) {
    case testing::shape::dense:
    case testing::shape::complex: measure_dense(row, link, kernel, worst); break;
    case testing::shape::sparse:
    case testing::shape::paired_sparse: measure_sparse(row, kernel, worst); break;
    case testing::shape::curved:
    case testing::shape::curved_complex: measure_curved(row, link, kernel, worst); break;
    case testing::shape::fma:
    case testing::shape::wsum: measure_elementwise(row, link, kernel, worst); break;
    }
}

void print(registry_row const& row, kernel_link const& link, worst_case const& worst, bool model, bool& first) {
    // The comma goes before each object except the first, so the list never ends in one, however
    // many kernels are skipped.
    std::printf("%s  {\"kernel\": \"%s\", \"measure\": \"%s_%s\", \"capability\": \"%s\", \"model\": %s, "
                "\"tile\": %s, "
                "\"max_relative_error\": %s, \"max_absolute_error\": %s, \"max_scaled_error\": %s, "
                "\"budget_used\": %s, \"worst_input\": \"%s\", \"worst_scaled_input\": \"%s\", \"cases\": %zu, "
                "\"overflows\": %zu, \"epsilon\": %.3e, \"term_error\": %.3e, \"finish_error\": %.3e}",
                first ? "" : ",\n", link.name, metric_name(row.kind), datatype_name(row.datatype),
                capability_name(link.capability), model ? "true" : "false", is_pairwise(link) ? "false" : "true",
                json_number(worst.relative).c_str(),
                json_number(worst.absolute).c_str(), json_number(worst.scaled).c_str(),
                json_number(worst.budget).c_str(), worst.where.c_str(), worst.scaled_where.c_str(), worst.cases,
                worst.overflows, link.numerics.epsilon,
                link.numerics.term_error, link.numerics.finish_error);
    // Shows each finished kernel at once during a long run.
    std::fflush(stdout);
    first = false;
}

}  // namespace

int main() {
    veknor_capability_t const supported = veknor_capabilities();
    std::printf("[\n");
    bool first = true;
    for (std::size_t r = 0; r < registry_size; ++r) {
        registry_row const& row = registry[r];
        for (kernel_link const& link : row.links) {
            // A link with no capability is an empty slot of the row; the others need a level this
            // processor runs.
            if (!link.capability || !(supported & link.capability)) continue;
            punned_kernel kernel = nullptr;
            veknor_capability_t reported = 0;
            // A batch tile (what veknor_cdist and veknor_knn run) on one pair.
            if (!is_pairwise(link)) kernel = testing::pairwise_form(link);
            else veknor_find_kernel_punned(row.kind, row.datatype, supported, link.capability, &kernel, &reported);
            // No kernel found for this level means no entry in the report, rather than one with
            // zero errors.
            if (!kernel) continue;
            // Fresh for each link, so maxima of one level never leak into the next.
            worst_case worst;
            measure(row, link, kernel, worst);
            print(row, link, worst, false, first);
        }
    }
    // The levels this processor lacks, on their software model.
    for (testing::modelled_kernel const& k : testing::modelled_kernels()) {
        // A level the processor has is left to the loop above, so the same level is not reported
        // both natively and as a model.
        if (!is_pairwise(*k.link) || (supported & k.link->capability)) continue;
        worst_case worst;
        measure(*k.row, *k.link, k.model, worst);
        print(*k.row, *k.link, worst, true, first);
    }
    // The last object is printed without a line end, so this line supplies it. The exit status is
    // 0 whatever the errors: the program reports and does not judge.
    std::printf("\n]\n");
    return 0;
}
