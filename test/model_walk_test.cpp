// The kernels of the modelled levels (sapphire, turin), built against the
// software models of AVX-512 FP16 and VP2INTERSECT, walked with the registry
// harness on every processor; and, where the processor has the instructions, the real
// kernels compared with their model builds.

#include "both_builds.h"
#include "harness.h"
#include "model_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using veknor::testing::modelled_kernel;

// Also serves as the GoogleTest parameter name, which must be unique within a suite and hold only
// letters, digits and underscores. The "/model" suffix is therefore added only to the label handed
// to check_kernel.
std::string label_of(modelled_kernel const& k) { return veknor::testing::link_label(*k.row, *k.link); }

// Calls checked per kernel on the model, reported once at the end.
std::size_t& model_calls() {
    // A function-local static is initialized on first use, so the tests and the report share one
    // counter whatever the order of static initialization.
    static std::size_t calls = 0;
    return calls;
}
std::size_t& model_kernels_walked() {
    static std::size_t kernels = 0;
    return kernels;
}

// GoogleTest tears a global environment down after the last test, when the counts are final.
// Nothing is printed if a filter left out the model walk.
class ModelReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (model_kernels_walked())
            std::printf("[ MODEL    ] %zu kernels of modelled levels checked on the model, %zu calls\n",
                        model_kernels_walked(), model_calls());
    }
};
::testing::Environment* const model_report = ::testing::AddGlobalTestEnvironment(new ModelReport);

TEST(ModelBuild, EveryModelledLinkHasBothBuilds) {
    std::vector<modelled_kernel> const kernels = veknor::testing::modelled_kernels();
    EXPECT_FALSE(kernels.empty());
    for (modelled_kernel const& k : kernels) {
        // find_level needs no null check here, as modelled_kernels() keeps only links whose level
        // was found. The real kernel may be null when its level is not built, but the model must
        // exist in every build.
        if (veknor::find_level(k.link->capability)->built) {
            EXPECT_NE(k.link->kernel, nullptr) << k.link->name << " is not built";
        }
        EXPECT_NE(k.model, nullptr) << k.link->name << " has no model build";
        // Equal addresses would mean that the model table points at the real kernel; ModelWalk
        // would then execute the real instructions on processors that may lack them.
        EXPECT_NE(k.model, k.link->kernel) << k.link->name << ": the model build took the real name";
    }
}

class ModelWalk : public ::testing::TestWithParam<modelled_kernel> {};

// Runs without a capability check, since only the model build is called. check_kernel returns the
// number of calls it made, which goes into the final report.
TEST_P(ModelWalk, MatchesReference) {
    modelled_kernel const k = GetParam();
    ASSERT_NE(k.model, nullptr);
    model_calls() +=
        veknor::testing::check_kernel(k.row->kind, k.row->datatype, k.model, k.link->numerics, label_of(k) + "/model");
    ++model_kernels_walked();
}

INSTANTIATE_TEST_SUITE_P(Kernels, ModelWalk, ::testing::ValuesIn(veknor::testing::modelled_kernels()),
                         [](::testing::TestParamInfo<modelled_kernel> const& info) { return label_of(info.param); });

// ---- real kernels against their model builds --------------------------------

using veknor::testing::shape;

// Kernels whose results depend on the processor's reciprocal or
// reciprocal-square-root estimates, which the model only bounds.
bool uses_estimates(veknor_metric_kind_t kind) { return kind == metric_cos || kind == metric_kl || kind == metric_js; }

bool same_value(double x, double y, bool estimated) {
    // NaN compares unequal even to itself, so it is settled first: two NaNs agree, and a NaN
    // against a number does not.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    if (!estimated) return x == y;
    // The bound is absolute near 0 and relative for large values: a real result of 0.5 allows a
    // difference of 0.015, and one of 100 allows 1.01.
    return std::fabs(x - y) <= 1e-2 * (1 + std::fabs(x));
}

// Random operands of the kernel's datatype: halves in [-1, 1] (positive
// weights for the divergences), any byte, or sorted sets.
std::vector<std::uint8_t> random_operand(modelled_kernel const& k, std::size_t scalars, std::mt19937& random) {
    veknor_datatype_t const datatype = k.row->datatype;
    // Sizes are counted in scalars, not elements, so a complex element counts as two. With 4-byte
    // elements of two scalars, 6 scalars take 6 * 4 / 2 = 12 bytes.
    std::vector<std::uint8_t> bytes(scalars * veknor::testing::element_size(datatype) /
                                    veknor::testing::scalars_per_element(datatype));
    bool const weights = k.row->kind == metric_kl || k.row->kind == metric_js;
    std::uniform_real_distribution<double> unit(weights ? 0.0 : -1.0, 1.0);
    for (std::size_t i = 0; i < scalars; ++i) {
        // Member i falls in [3i, 3i + 2], so the set is strictly increasing without duplicates: 0
        // to 2, then 3 to 5. Two sets share a member wherever their draws agree at the same index.
        // For u16 the values stay in range up to 21845 members.
        if (datatype == datatype_u16 || datatype == datatype_u32)
            veknor::testing::store_scalar(datatype, bytes.data(), i, (long double)(i * 3 + random() % 3));
        else if (datatype == datatype_i8 || datatype == datatype_u8)
            bytes[i] = std::uint8_t(random());
        else
            veknor::testing::store_scalar(datatype, bytes.data(), i, unit(random) / (weights ? scalars : 1));
    }
    return bytes;
}

