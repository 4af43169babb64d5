// Every kernel of the registry (the batch tiles on one pair), on every
// capability this processor runs, against a long-double or exact reference
// within the kernel's documented error bounds, on guarded memory.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

using veknor::kernel_link;
using veknor::registry_row;

struct registered_kernel {
    registry_row const* row;
    kernel_link const* link;
};

std::vector<registered_kernel> every_kernel() {
    std::vector<registered_kernel> kernels;
    for (std::size_t r = 0; r < veknor::registry_size; ++r)
        for (kernel_link const& link : veknor::registry[r].links)
            if (link.capability) kernels.push_back({&veknor::registry[r], &link});
    return kernels;
}

// What the walk ran and what it could not run here, reported once at the end.
struct walk_totals {
    std::size_t kernels = 0, calls = 0;
    std::map<std::string, std::size_t> skipped_by_reason;
};

walk_totals& totals() {
    static walk_totals t;
    return t;
}

class SkipReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (totals().kernels)
            std::printf("[ WALKED   ] registry walk: %zu kernels checked in %zu calls\n", totals().kernels,
                        totals().calls);
        for (auto const& [reason, count] : totals().skipped_by_reason)
            std::printf("[ SKIPPED  ] registry walk: %zu kernels skipped: %s\n", count, reason.c_str());
    }
};
::testing::Environment* const skip_report = ::testing::AddGlobalTestEnvironment(new SkipReport);

void PrintTo(registered_kernel const& k, std::ostream* out) { *out << k.link->name; }

class RegistryWalk : public ::testing::TestWithParam<registered_kernel> {};

TEST_P(RegistryWalk, MatchesReference) {
    registered_kernel const k = GetParam();
    std::string const reason = veknor::testing::unavailable(k.link->capability);
    if (!reason.empty()) {
        ++totals().skipped_by_reason[reason];
        GTEST_SKIP() << reason;
    }
    ASSERT_NE(k.link->kernel, nullptr) << k.link->name << " is not built";
    // A batch tile runs on one pair here; core's batch tests take it over
    // whole rectangles.
    totals().calls += veknor::testing::check_kernel(k.row->kind, k.row->datatype,
                                                    veknor::testing::pairwise_form(*k.link), k.link->numerics,
                                                    veknor::testing::link_label(*k.row, *k.link));
    ++totals().kernels;
}

INSTANTIATE_TEST_SUITE_P(Kernels, RegistryWalk, ::testing::ValuesIn(every_kernel()),
                         [](::testing::TestParamInfo<registered_kernel> const& info) {
                             return veknor::testing::link_label(*info.param.row, *info.param.link);
                         });

}  // namespace
