// Tests that run a kernel of a modelled level (sapphire, turin) in both of
// its builds: the model build on every processor, the real kernel where the
// processor has the instructions and the build holds it (skipped, with the
// reason, elsewhere).
#pragma once

#include "../harness.h"
#include "model_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace veknor::testing {

enum class build { model, hardware };

inline char const* build_label(build b) { return b == build::model ? "model" : "hardware"; }
inline std::string build_name(::testing::TestParamInfo<build> const& info) { return build_label(info.param); }
inline void PrintTo(build b, std::ostream* out) { *out << build_label(b); }

template <veknor_capability_t level>
class both_builds : public ::testing::TestWithParam<build> {
protected:
    void SetUp() override {
        if (GetParam() == build::hardware) VEKNOR_SKIP_UNLESS(level) << ", so the real kernel is not run";
    }

    // The kernel `name` ("veknor_dot_f16_sapphire") in this instance's build.
    template <typename shape>
    shape kernel(char const* name) const {
        modelled_kernel const* found = find_modelled_kernel(name);
        if (!found) {
            ADD_FAILURE() << name << " is no kernel of a modelled level";
            return nullptr;
        }
        return reinterpret_cast<shape>(GetParam() == build::model ? found->model : found->link->kernel);
    }
};

}  // namespace veknor::testing
