// Inputs far beyond the caches, where a kernel may read its blocks another
// way (the registry walk stops at 65541 elements). Zero elements appended to
// the inputs add nothing, so a call over 32 MiB per operand, of which the
// first 1024 elements are set, must give the bits of the call over those
// 1024 elements (a multiple of every level's blocks times its chains): every
// dense, complex and element-wise link on every level this processor runs.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using veknor::kernel_link;
using veknor::registry_row;
using veknor::testing::shape;

struct registered_kernel {
    registry_row const* row;
    kernel_link const* link;
};

// The divergences are left out: a zero weight against a zero weight is
// their own special case, not "nothing".
bool zeros_add_nothing(registry_row const& row) {
    switch (veknor::testing::shape_of(row.kind, row.datatype)) {
    case shape::dense: return row.kind != metric_kl && row.kind != metric_js;
    case shape::complex:
    case shape::fma:
    case shape::wsum: return true;
    default: return false;
    }
}

std::vector<registered_kernel> long_input_kernels() {
    std::vector<registered_kernel> kernels;
    for (std::size_t r = 0; r < veknor::registry_size; ++r)
        if (zeros_add_nothing(veknor::registry[r]))
            for (kernel_link const& link : veknor::registry[r].links)
                if (veknor::is_pairwise(link)) kernels.push_back({&veknor::registry[r], &link});
    return kernels;
}

void PrintTo(registered_kernel const& k, std::ostream* out) { *out << k.link->name; }

class LongInputs : public ::testing::TestWithParam<registered_kernel> {};

TEST_P(LongInputs, TrailingZerosGiveTheBitsOfTheShortCall) {
    registered_kernel const k = GetParam();
    VEKNOR_SKIP_UNLESS(k.link->capability);
    veknor_datatype_t const datatype = k.row->datatype;
    std::size_t const element = veknor::testing::element_size(datatype);
    std::size_t const scalars = veknor::testing::scalars_per_element(datatype);
    std::size_t const set = 1024, n = ((std::size_t(32) << 20) + 4096) / element;
    std::vector<unsigned char> a(n * element), b(n * element), c(n * element), long_out(n * element),
        short_out(set * element);
    for (std::size_t i = 0; i < set * scalars; ++i) {
        veknor::testing::store_scalar(datatype, a.data(), i, 1.0L + (i % 7));
        veknor::testing::store_scalar(datatype, b.data(), i, 1.0L + (i % 5));
        veknor::testing::store_scalar(datatype, c.data(), i, 1.0L + (i % 3));
    }
    punned_kernel const kernel = k.link->kernel;
    ASSERT_NE(kernel, nullptr) << k.link->name << " is not built";
    switch (veknor::testing::shape_of(k.row->kind, datatype)) {
    case shape::fma:
        reinterpret_cast<fma_kernel>(kernel)(a.data(), b.data(), c.data(), n, 0.5, 0.25, long_out.data());
        reinterpret_cast<fma_kernel>(kernel)(a.data(), b.data(), c.data(), set, 0.5, 0.25, short_out.data());
        break;
    case shape::wsum:
        reinterpret_cast<wsum_kernel>(kernel)(a.data(), b.data(), n, 0.3, 0.7, long_out.data());
        reinterpret_cast<wsum_kernel>(kernel)(a.data(), b.data(), set, 0.3, 0.7, short_out.data());
        break;
    default: {  // dense and complex kernels write one or two doubles
        double long_result[2] = {0, 0}, short_result[2] = {0, 0};
        reinterpret_cast<dense_kernel>(kernel)(a.data(), b.data(), n, long_result);
        reinterpret_cast<dense_kernel>(kernel)(a.data(), b.data(), set, short_result);
        EXPECT_EQ(std::memcmp(long_result, short_result, sizeof long_result), 0)
            << k.link->name << ": " << long_result[0] << ", " << long_result[1] << " over " << n << " elements, "
            << short_result[0] << ", " << short_result[1] << " over " << set;
        return;
    }
    }
    EXPECT_EQ(std::memcmp(long_out.data(), short_out.data(), short_out.size()), 0) << k.link->name;
}

INSTANTIATE_TEST_SUITE_P(Kernels, LongInputs, ::testing::ValuesIn(long_input_kernels()),
                         [](::testing::TestParamInfo<registered_kernel> const& info) {
                             return veknor::testing::link_label(*info.param.row, *info.param.link);
                         });

}  // namespace
