// Fuzzes veknor_cdist and veknor_knn through the batch driver with every
// batch form this processor runs: each tile of the registry, and each
// pairwise link tiled one pair at a time. Each input picks the form, the
// shapes, the strides (sound or not), the pointers (null, overlapping, at
// an odd address), a thread count or a pool, k, and the bytes of every row,
// any values at all (NaN, infinities, subnormals). Then:
//  - the status must be the one the header's rules give for the arguments,
//    and on any status but veknor_ok nothing may be written;
//  - rows are exact heap blocks watched by AddressSanitizer, results are
//    fenced: nothing outside may be read or written;
//  - every cdist entry must be its pair computed alone, bit for bit;
//  - knn must be the sorted cdist row: indices and distance bits.
// A failure aborts, so that libFuzzer keeps the input.

#include "core/batch.h"
#include "core/registry.h"
#include "harness.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace veknor;

struct form {
    registry_row const* row;
    kernel_link const* link;
    batch::selection chosen;
};

std::vector<form> const& forms() {
    static std::vector<form> const found = [] {
        std::vector<form> list;
        veknor_capability_t const supported = veknor_capabilities();
        for (std::size_t r = 0; r < registry_size; ++r) {
            registry_row const& row = registry[r];
            if (!batch::has_batch_form(row.kind, row.datatype)) continue;
            punned_kernel serial = nullptr;
            for (kernel_link const& link : row.links)
                if (is_pairwise(link) && link.capability == cap_serial) serial = link.kernel;
            for (kernel_link const& link : row.links) {
                if (!link.kernel || !(link.capability & supported)) continue;
                batch::tile_kernel const tile = is_tile(link) ? reinterpret_cast<batch::tile_kernel>(link.kernel) : nullptr;
                list.push_back({&row, &link, {row.kind, row.datatype, tile ? serial : link.kernel, tile}});
            }
        }
        return list;
    }();
    return found;
}

[[noreturn]] void fail(form const& f, char const* what) {
    std::fprintf(stderr, "%s: %s\n", f.link->name, what);
    std::abort();
}

std::size_t scalar_bytes(veknor_datatype_t datatype) {
    return testing::element_size(datatype) / testing::scalars_per_element(datatype);
}

// A matrix of rows in an exact heap block (or none), its bytes from the
// input: AddressSanitizer reports a read past its last row.
struct matrix {
    std::unique_ptr<std::uint8_t[]> storage;
    std::uint8_t* data = nullptr;
    std::size_t count = 0, stride = 0, bytes = 0;
    std::vector<std::uint8_t> copy() const { return std::vector<std::uint8_t>(data, data + bytes); }
};

matrix make_matrix(FuzzedDataProvider& in, std::size_t count, std::size_t row_bytes, std::size_t scalar) {
    matrix m;
    m.count = count;
    m.stride = row_bytes + scalar * in.ConsumeIntegralInRange<std::size_t>(0, 3);
    m.bytes = count ? (count - 1) * m.stride + row_bytes : 0;
    if (m.bytes) {
        m.storage.reset(new std::uint8_t[m.bytes]);  // aligned for any scalar
        m.data = m.storage.get();
        std::memset(m.data, 0, m.bytes);
        std::vector<std::uint8_t> const fill = in.ConsumeBytes<std::uint8_t>(m.bytes);
        if (!fill.empty()) std::memcpy(m.data, fill.data(), fill.size());
    }
    return m;
}

// The same bits, or both NaN: which NaN operand an operation passes on, and
// so a NaN result's payload, can follow the order in which a tile feeds its
// operands.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); }

void reverse_pool(void*, veknor_size_t count, veknor_batch_job_t job, void* context) {
    for (veknor_size_t i = count; i-- > 0;) job(context, i);
}

// The measure of one pair alone.
void one_pair(batch::selection const& chosen, void const* a, void const* b, std::size_t n, double* out) {
    if (chosen.tile) chosen.tile(a, 0, 1, b, 0, 1, n, out, 0);
    else reinterpret_cast<dense_kernel>(chosen.pairwise)(a, b, n, out);
}

