// Tests that run a sapphire or turin kernel in both of its builds: the model
// build on every processor, the real kernel where the processor has the
// instructions (skipped, with the reason, elsewhere).
#pragma once

#include "model_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace veknor::testing {

enum class build { model, hardware };

inline char const* build_label(build b) { return b == build::model ? "model" : "hardware"; }
inline std::string build_name(::testing::TestParamInfo<build> const& info) { return build_label(info.param); }
inline void PrintTo(build b, std::ostream* out) { *out << build_label(b); }

inline std::string lacking(veknor_capability_t capability) {
    char const* instructions = capability == cap_turin ? "AVX-512 VP2INTERSECT" : "AVX-512 FP16";
    return std::string("this processor lacks ") + capability_name(capability) + " (" + instructions +
           "), so the real kernel is not run";
}

template <veknor_capability_t level>
class both_builds : public ::testing::TestWithParam<build> {
protected:
    void SetUp() override {
        if (GetParam() == build::hardware && !(veknor_capabilities() & level)) GTEST_SKIP() << lacking(level);
    }

    // The kernel `name` ("veknor_dot_f16_sapphire") in this instance's build.
    template <typename shape>
    shape kernel(char const* name) const {
        modelled_kernel const* found = find_modelled_kernel(name);
        if (!found) {
            ADD_FAILURE() << name << " is not a sapphire or turin kernel of the registry";
            return nullptr;
        }
        return reinterpret_cast<shape>(GetParam() == build::model ? found->model : found->link->kernel);
    }
};

}  // namespace veknor::testing