// Runs `kernel` on the operands and returns what it wrote, as doubles.
std::vector<double> run(modelled_kernel const& k, punned_kernel kernel, std::vector<std::uint8_t> const* x,
                        std::size_t n, double alpha, double beta) {
    veknor_datatype_t const datatype = k.row->datatype;
    // Complex kernels write two doubles. Where a kernel writes one, the second stays 0 in both
    // runs and compares equal.
    std::vector<double> result(2, 0.0);
    switch (veknor::testing::shape_of(k.row->kind, datatype)) {
        case shape::dense:
        case shape::complex:
            reinterpret_cast<dense_kernel>(kernel)(x[0].data(), x[1].data(), n, result.data());
            break;
        case shape::curved:
        case shape::curved_complex:
            reinterpret_cast<curved_kernel>(kernel)(x[0].data(), x[1].data(), x[2].data(), n, result.data());
            break;
        case shape::sparse:
            // The second length must match sizes[1] in the test below, or the kernel would read
            // past its operand: n = 100 gives 57 members, n = 1 gives 7.
            reinterpret_cast<sparse_kernel>(kernel)(x[0].data(), x[1].data(), n, n / 2 + 7, result.data());
            break;
        case shape::paired_sparse:
            // The two null arguments are the operands these kernels do not read.
            reinterpret_cast<paired_sparse_kernel>(kernel)(x[0].data(), x[1].data(), nullptr, nullptr, n, n / 2 + 7,
                                                           result.data());
            break;
        case shape::fma:
        case shape::wsum: {
            std::vector<std::uint8_t> out(x[0].size());
            if (k.row->kind == metric_fma)
                reinterpret_cast<fma_kernel>(kernel)(x[0].data(), x[1].data(), x[2].data(), n, alpha, beta, out.data());
            else
                reinterpret_cast<wsum_kernel>(kernel)(x[0].data(), x[1].data(), n, alpha, beta, out.data());
            // Element-wise kernels return a vector, so the two preset slots give way to the n
            // output scalars and each one is compared.
            result.clear();
            for (std::size_t i = 0; i < n; ++i)
                result.push_back(double(veknor::testing::load_scalar(datatype, out.data(), i)));
            break;
        }
    }
    return result;
}

class HardwareAgreement : public ::testing::TestWithParam<modelled_kernel> {};

TEST_P(HardwareAgreement, RealKernelMatchesItsModelBuild) {
    modelled_kernel const k = GetParam();
    VEKNOR_SKIP_UNLESS(k.link->capability) << ", so the real kernel is not run";
    shape const form = veknor::testing::shape_of(k.row->kind, k.row->datatype);
    bool const curved = form == shape::curved || form == shape::curved_complex;
    bool const estimated = uses_estimates(k.row->kind);
    std::size_t const scalars_per = veknor::testing::scalars_per_element(k.row->datatype);
    // Seeding from the name gives a kernel the same operands on every run with the same standard
    // library, whatever its place in the registry.
    std::mt19937 random(std::uint32_t(std::hash<std::string>{}(k.link->name)));
    // Mostly one below, at and one above multiples of 16, so that full blocks, partial blocks and
    // both together occur.
    std::size_t const lengths[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 300, 1000};
    // Pairs of alpha and beta: a plain sum, each weight zero in turn to reach the scale branch,
    // and two general weights.
    double const weights[][2] = {{1, 1}, {0.5, 0}, {0, -0.75}, {0.3, -0.7}};
    for (std::size_t n : lengths) {
        // The matrix has n * n scalars, so work grows with the square of n: 10000 scalars at n =
        // 100, but a million at n = 1000.
        if (curved && n > 100) continue;
        // The third operand is the matrix of a curved form or the third vector of fma. It is drawn
        // for the other shapes too, though run() does not pass it to them.
        std::size_t const sizes[3] = {
            n * scalars_per, (form == shape::sparse || form == shape::paired_sparse ? n / 2 + 7 : n) * scalars_per,
            (curved ? n * n : n) * scalars_per};
        // Braces evaluate their initializers from left to right, which fixes the order in which
        // the three operands draw from the shared generator.
        std::vector<std::uint8_t> const x[3] = {random_operand(k, sizes[0], random),
                                                random_operand(k, sizes[1], random),
                                                random_operand(k, sizes[2], random)};
        for (auto const& w : weights) {
            // Both builds get the same const operands and weights, so a difference can come only
            // from the kernels.
            std::vector<double> const real = run(k, k.link->kernel, x, n, w[0], w[1]);
            std::vector<double> const modelled = run(k, k.model, x, n, w[0], w[1]);
            ASSERT_EQ(real.size(), modelled.size());
            for (std::size_t i = 0; i < real.size(); ++i)
                ASSERT_TRUE(same_value(real[i], modelled[i], estimated))
                    << k.link->name << " n=" << n << " word " << i << ": real " << real[i] << ", model " << modelled[i];
            if (form != shape::fma && form != shape::wsum) break;  // the weights matter to element-wise kernels only
        }
    }
}

// The labels may repeat those of ModelWalk, because parameter names need to be unique only within
// one suite.
INSTANTIATE_TEST_SUITE_P(Kernels, HardwareAgreement, ::testing::ValuesIn(veknor::testing::modelled_kernels()),
                         [](::testing::TestParamInfo<modelled_kernel> const& info) { return label_of(info.param); });

}  // namespace
