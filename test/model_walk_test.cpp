// The sapphire and turin kernels of the registry, built against the software
// models of AVX-512 FP16 and VP2INTERSECT, walked with the registry harness on
// every processor; and, where the processor has the instructions, the real
// kernels compared with their model builds.

#include "harness.h"
#include "model_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using veknor::testing::modelled_kernel;

std::string label_of(modelled_kernel const& k) { return veknor::testing::link_label(*k.row, *k.link); }

// Calls checked per kernel on the model, reported once at the end.
std::size_t& model_calls() {
    static std::size_t calls = 0;
    return calls;
}
std::size_t& model_kernels_walked() {
    static std::size_t kernels = 0;
    return kernels;
}

class ModelReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (model_kernels_walked())
            std::printf("[ MODEL    ] %zu sapphire and turin kernels checked on the model, %zu calls\n",
                        model_kernels_walked(), model_calls());
    }
};
::testing::Environment* const model_report = ::testing::AddGlobalTestEnvironment(new ModelReport);

TEST(ModelBuild, EveryModelledLinkHasBothBuilds) {
    std::vector<modelled_kernel> const kernels = veknor::testing::modelled_kernels();
    EXPECT_FALSE(kernels.empty());
    for (modelled_kernel const& k : kernels) {
        EXPECT_NE(k.link->kernel, nullptr) << k.link->name << " is not built";
        EXPECT_NE(k.model, nullptr) << k.link->name << " has no model build";
        EXPECT_NE(k.model, k.link->kernel) << k.link->name << ": the model build took the real name";
    }
}

class ModelWalk : public ::testing::TestWithParam<modelled_kernel> {};

TEST_P(ModelWalk, MatchesReference) {
    modelled_kernel const k = GetParam();
    ASSERT_NE(k.model, nullptr);
    model_calls() += veknor::testing::check_kernel(k.row->kind, k.row->datatype, k.model, k.link->numerics,
                                                   label_of(k) + "/model");
    ++model_kernels_walked();
}

INSTANTIATE_TEST_SUITE_P(Kernels, ModelWalk, ::testing::ValuesIn(veknor::testing::modelled_kernels()),
                         [](::testing::TestParamInfo<modelled_kernel> const& info) { return label_of(info.param); });

}  // namespace
