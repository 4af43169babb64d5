// The Jensen-Shannon distance on every level, where a tolerance cannot tell:
// empty and identical inputs must give a distance, never NaN.

#include "core/registry.h"
#include "model/model_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct js_kernel {
    std::string label;
    veknor_datatype_t datatype;
    punned_kernel kernel;
};

// Every Jensen-Shannon kernel this processor runs, and the model builds of the
// ones it cannot.
std::vector<js_kernel> js_kernels() {
    std::vector<js_kernel> kernels;
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        veknor::registry_row const& row = veknor::registry[r];
        if (row.kind != metric_js) continue;
        for (veknor::kernel_link const& link : row.links)
            if (link.capability && (veknor_capabilities() & link.capability))
                kernels.push_back({link.name, row.datatype, link.kernel});
    }
    for (veknor::testing::modelled_kernel const& k : veknor::testing::modelled_kernels())
        if (k.row->kind == metric_js) kernels.push_back({std::string(k.link->name) + " (model)", k.row->datatype, k.model});
    return kernels;
}

// n equal weights 1/n, stored in the datatype.
std::vector<std::uint8_t> uniform(veknor_datatype_t datatype, std::size_t n) {
    std::vector<std::uint8_t> bytes(n * 8);
    float const w = 1.0f / float(n);
    for (std::size_t i = 0; i < n; ++i) switch (datatype) {
        case datatype_f64: reinterpret_cast<double*>(bytes.data())[i] = 1.0 / double(n); break;
        case datatype_f32: reinterpret_cast<float*>(bytes.data())[i] = w; break;
        case datatype_f16: reinterpret_cast<veknor_f16_t*>(bytes.data())[i] = f32_to_f16(w); break;
        default: reinterpret_cast<veknor_bf16_t*>(bytes.data())[i] = f32_to_bf16(w); break;
        }
    return bytes;
}

TEST(JensenShannon, EmptyAndIdenticalInputsGiveADistance) {
    for (js_kernel const& k : js_kernels()) {
        auto const call = reinterpret_cast<dense_kernel>(k.kernel);
        double result = -1;
        call(nullptr, nullptr, 0, &result);
        EXPECT_EQ(result, 0.0) << k.label << " of empty inputs";
        for (std::size_t n : {1, 2, 7, 8, 9, 16, 17, 31, 33, 64, 100, 1000}) {
            std::vector<std::uint8_t> const p = uniform(k.datatype, n);
            call(p.data(), p.data(), n, &result);
            EXPECT_TRUE(result >= 0 && result < 0.02) << k.label << " of identical inputs, n=" << n << ": " << result;
        }
    }
}

}  // namespace
