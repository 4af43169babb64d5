// Portable divergences: the logarithm is accurate over the whole range of
// ratios, identical inputs give exactly 0, zero weights add exactly 0, and
// NaN inputs propagate.

#include "kernels/kernels.h"
#include "typed_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace veknor_test;

// A kernel called on values encoded in its type, and the values it then sees.
struct divergence {
    std::string name;
    double (*run)(values const& a, values const& b);
    values (*seen)(values const& x);
};

#define DIVERGENCE(metric, type)                                                  \
    divergence {                                                                  \
#metric "_" #type,                                                              \
            [](values const& a, values const& b) {                                      \
                auto const ea = encoded<veknor_##type##_t>(a, to_##type);               \
                auto const eb = encoded<veknor_##type##_t>(b, to_##type);               \
                double result = -1;                                                     \
                veknor_##metric##_##type##_serial(ea.data(), eb.data(), a.size(), &result); \
                return result;                                                          \
            },                                                                          \
            [](values const& x) { return encoded<double>(encoded<veknor_##type##_t>(x, to_##type), of_##type); } \
    }

std::vector<divergence> const kls = {DIVERGENCE(kl, f64), DIVERGENCE(kl, f32), DIVERGENCE(kl, f16),
                                     DIVERGENCE(kl, bf16)};
std::vector<divergence> const jss = {DIVERGENCE(js, f64), DIVERGENCE(js, f32), DIVERGENCE(js, f16),
                                     DIVERGENCE(js, bf16)};

long double const epsilon = 1e-7;

long double exact_kl(values const& p, values const& q) {
    long double sum = 0;
    for (std::size_t i = 0; i < p.size(); ++i) sum += p[i] * std::log((p[i] + epsilon) / (q[i] + epsilon));
    return sum;
}

TEST(ProbabilitySerial, DocumentedValues) {
    for (auto const& kl : kls) {
        // Ordinary ratios far from 1, on the values each type can hold.
        values const p = {0.5, 0.5}, q = {0.9, 0.1};
        double const exact = double(exact_kl(kl.seen(p), kl.seen(q)));
        EXPECT_NEAR(exact, 0.5108, 1e-3) << kl.name;
        EXPECT_NEAR(kl.run(p, q), exact, 1e-5 * exact) << kl.name;
        EXPECT_NEAR(kl.run({1}, {0}), std::log(1e7 + 1), 1e-5) << kl.name;  // a zero opposite a weight
        EXPECT_EQ(kl.run({}, {}), 0) << kl.name;
    }
    for (auto const& js : jss) {
        double const root_ln_2 = std::sqrt(std::log(2.0));  // 0.8326, disjoint distributions
        EXPECT_NEAR(js.run({1, 0}, {0, 1}), root_ln_2, 6.6e-4 * root_ln_2) << js.name;
        EXPECT_EQ(js.run({}, {}), 0) << js.name;
    }
}

TEST(ProbabilitySerial, IdenticalInputsAndZeroWeightsGiveExactlyZero) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(0, 3);
    values p(53);
    for (double& x : p) x = uniform(random);
    p[7] = 0, p[40] = 0;
    for (auto const& d : kls) EXPECT_EQ(d.run(p, p), 0) << d.name;
    for (auto const& d : jss) EXPECT_EQ(d.run(p, p), 0) << d.name;
    // The weight is p itself, without epsilon: p = 0 adds 0 whatever q is.
    for (auto const& kl : kls) {
        EXPECT_EQ(kl.run({0, 0, 0}, {0.5, 0, 7}), 0) << kl.name;
        EXPECT_EQ(kl.run({0, 0.25}, {60000, 0.25}), 0) << kl.name;
    }
}

// A single weight of 1 against q: the term is ln((1 + e) / (q + e)), within
// the logarithm's error over twelve decades of ratios on both sides of 1.
TEST(ProbabilitySerial, LogarithmIsAccurateOverTheWholeRange) {
    for (auto const& kl : kls)
        for (double q = 1e-6; q < 1e6; q *= 1.37) {
            values const qs = kl.seen({q});
            double const exact = double(exact_kl({1}, qs));
            EXPECT_NEAR(kl.run({1}, {q}), exact, 7e-6 + 1e-7 * std::fabs(exact)) << kl.name << " q=" << qs[0];
        }
}

TEST(ProbabilitySerial, NanPropagates) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    for (auto const& d : {kls[0], kls[1], kls[3], jss[0], jss[1], jss[3]}) {  // f16 holds no NaN
        EXPECT_TRUE(std::isnan(d.run({0.5, nan}, {0.5, 0.5}))) << d.name;
        EXPECT_TRUE(std::isnan(d.run({0.5, 0.5}, {0.5, nan}))) << d.name;
    }
}

}  // namespace