constexpr std::uint64_t canary = 0xA5A5A5A5DEADBEEFull;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::vector<form> const& all = forms();
    if (all.empty() || size < 4) return 0;
    FuzzedDataProvider in(data, size);
    form const& f = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    veknor_datatype_t const datatype = f.chosen.datatype;
    bool const complex = testing::is_complex(datatype);
    std::size_t const scalar = scalar_bytes(datatype), words = complex ? 2 : 1;
    std::size_t const n = in.ConsumeIntegralInRange<std::size_t>(0, 150);
    std::size_t const row_bytes = n * scalar * words;
    std::size_t const a_count = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    std::size_t const b_count = in.ConsumeIntegralInRange<std::size_t>(0, 80);
    bool const knn = !complex && in.ConsumeBool();
    std::size_t const k = knn ? in.ConsumeIntegralInRange<std::size_t>(0, b_count + 3) : 0;

    veknor_batch_config_t config{in.ConsumeIntegralInRange<veknor_size_t>(0, 3), nullptr, nullptr};
    if (in.ConsumeBool()) config.parallel_for = reverse_pool;

    // Arguments, sound unless the input says otherwise; `expected` follows
    // the header's rules.
    int const fault = in.ConsumeIntegralInRange(0, 9);
    matrix a = make_matrix(in, a_count, row_bytes, scalar), b = make_matrix(in, b_count, row_bytes, scalar);
    void const* a_data = a.data;
    void const* b_data = b.data;
    std::size_t a_stride = a.stride, b_stride = b.stride;
    veknor_status_t expected = veknor_ok;
    bool const a_read = a_count && row_bytes;
    if (fault == 1 && a_read) a_data = nullptr, expected = veknor_error_argument;
    if (fault == 2 && a_count > 1 && row_bytes) a_stride = row_bytes - 1, expected = veknor_error_argument;
    if (fault == 3 && b_count > 1 && row_bytes && scalar > 1) b_stride += 1, expected = veknor_error_argument;

    std::size_t const result_columns = knn ? k : b_count * words;
    std::size_t const result_rows = a_count;
    std::size_t const result_words = result_rows * result_columns;
    std::size_t const fence = 4;
    std::vector<std::uint64_t> out(result_words + 2 * fence, canary), index_out(result_words + 2 * fence, canary);
    double* const result = reinterpret_cast<double*>(out.data() + fence);
    veknor_size_t* const indices = reinterpret_cast<veknor_size_t*>(index_out.data() + fence);
    std::size_t result_stride = result_columns * 8;
    if (!knn && fault == 4 && a_count > 1 && result_columns) result_stride -= 8, expected = veknor_error_argument;
    double* result_pointer = result;
    if (fault == 5 && result_words) result_pointer = nullptr, expected = veknor_error_argument;
    // An output overlapping an input: the result placed over a's rows.
    bool overlapping = fault == 6 && a_read && result_words;
    if (overlapping) expected = veknor_error_argument;

    std::vector<std::uint8_t> const a_before = a.copy();
    veknor_status_t status;
    if (knn) {
        double* distances = overlapping ? reinterpret_cast<double*>(const_cast<void*>(a_data)) : result_pointer;
        if (overlapping && reinterpret_cast<std::uintptr_t>(distances) % 8) expected = veknor_error_argument;
        status = batch::knn(f.chosen, a_data, a_count, a_stride, b_data, b_count, b_stride, n, k, indices, distances,
                            &config);
    } else {
        double* target = overlapping ? reinterpret_cast<double*>(const_cast<void*>(a_data)) : result_pointer;
        status = batch::cdist(f.chosen, a_data, a_count, a_stride, b_data, b_count, b_stride, n, target,
                              result_stride, &config);
    }
    if (status != expected) {
        std::fprintf(stderr, "%zu x %zu at n=%zu, fault %d, knn %d k=%zu: status %d, expected %d\n", a_count,
                     b_count, n, fault, knn, k, status, expected);
        fail(f, "wrong status");
    }
    if (a.copy() != a_before) fail(f, "an input was written");
    for (std::size_t w = 0; w < out.size(); ++w) {
        bool const inside = w >= fence && w < fence + result_words;
        if ((status != veknor_ok || !inside) && out[w] != canary) fail(f, "a result was written where none may be");
        if ((status != veknor_ok || !inside) && index_out[w] != canary) fail(f, "an index was written where none may be");
    }
    if (status != veknor_ok || result_words == 0) return 0;

    // Every entry alone; for knn the sorted row of all entries.
    std::vector<double> row(b_count * words);
    for (std::size_t i = 0; i < a_count; ++i) {
        for (std::size_t j = 0; j < b_count; ++j)
            one_pair(f.chosen, a.data + i * a.stride, b.data + j * b.stride, n, &row[j * words]);
        if (!knn) {
            for (std::size_t c = 0; c < b_count * words; ++c)
                if (!same_bits(reinterpret_cast<double const*>(reinterpret_cast<std::uint8_t const*>(result) +
                                                               i * result_stride)[c],
                               row[c]))
                    fail(f, "a cdist entry differs from its pair alone");
            continue;
        }
        bool const descending = f.chosen.kind == metric_dot;
        std::vector<std::size_t> order(b_count);
        for (std::size_t j = 0; j < b_count; ++j) order[j] = j;
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            bool const x_nan = std::isnan(row[x]), y_nan = std::isnan(row[y]);
            if (x_nan || y_nan) return x_nan == y_nan ? x < y : y_nan;
            if (row[x] != row[y]) return descending ? row[x] > row[y] : row[x] < row[y];
            return x < y;
        });
        for (std::size_t r = 0; r < k; ++r) {
            veknor_size_t const got = indices[i * k + r];
            double const distance = result[i * k + r];
            if (r < b_count) {
                if (got != order[r] || !same_bits(distance, row[order[r]])) fail(f, "knn differs from the sorted row");
            } else if (got != veknor_size_t(-1) || !std::isnan(distance)) {
                fail(f, "a slot past the database is not (-1, NaN)");
            }
        }
    }
    return 0;
}
