// A NaN that reaches a distance's sums gives a NaN distance, on every level
// this processor runs and on the model of the others: never 0, which reads
// as "identical", nor a finite number that would rank garbage among real
// neighbours. One table of NaN placements over every link of the registry's
// cosine, Euclidean and divergence rows; the zero-norm rules of the cosine
// still hold for finite inputs.

#include "core/registry.h"
#include "harness.h"
#include "model/model_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using veknor::registry_row;
using veknor::testing::store_scalar;

bool propagates_nan(veknor_metric_kind_t kind) {
    return kind == metric_cos || kind == metric_l2sq || kind == metric_l2 || kind == metric_kl || kind == metric_js;
}

bool holds_nan(veknor_datatype_t datatype) {
    return datatype == datatype_f64 || datatype == datatype_f32 || datatype == datatype_f16 ||
           datatype == datatype_bf16;
}

struct nan_kernel {
    std::string label;
    registry_row const* row;
    veknor_capability_t capability;
    punned_kernel kernel;
    bool model;
};

void PrintTo(nan_kernel const& k, std::ostream* out) { *out << k.label; }

std::string test_name(::testing::TestParamInfo<nan_kernel> const& info) {
    std::string name = info.param.label;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// Every link of the `wanted` rows (batch tiles on one pair), then the model
// builds of the sapphire links among them.
std::vector<nan_kernel> kernels_of(bool (*wanted)(registry_row const&)) {
    std::vector<nan_kernel> kernels;
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        if (!wanted(row)) continue;
        for (veknor::kernel_link const& link : row.links)
            if (link.capability)
                kernels.push_back({veknor::testing::link_label(row, link), &row, link.capability,
                                   veknor::testing::pairwise_form(link), false});
    }
    for (veknor::testing::modelled_kernel const& k : veknor::testing::modelled_kernels())
        if (wanted(*k.row))
            kernels.push_back(
                {veknor::testing::link_label(*k.row, *k.link) + "/model", k.row, k.link->capability, k.model, true});
    return kernels;
}

// What the table ran and left out, reported once at the end.
struct table_totals {
    std::size_t hardware = 0, model = 0;
    std::map<std::string, std::size_t> skipped_by_reason;
};
table_totals& totals() {
    static table_totals t;
    return t;
}

class TableReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (totals().hardware + totals().model)
            std::printf("[ NAN      ] NaN table: %zu links on this processor, %zu on the model\n", totals().hardware,
                        totals().model);
        for (auto const& [reason, count] : totals().skipped_by_reason)
            std::printf("[ SKIPPED  ] NaN table: %zu links skipped: %s\n", count, reason.c_str());
    }
};
::testing::Environment* const table_report = ::testing::AddGlobalTestEnvironment(new TableReport);

// Skips, with its reason counted, a link that cannot run here.
bool runnable(nan_kernel const& k, bool count) {
    if (k.model) return true;
    std::string const reason = veknor::testing::unavailable(k.capability);
    if (reason.empty()) return true;
    if (count) ++totals().skipped_by_reason[reason];
    return false;
}

// Two NaN patterns per datatype: the default quiet NaN and the negative one
// with every payload bit set, which a logarithm read from the bit fields
// would take for a large finite number.
void store_nan(veknor_datatype_t datatype, void* data, std::size_t i, bool negative) {
    switch (datatype) {
    case datatype_f64: {
        std::uint64_t const bits = negative ? ~0ull : 0x7FF8000000000000ull;
        std::memcpy(static_cast<double*>(data) + i, &bits, sizeof bits);
        break;
    }
    case datatype_f32: {
        std::uint32_t const bits = negative ? ~0u : 0x7FC00000u;
        std::memcpy(static_cast<float*>(data) + i, &bits, sizeof bits);
        break;
    }
    case datatype_f16: static_cast<std::uint16_t*>(data)[i] = negative ? 0xFFFF : 0x7E00; break;
    default: static_cast<std::uint16_t*>(data)[i] = negative ? 0xFFFF : 0x7FC0; break;
    }
}

// Lengths with only a partial block (1), with full blocks and a partial
// last block for every block size up to 64 (67, 299, 1031), and with full
// blocks only (256).
constexpr std::size_t lengths[] = {1, 67, 256, 299, 1031};

struct placement {
    char const* what;
    bool in_a, in_b;
    bool zero_opposite;  // the other operand holds 0 where the NaN is
};
constexpr placement placements[] = {
    {"NaN in a", true, false, false},
    {"NaN in b", false, true, false},
    {"NaN in a against 0 in b", true, false, true},
    {"NaN in b against 0 in a", false, true, true},
    {"NaN in both", true, true, false},
};

// Finite operands the kernel reads alike on every level: values in
// [-0.5, 0.5], or positive weights about 1/n for the divergences.
std::vector<std::uint8_t> finite_operand(registry_row const& row, std::size_t n, std::mt19937_64& random) {
    std::vector<std::uint8_t> bytes(n * veknor::testing::element_size(row.datatype));
    bool const weights = row.kind == metric_kl || row.kind == metric_js;
    std::uniform_real_distribution<double> value(weights ? 0.05 : -0.5, weights ? 1.0 : 0.5);
    for (std::size_t i = 0; i < n; ++i)
        store_scalar(row.datatype, bytes.data(), i, value(random) / (weights ? double(n) : 1.0));
    return bytes;
}

// The serial kernels read binary16 exponent 31 as an ordinary binade
// (f16_to_f32): no f16 pattern is a NaN to them.
bool reads_nan(nan_kernel const& k) { return k.row->datatype != datatype_f16 || k.capability != cap_serial; }

class NanTable : public ::testing::TestWithParam<nan_kernel> {};

TEST_P(NanTable, NanInGivesNanOut) {
    nan_kernel const& k = GetParam();
    if (!runnable(k, true)) GTEST_SKIP() << veknor::testing::unavailable(k.capability);
    if (!reads_nan(k)) {
        ++totals().skipped_by_reason["f16 holds no NaN for the serial conversion"];
        GTEST_SKIP() << "the serial kernels read every f16 pattern as a number";
    }
    ++(k.model ? totals().model : totals().hardware);
    auto const call = reinterpret_cast<dense_kernel>(k.kernel);
    std::mt19937_64 random(std::hash<std::string>{}(k.label));
    for (std::size_t n : lengths) {
        std::vector<std::uint8_t> const a0 = finite_operand(*k.row, n, random), b0 = finite_operand(*k.row, n, random);
        std::vector<std::size_t> positions = {0, n / 2, n - 1};
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        for (std::size_t position : positions)
            for (placement const& p : placements)
                for (bool negative : {false, true}) {
                    std::vector<std::uint8_t> a = a0, b = b0;
                    if (p.in_a) store_nan(k.row->datatype, a.data(), position, negative);
                    if (p.in_b) store_nan(k.row->datatype, b.data(), position, negative);
                    if (p.zero_opposite) store_scalar(k.row->datatype, (p.in_a ? b : a).data(), position, 0);
                    double result = 0;
                    call(a.data(), b.data(), n, &result);
                    EXPECT_TRUE(std::isnan(result))
                        << k.label << ": " << p.what << " at " << position << " of " << n
                        << (negative ? " (negative NaN)" : "") << " gave " << result;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, NanTable,
                         ::testing::ValuesIn(kernels_of([](registry_row const& row) {
                             return propagates_nan(row.kind) && holds_nan(row.datatype);
                         })),
                         test_name);

// The finite counterpart: two zero norms give 0 and one zero norm 1, on
// every cosine link, in a full and in a partial block.
class CosineZeroNorms : public ::testing::TestWithParam<nan_kernel> {};

TEST_P(CosineZeroNorms, KeepTheirRules) {
    nan_kernel const& k = GetParam();
    if (!runnable(k, false)) GTEST_SKIP() << veknor::testing::unavailable(k.capability);
    auto const call = reinterpret_cast<dense_kernel>(k.kernel);
    veknor_datatype_t const datatype = k.row->datatype;
    for (std::size_t n : lengths) {
        std::vector<std::uint8_t> const zero(n * veknor::testing::element_size(datatype), 0);
        std::vector<std::uint8_t> other(zero.size());
        for (std::size_t i = 0; i < n; ++i) store_scalar(datatype, other.data(), i, (i % 5) + 1.0);
        double result = -1;
        call(zero.data(), zero.data(), n, &result);
        EXPECT_EQ(result, 0.0) << k.label << ": two zero vectors of " << n;
        call(zero.data(), other.data(), n, &result);
        EXPECT_EQ(result, 1.0) << k.label << ": a zero vector and another of " << n;
        call(other.data(), zero.data(), n, &result);
        EXPECT_EQ(result, 1.0) << k.label << ": another vector and a zero one of " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, CosineZeroNorms,
                         ::testing::ValuesIn(kernels_of([](registry_row const& row) { return row.kind == metric_cos; })),
                         test_name);

}  // namespace
