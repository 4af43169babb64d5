// veknor_cdist and veknor_knn: every batch form of the registry this
// processor runs (each tile, and each pairwise link tiled one pair at a
// time, the sapphire and turin links on their model) over shapes around the
// driver's and the tiles' block sizes, with rows against guard pages, odd
// strides and fenced results, every entry bit for bit its pair alone (the
// registry walk checks each pair alone against its reference);
// reproducibility across thread counts and pools; the ordering of knn; and
// the table of bad arguments.

#include "core/batch.h"
#include "harness.h"
#include "model_registry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using veknor::kernel_link;
using veknor::kernel_numerics;
using veknor::registry_row;
using veknor::batch::selection;
using namespace veknor::testing;

// ---- what is walked -----------------------------------------------------

// A batch form to walk: a pairwise link tiled one pair at a time, or a tile
// kernel.
struct batch_link {
    // Points into the static registry, or to the row that a modelled kernel names. The walk does
    // not own it.
    registry_row const* row;
    std::string name;  // "veknor_dot_f32_skylake", "veknor_dot_f32_tile_skylake"
    // What the processor must have before the kernel may be called. It is not consulted for a
    // model.
    veknor_capability_t capability;
    kernel_numerics numerics;
    // Which of its two pointers is set decides how a pair is computed: with a tile present the
    // tile is used, and the pairwise member is only the serial kernel that goes with it.
    selection chosen;
    // True when the kernel comes from modelled_kernels(). It runs without the capability check and
    // gets its own suffix in the test name.
    bool model;
};

// Cuts the seven characters of the common prefix, so "veknor_dot_f32_skylake" becomes
// "dot_f32_skylake". The suffix keeps a modelled link apart from a registry link of the same name,
// because GoogleTest needs unique parameter names.
std::string label_of(batch_link const& l) {
    std::string label = l.name.substr(std::string("veknor_").size());
    return l.model ? label + "_model" : label;
}
// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(batch_link const& l, std::ostream* out) { *out << label_of(l); }

// The pairwise kernel to put beside a tile in a selection. Returns null if the row lists no serial
// pairwise link.
punned_kernel serial_kernel(registry_row const& row) {
    for (kernel_link const& link : row.links)
        if (veknor::is_pairwise(link) && link.capability == cap_serial) return link.kernel;
    return nullptr;
}

// Collects links without asking what the processor supports. BatchWalk::SetUp decides that for
// each one, so an unsupported link appears as a skipped test instead of vanishing from the list.
std::vector<batch_link> every_batch_link() {
    std::vector<batch_link> links;
    for (std::size_t r = 0; r < veknor::registry_size; ++r) {
        registry_row const& row = veknor::registry[r];
        if (!veknor::batch::has_batch_form(row.kind, row.datatype)) continue;
        for (kernel_link const& link : row.links) {
            // The null tile makes one_pair call this kernel directly, while cdist has to build its
            // batches from single pairs.
            if (veknor::is_pairwise(link))
                links.push_back({&row, link.name, link.capability, link.numerics,
                                 {row.kind, row.datatype, link.kernel, nullptr}, false});
            // The registry keeps kernels of different signatures under one function pointer type.
            // The pointer must be cast back to the tile signature before it is called.
            if (veknor::is_tile(link))
                links.push_back({&row, link.name, link.capability, link.numerics,
                                 {row.kind, row.datatype, serial_kernel(row),
                                  reinterpret_cast<veknor::batch::tile_kernel>(link.kernel)},
                                 false});
        }
    }
    // A modelled kernel keeps the name, capability and numerics of its link, but the function that
    // runs is the model, entered as a pairwise kernel with no tile.
    for (modelled_kernel const& k : modelled_kernels())
        if (veknor::batch::has_batch_form(k.row->kind, k.row->datatype))
            links.push_back({k.row, k.link->name, k.link->capability, k.link->numerics,
                             {k.row->kind, k.row->datatype, k.model, nullptr}, true});
    return links;
}

// The selection the public functions make for (kind, datatype).
selection best(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    // Zeroed first because EXPECT_TRUE does not stop the function: after a failed selection the
    // caller gets null kernels and not indeterminate ones. An ASSERT cannot be used in a function
    // that returns a value.
    selection chosen{};
    EXPECT_TRUE(veknor::batch::select(kind, datatype, veknor_capabilities(), VEKNOR_ALL_CAPABILITIES, &chosen));
    return chosen;
}

// Doubles per result. A complex pair yields two, so entry j of a result row starts at column 2j
// and the result strides double as well.
std::size_t words_of(veknor_datatype_t datatype) { return is_complex(datatype) ? 2 : 1; }
// Bytes in one scalar, the unit of alignment and padding. An f32c element has 8 bytes and two
// scalars, which gives 4.
std::size_t scalar_of(veknor_datatype_t datatype) { return element_size(datatype) / scalars_per_element(datatype); }

// ---- inputs ---------------------------------------------------------------

// A matrix of `count` rows of n elements at `stride` bytes, its bytes
// placed in a guarded region either ending at the upper guard page or
// starting one scalar after the lower one.
struct matrix {
    // Borrowed from the guarded region. The next matrix made in the same region overwrites these
    // bytes, so two matrices in use together need two regions.
    std::uint8_t* data = nullptr;
    std::size_t count = 0, stride = 0;
    std::uint8_t const* row(std::size_t i) const { return data + i * stride; }
};

// The last row has no padding after it, so its final element can touch the guard page: 3 rows of
// 32 bytes at stride 40 take 2 * 40 + 32 = 112 bytes. Zero rows must be handled apart, as count -
// 1 would wrap.
std::size_t matrix_bytes(std::size_t count, std::size_t stride, std::size_t row_bytes) {
    return count ? (count - 1) * stride + row_bytes : 0;
}

// The values depend on the state of the generator, so the order in which matrices are made is part
// of what makes a run repeatable.
matrix make_matrix(guarded_region& region, veknor_metric_kind_t kind, veknor_datatype_t datatype,
                   std::size_t count, std::size_t n, std::size_t padding_scalars, bool at_end,
                   std::mt19937_64& random) {
    std::size_t const row_bytes = n * element_size(datatype);
    matrix m;
    m.count = count;
    // Padding is counted in whole scalars, which keeps every row aligned: 7 floats and 1 scalar of
    // padding give 28 + 4 = 32 bytes.
    m.stride = row_bytes + padding_scalars * scalar_of(datatype);
    std::size_t const bytes = matrix_bytes(count, m.stride, row_bytes);
    // Ending at the guard exposes a read past the last row, and starting just after the lower one
    // exposes a read before the first. One matrix can only test one side, so callers alternate.
    m.data = at_end ? region.ending_at_guard(bytes) : region.starting_after_guard(bytes, scalar_of(datatype));
    // The weights for the divergences stay well above zero, so no logarithm or ratio meets a zero
    // weight. Divided by n below, a row of them sums to at most 1.
    std::uniform_real_distribution<double> unit(-1.0, 1.0), weight(0.05, 1.0);
    std::size_t const scalars = n * scalars_per_element(datatype);
    // The last row must not get the padding fill: matrix_bytes reserved nothing for it, and the
    // write would hit the guard page when the matrix ends there. In the floating-point types the
    // 0xFF bytes read as NaN, so a padding scalar that is used spoils the result visibly.
    for (std::size_t i = 0; i < count; ++i) {
        void* const row = m.data + i * m.stride;
        for (std::size_t s = 0; s < scalars; ++s) {
            // Wide enough to carry both the integer draws and the double draws without rounding
            // before store_scalar converts them.
            long double value;
            if (kind == metric_kl || kind == metric_js) value = weight(random) / n;
            else if (datatype == datatype_i8) value = std::uniform_int_distribution<int>(-128, 127)(random);
            else if (datatype == datatype_u8 || datatype == datatype_b8)
                value = std::uniform_int_distribution<int>(0, 255)(random);
            else value = unit(random) * (datatype == datatype_f16 || datatype == datatype_f16c ? 0.5 : 1.0);
            store_scalar(datatype, row, s, value);
        }
        // Padding between rows holds values no kernel may read.
        if (i + 1 < count) std::memset(static_cast<std::uint8_t*>(row) + row_bytes, 0xFF, m.stride - row_bytes);
    }
    return m;
}

// Results at a stride with a gap after each row and canaries all around;
// every word that is not a result must keep its canary.
constexpr std::uint64_t canary = 0xA5A5A5A5DEADBEEFull;

// With 2 rows, 3 columns and a gap of 1 there are 4 + 2 * 4 + 4 = 16 words, and the results sit in
// words 4 to 6 and 8 to 10.
struct fenced_matrix {
    std::vector<std::uint64_t> words;
    std::size_t rows, columns, stride_words;
    static constexpr std::size_t fence = 4;
    // The initialisers read the parameters and not the members, because words is declared first
    // and so is initialised before rows, columns and stride_words have values.
    fenced_matrix(std::size_t rows_, std::size_t columns_, std::size_t gap)
        : words(fence * 2 + rows_ * (columns_ + gap), canary), rows(rows_), columns(columns_),
          stride_words(columns_ + gap) {}
    // The first result lies after the leading fence. The pointer holds as long as words is not
    // resized, and nothing here resizes it.
    double* data() { return reinterpret_cast<double*>(words.data() + fence); }
    std::size_t stride_bytes() const { return stride_words * 8; }
    // Copies the bytes out, since the storage is declared as integers and the value wanted is a
    // double.
    double at(std::size_t i, std::size_t j) const {
        double value;
        std::memcpy(&value, &words[fence + i * stride_words + j], sizeof value);
        return value;
    }
    bool fences_intact() const {
        for (std::size_t w = 0; w < words.size(); ++w) {
            // The order of these tests matters. The first keeps w - fence from wrapping. With no
            // columns and no gap the stride is 0, but then the buffer is only the two fences, so
            // the first two tests fail for every word and the remainder by zero is not evaluated.
            bool const inside = w >= fence && w < words.size() - fence &&
                                (w - fence) % stride_words < columns && (w - fence) / stride_words < rows;
            // Words inside the result area are passed over here. A result that was not written
            // shows up when the entries are compared.
            if (!inside && words[w] != canary) return false;
        }
        return true;
    }
};

// Stricter than ==: it tells -0.0 from 0.0, and it accepts a NaN only when the other side is a NaN
// with the same bits.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// One pair alone: the pairwise kernel, or the tile of one pair.
void one_pair(selection const& chosen, void const* a, void const* b, std::size_t n, double* out) {
    // The zero strides are never stepped over, as there is one row on each side. A tile is thus
    // compared with itself on a 1 x 1 block, which shows that its results do not depend on the
    // shape of the batch, not that they are accurate.
    if (chosen.tile) chosen.tile(a, 0, 1, b, 0, 1, n, out, 0);
    else reinterpret_cast<dense_kernel>(chosen.pairwise)(a, b, n, out);
}

// ---- the walk: cdist ------------------------------------------------------

struct shape_case {
    // Either count may be zero. Such a batch must succeed and leave every canary in place.
    std::size_t a_count, b_count, n;
    std::size_t padding;  // scalars between rows
};

// Around the driver's blocks (16 a-rows; up to 64 b-rows; 16 queries; tiles
// of 16 to 256 database rows) and the kernels' blocks (up to 64 elements);
// 66 x 260 crosses the tiles' passes (64 a rows, 256 b rows at n = 20).
std::vector<shape_case> const& walk_shapes() {
    // Many sizes sit one below, at or above a block: 15, 16 and 17 rows, 64 and 65 rows, or n =
    // 257, which is four blocks of 64 and one element over. New shapes belong at the end, as a
    // shape's position selects its seed, its guard side and its result gap.
    static std::vector<shape_case> const shapes = {
        {0, 5, 8, 0},   {5, 0, 8, 0},   {1, 1, 1, 0},    {2, 3, 7, 1},   {1, 65, 16, 0},  {17, 1, 17, 3},
        {15, 17, 33, 1}, {16, 64, 64, 0}, {17, 65, 100, 1}, {3, 130, 5, 0}, {33, 9, 257, 3}, {2, 2, 1024, 1},
        {66, 260, 20, 2}, {1, 40, 45, 1},
    };
    return shapes;
}

// One instance per batch form. The cdist and knn walks share the check in SetUp.
class BatchWalk : public ::testing::TestWithParam<batch_link> {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies can call the
    // chosen kernel without checking again.
    void SetUp() override {
        batch_link const l = GetParam();
        // The capability is tested before anything else, since calling a kernel the processor
        // lacks would end the whole test program with an illegal instruction.
        if (!l.model) VEKNOR_SKIP_UNLESS(l.capability);
        // With both pointers null, one_pair would call through a null function pointer.
        ASSERT_TRUE(l.chosen.tile || l.chosen.pairwise) << l.name << " is not built";
    }
};

// Every entry of a batch is its pair computed alone, bit for bit.
TEST_P(BatchWalk, CdistMatchesEachPairAlone) {
    batch_link const l = GetParam();
    selection const chosen = l.chosen;
    veknor_datatype_t const datatype = chosen.datatype;
    std::size_t const words = words_of(datatype);
    // Static, so all the links reuse one pair of mappings. Each shape overwrites the matrices of
    // the shape before.
    static guarded_region a_region(std::size_t(4) << 20), b_region(std::size_t(4) << 20);
    std::size_t variant = 0;
    for (shape_case const& s : walk_shapes()) {
        // The seed depends on the link and the shape, so a failing shape gets the same data again
        // whether the other links run or not.
        std::mt19937_64 random(std::hash<std::string>{}(label_of(l)) + variant);
        // The increment happens here, after the old value is tested. The first shape has variant
        // 0: a ends at its guard, b starts after its own, and the result gap below sees 1. The
        // second shape reverses the sides and has no gap.
        bool const a_at_end = variant++ % 2 == 0;
        matrix const a = make_matrix(a_region, chosen.kind, datatype, s.a_count, s.n, s.padding, a_at_end, random);
        // One more scalar of padding than a, so the two strides always differ and a mix-up between
        // them changes what is read.
        matrix const b = make_matrix(b_region, chosen.kind, datatype, s.b_count, s.n, s.padding + 1, !a_at_end,
                                     random);
        fenced_matrix out(s.a_count, s.b_count * words, variant % 2);
        veknor_status_t const status =
            veknor::batch::cdist(chosen, a.data, a.count, a.stride, b.data, b.count, b.stride, s.n, out.data(),
                                 out.stride_bytes(), nullptr);
        // ASSERT leaves the test at the first bad status, before results that may not have been
        // written are compared.
        ASSERT_EQ(status, veknor_ok);
        ASSERT_TRUE(out.fences_intact()) << s.a_count << " x " << s.b_count << " at n=" << s.n
                                         << " wrote outside its results";
        // Counts the differing words of one shape. Only the first three are reported, so a broken
        // kernel does not print thousands of lines.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < s.a_count; ++i)
            for (std::size_t j = 0; j < s.b_count; ++j) {
                // Room for a complex result. A real kernel fills only the first double, and the
                // loop below then stops after one word, so the second is not read.
                double expected[2];
                one_pair(chosen, a.row(i), b.row(j), s.n, expected);
                for (std::size_t w = 0; w < words; ++w)
                    if (!same_bits(out.at(i, j * words + w), expected[w]) && mismatches++ < 3)
                        ADD_FAILURE() << s.a_count << " x " << s.b_count << " at n=" << s.n << ": entry (" << i
                                      << ", " << j << ") word " << w << " is " << out.at(i, j * words + w)
                                      << ", the pair alone gives " << expected[w];
            }
    }
}

// ---- the walk: knn --------------------------------------------------------

struct ranked {
    // A distance with the database row it belongs to. Keeping the index is what lets equal
    // distances be put in a definite order.
    double distance;
    veknor_size_t index;
};

// The expected order: by distance, descending for dot; ties by index; NaN last.
bool ranks_before(ranked const& x, ranked const& y, bool descending) {
    // NaN has to be handled before any comparison. With plain < it would be unordered against
    // everything, and std::sort requires a strict weak ordering.
    bool const x_nan = std::isnan(x.distance), y_nan = std::isnan(y.distance);
    if (x_nan || y_nan) return x_nan == y_nan ? x.index < y.index : y_nan;
    // The comparison is by value, so -0.0 and 0.0 count as a tie and fall through to the index.
    if (x.distance != y.distance) return descending ? x.distance > y.distance : x.distance < y.distance;
    return x.index < y.index;
}

// Checks knn's output against a full sort of each query's cdist row.
void expect_knn_matches_sorted_cdist(selection const& chosen, matrix const& queries, matrix const& database,
                                     std::size_t n, std::size_t k, veknor_batch_config_t const* config,
                                     std::string const& label) {
    // The table is computed without a configuration, whatever config is passed to knn. It is
    // therefore the fixed reference for every thread setting, and a pool in config sees only the
    // knn call.
    std::vector<double> table(queries.count * database.count);
    ASSERT_EQ(veknor::batch::cdist(chosen, queries.data, queries.count, queries.stride, database.data,
                                   database.count, database.stride, n, table.data(), database.count * 8, nullptr),
              veknor_ok);
    // One extra slot at each end, with knn given the address of the second. The 7 and the -3.0 at
    // the ends must survive, which catches a write just outside the k slots per query.
    std::vector<veknor_size_t> indices(queries.count * k + 2, 7);
    std::vector<double> distances(queries.count * k + 2, -3.0);
    ASSERT_EQ(veknor::batch::knn(chosen, queries.data, queries.count, queries.stride, database.data,
                                 database.count, database.stride, n, k, indices.data() + 1, distances.data() + 1,
                                 config),
              veknor_ok);
    EXPECT_EQ(indices.front(), 7u);
    EXPECT_EQ(indices.back(), 7u);
    EXPECT_EQ(distances.front(), -3.0);
    EXPECT_EQ(distances.back(), -3.0);
    // Dot is a similarity, where the largest value is the best match. The other kinds passed here
    // rank the smallest first.
    bool const descending = chosen.kind == metric_dot;
    for (std::size_t q = 0; q < queries.count; ++q) {
        std::vector<ranked> row(database.count);
        for (std::size_t d = 0; d < database.count; ++d) row[d] = {table[q * database.count + d], d};
        // Indices are unique, so no two entries compare equal and the result is the same although
        // std::sort is not stable.
        std::sort(row.begin(), row.end(), [&](ranked const& x, ranked const& y) { return ranks_before(x, y, descending); });
        for (std::size_t r = 0; r < k; ++r) {
            veknor_size_t const got_index = indices[1 + q * k + r];
            double const got_distance = distances[1 + q * k + r];
            // When k exceeds the number of rows, the slots left over must hold the index -1 and a
            // NaN distance. With 300 rows and k = 303 that applies to ranks 300, 301 and 302.
            if (r < row.size()) {
                // The distances are compared as bits, so a NaN among the real results matches the
                // NaN from cdist, which == would reject.
                if (got_index != row[r].index || !same_bits(got_distance, row[r].distance)) {
                    ADD_FAILURE() << label << ": query " << q << " rank " << r << " of k=" << k << " is ("
                                  << got_index << ", " << got_distance << "), the sorted cdist row has ("
                                  << row[r].index << ", " << row[r].distance << ")";
                    // One report per call is enough, as a single misplaced row shifts all the
                    // ranks after it.
                    return;
                }
            } else if (got_index != veknor_size_t(-1) || !std::isnan(got_distance)) {
                ADD_FAILURE() << label << ": query " << q << " slot " << r << " past the " << row.size()
                              << " database rows is (" << got_index << ", " << got_distance << ")";
                return;
            }
        }
    }
}

TEST_P(BatchWalk, KnnMatchesSortedCdist) {
    batch_link const l = GetParam();
    selection const chosen = l.chosen;
    // Complex results have no order to rank by, so knn must refuse them. The counts are zero and k
    // is 1, which leaves the datatype as the only reason for an error.
    if (is_complex(chosen.datatype)) {
        veknor_size_t index;
        double distance;
        EXPECT_EQ(veknor::batch::knn(chosen, nullptr, 0, 0, nullptr, 0, 0, 0, 1, &index, &distance, nullptr),
                  veknor_error_unsupported);
        return;
    }
    static guarded_region q_region(std::size_t(1) << 20), d_region(std::size_t(1) << 20);
    std::mt19937_64 random(std::hash<std::string>{}(label_of(l)));
    std::size_t const n = 33;
    matrix const queries = make_matrix(q_region, chosen.kind, chosen.datatype, 17, n, 1, true, random);
    // Not const, because row 17 is copied over rows 5, 40 and 299 next. Those four rows are then
    // equally far from any query and must come out in the order 5, 17, 40, 299.
    matrix database = make_matrix(d_region, chosen.kind, chosen.datatype, 300, n, 0, false, random);
    // Repeated rows give equal distances, ordered by index.
    for (std::size_t d : {5, 40, 299}) std::memcpy(database.data + d * database.stride, database.row(17), n * element_size(chosen.datatype));
    // The best row alone, a partial selection, a complete ordering of the 300 rows, and three
    // slots more than there are rows.
    for (std::size_t k : {1, 10, 300, 303})
        expect_knn_matches_sorted_cdist(chosen, queries, database, n, k, nullptr,
                                        label_of(l) + " k=" + std::to_string(k));
}

// The label holds only letters, digits and underscores as long as the kernel name does, which
// GoogleTest requires of a parameter name.
std::string name_of(::testing::TestParamInfo<batch_link> const& info) { return label_of(info.param); }

INSTANTIATE_TEST_SUITE_P(Links, BatchWalk, ::testing::ValuesIn(every_batch_link()), name_of);

// ---- threads and pools ----------------------------------------------------

// A pool that runs every job on the calling thread, last first, and notes
// how it was used.
struct reverse_pool {
    std::atomic<int> calls{0};
    // Updated without synchronisation, which is enough because the tests call the library from one
    // thread at a time.
    std::size_t largest_count = 0;
    // A static member with an untyped first argument, as the configuration holds a plain function
    // pointer and hands back the pointer stored beside it.
    static void parallel_for(void* pool, veknor_size_t count, veknor_batch_job_t job, void* context) {
        auto* self = static_cast<reverse_pool*>(pool);
        self->calls++;
        self->largest_count = std::max<std::size_t>(self->largest_count, count);
        // Tests i before lowering it, which suits an unsigned counter: a count of 3 runs jobs 2, 1
        // and 0, and a count of 0 runs none. Results that rely on jobs finishing in rising order
        // would differ here.
        for (veknor_size_t i = count; i-- > 0;) job(context, i);
    }
};

// A pool that runs jobs on threads of its own, all at once.
void threaded_pool(void*, veknor_size_t count, veknor_batch_job_t job, void* context) {
    std::vector<std::thread> threads;
    // The lambda copies i, job and context. A reference to i would be read while the loop changes
    // it.
    for (veknor_size_t i = 0; i < count; ++i) threads.emplace_back([=] { job(context, i); });
    // All jobs are finished before the pool returns, so none still uses context when the caller
    // goes on.
    for (std::thread& t : threads) t.join();
}

// A pool that drops every job but the first: the results must still be whole.
void lossy_pool(void*, veknor_size_t, veknor_batch_job_t job, void* context) { job(context, 0); }

// The name appears in failure messages only. The configuration is passed to the library by
// address.
struct config_case {
    char const* name;
    veknor_batch_config_t config;
};

// The reverse pool's entry keeps a pointer to the argument, so the pool must outlive the returned
// list. No other entry refers to it, which is why its call count can be predicted exactly.
std::vector<config_case> configs(reverse_pool& pool) {
    return {{"threads 1", {1, nullptr, nullptr}},
            {"threads 2", {2, nullptr, nullptr}},
            {"threads 7", {7, nullptr, nullptr}},
            {"threads 0", {0, nullptr, nullptr}},
            {"reverse pool", {7, &reverse_pool::parallel_for, &pool}},
            {"threaded pool", {5, threaded_pool, nullptr}},
            {"lossy pool", {4, lossy_pool, nullptr}}};
}

struct repro_case {
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
};

// Compares one selection with itself under different ways of dividing the work. Whether its values
// are accurate is not the question here.
class BatchReproducible : public ::testing::TestWithParam<repro_case> {};

// Big enough that every configuration above splits the work.
TEST_P(BatchReproducible, SameBitsWhateverTheThreads) {
    repro_case const c = GetParam();
    selection const chosen = best(c.kind, c.datatype);
    std::size_t const words = words_of(c.datatype);
    static guarded_region a_region(std::size_t(8) << 20), b_region(std::size_t(8) << 20);
    // Mixes the kind and the datatype, so each case has its own data and gets the same data in
    // every run.
    std::mt19937_64 random(c.kind * 7919u + c.datatype);
    std::size_t const n = 128;
    matrix const a = make_matrix(a_region, c.kind, c.datatype, 150, n, 1, true, random);
    matrix const b = make_matrix(b_region, c.kind, c.datatype, 700, n, 0, false, random);

    // Computed without a configuration. Everything below must reproduce these bits, whether the
    // work is divided by threads, by a pool, by rows or by single pairs.
    std::vector<double> reference(a.count * b.count * words);
    ASSERT_EQ(veknor::batch::cdist(chosen, a.data, a.count, a.stride, b.data, b.count, b.stride, n,
                                   reference.data(), b.count * words * 8, nullptr),
              veknor_ok);
    reverse_pool pool;
    for (config_case const& setting : configs(pool)) {
        // Filled with -1.0 so that a block no job computed is seen as a difference. This matters
        // most for the lossy pool, which runs only job 0.
        std::vector<double> got(reference.size(), -1.0);
        ASSERT_EQ(veknor::batch::cdist(chosen, a.data, a.count, a.stride, b.data, b.count, b.stride, n, got.data(),
                                       b.count * words * 8, &setting.config),
                  veknor_ok);
        EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * 8), 0) << setting.name;
    }
    // Only one of the settings uses this pool, so one cdist means one call. The check must stay
    // ahead of the knn loop below, which uses the same pool again.
    EXPECT_EQ(pool.calls, 1);
    // The reverse pool's setting asks for 7 threads, and the library may not hand out more jobs
    // than that.
    EXPECT_LE(pool.largest_count, 7u);

    // Each entry alone, as a 1 x 1 batch, and each row as a 1 x b_count one.
    for (std::size_t i = 0; i < a.count; i += 7) {
        std::vector<double> row(b.count * words);
        // A stride of 0 is accepted for a and for the results because each has a single row, so no
        // second row is ever addressed.
        ASSERT_EQ(veknor::batch::cdist(chosen, a.row(i), 1, 0, b.data, b.count, b.stride, n, row.data(), 0, nullptr),
                  veknor_ok);
        // Row i of the reference starts i * b.count * words doubles in: for a complex type every
        // row is twice as long.
        EXPECT_EQ(std::memcmp(row.data(), &reference[i * b.count * words], row.size() * 8), 0) << "row " << i;
        // The start moves with i: rows 0, 7, 14, 21 and 28 begin at columns 0, 2, 4, 1 and 3.
        // Every position within a group of five is reached without computing all the pairs.
        for (std::size_t j = i % 5; j < b.count; j += 5) {
            double one[2];
            ASSERT_EQ(veknor::batch::cdist(chosen, a.row(i), 1, 0, b.row(j), 1, 0, n, one, 0, nullptr), veknor_ok);
            for (std::size_t w = 0; w < words; ++w)
                ASSERT_TRUE(same_bits(one[w], reference[(i * b.count + j) * words + w]))
                    << "entry (" << i << ", " << j << ") alone differs";
        }
    }

    // knn does not accept complex types, so the remaining comparisons do not apply to them.
    if (is_complex(c.datatype)) return;
    for (config_case const& setting : configs(pool))
        expect_knn_matches_sorted_cdist(chosen, a, b, n, 10, &setting.config, setting.name);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BatchReproducible,
                         ::testing::Values(repro_case{metric_dot, datatype_f32}, repro_case{metric_l2, datatype_f32},
                                           repro_case{metric_cos, datatype_f16}, repro_case{metric_l2sq, datatype_i8},
                                           repro_case{metric_hamming, datatype_b8},
                                           repro_case{metric_js, datatype_f32},
                                           repro_case{metric_vdot, datatype_f32c}),
                         [](::testing::TestParamInfo<repro_case> const& info) {
                             return std::string(veknor::metric_name(info.param.kind)) + "_" +
                                    veknor::datatype_name(info.param.datatype);
                         });

// Reads the count from the Linux proc file system. The text after the eight characters of
// "Threads:" begins with blanks, which stoul skips. Returns 0 if the line is not found.
std::size_t threads_of_this_process() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
    return 0;
}

// With a pool the library starts no thread; small batches do not call it.
TEST(BatchThreads, PoolRunsEveryJobAndTheLibraryStartsNoThread) {
    // Runs the jobs in order on the calling thread and looks at the thread count after each one,
    // while the library is still inside its call. A helper thread alive at that moment would raise
    // the maximum.
    struct counting_pool {
        std::size_t calls = 0, threads_seen = 0, before = 0;
        static void parallel_for(void* pool, veknor_size_t count, veknor_batch_job_t job, void* context) {
            auto* self = static_cast<counting_pool*>(pool);
            ++self->calls;
            for (veknor_size_t i = 0; i < count; ++i) {
                job(context, i);
                self->threads_seen = std::max(self->threads_seen, threads_of_this_process());
            }
        }
    } pool;
    // Taken before the call, so threads that the process already has are not blamed on the
    // library.
    pool.before = threads_of_this_process();
    // Asks for 16 threads, so there is every reason to start some if the pool were ignored.
    veknor_batch_config_t const config{16, &counting_pool::parallel_for, &pool};
    std::vector<float> a(400 * 256, 0.5f), b(400 * 256, 0.25f);
    std::vector<double> out(400 * 400);
    ASSERT_EQ(veknor_cdist(metric_dot, datatype_f32, a.data(), 400, 1024, b.data(), 400, 1024, 256, out.data(),
                           400 * 8, &config),
              veknor_ok);
    EXPECT_EQ(pool.calls, 1u);
    EXPECT_EQ(pool.threads_seen, pool.before);
    // The last entry is 256 products of 0.5 * 0.25 = 0.125, which is exactly 32. It is written
    // only if the final block was run.
    EXPECT_EQ(out[400 * 400 - 1], 32.0);

    // The pool is used again, so its count has to start from zero for the second check.
    pool.calls = 0;
    ASSERT_EQ(veknor_cdist(metric_dot, datatype_f32, a.data(), 4, 64, b.data(), 4, 64, 16, out.data(), 32, &config),
              veknor_ok);
    EXPECT_EQ(pool.calls, 0u) << "a 4 x 4 batch of 16 elements went to the pool";
    // Sixteen products of 0.125 give 2, so the small batch was computed although the pool was not
    // called.
    EXPECT_EQ(out[15], 2.0);
}

// ---- knn ordering ---------------------------------------------------------

// Exact values where the order is the point: ties, signed zeros, infinities
// and NaN (0 * infinity), for a distance and for a similarity.
TEST(BatchKnn, OrdersTiesAndNaN) {
    double const inf = INFINITY;
    // One-element rows: dot with the query [1] is the row's value; the
    // query [0] makes 0 * inf a NaN.
    std::vector<double> const database = {3, -0.0, inf, 1, 0.0, 3, -inf, 1};
    // Two queries of one element each, which is why the stride below is 8 bytes.
    double const queries[2] = {1, 0};
    std::vector<veknor_size_t> indices(2 * 8);
    std::vector<double> distances(2 * 8);
    ASSERT_EQ(veknor_knn(metric_dot, datatype_f64, queries, 2, 8, database.data(), 8, 8, 1, 8, indices.data(),
                         distances.data(), nullptr),
              veknor_ok);
    // The dot products with 1 in falling order: infinity at row 2, then 3 at rows 0 and 5, 1 at
    // rows 3 and 7, the two zeros at rows 1 and 4, and minus infinity at row 6. Row 1 holds -0.0
    // and still precedes row 4, as the zeros tie.
    std::vector<veknor_size_t> const by_similarity = {2, 0, 5, 3, 7, 1, 4, 6};
    EXPECT_EQ(std::vector<veknor_size_t>(indices.begin(), indices.begin() + 8), by_similarity);
    // Against [0]: 0 everywhere but NaN for the two infinities, which come last.
    std::vector<veknor_size_t> const with_nan = {0, 1, 3, 4, 5, 7, 2, 6};
    EXPECT_EQ(std::vector<veknor_size_t>(indices.begin() + 8, indices.end()), with_nan);
    // Ranks 6 and 7 of the second query, at 8 + 6 and 8 + 7. The NaN is reported as the distance,
    // while the indices remain those of real rows.
    EXPECT_TRUE(std::isnan(distances[14]) && std::isnan(distances[15]));

    ASSERT_EQ(veknor_knn(metric_l2sq, datatype_f64, queries, 1, 8, database.data(), 8, 8, 1, 5, indices.data(),
                         distances.data(), nullptr),
              veknor_ok);
    // Squared distances from 1: rows 3 and 7 give 0, rows 1 and 4 give 1, and rows 0 and 5 give 4.
    // Only five slots are asked for, so the last tie is cut and the lower index must be the one
    // kept.
    std::vector<veknor_size_t> const by_distance = {3, 7, 1, 4, 0};
    EXPECT_EQ(std::vector<veknor_size_t>(indices.begin(), indices.begin() + 5), by_distance);
}

// One query: the database is cut into ranges, one per job, merged at the
// end. Hamming distances of long rows tie often, across ranges too.
TEST(BatchKnn, OneQuerySplitsTheDatabase) {
    // The database takes 16384 * 512 bytes, exactly 8 MiB for these one-byte types, and the region
    // leaves room beyond that.
    static guarded_region query_region(std::size_t(1) << 16), database_region(std::size_t(9) << 20);
    std::mt19937_64 random(42);
    std::size_t const n = 512, rows = 16384;
    // A row of 512 bytes has 4096 bits, so Hamming distances take at most 4097 values over 16384
    // rows and ties are certain. Dot adds the case where larger values rank first, which the merge
    // must also respect.
    for (veknor_metric_kind_t kind : {metric_hamming, metric_dot}) {
        veknor_datatype_t const datatype = kind == metric_hamming ? datatype_b8 : datatype_i8;
        selection const chosen = best(kind, datatype);
        matrix const query = make_matrix(query_region, kind, datatype, 1, n, 0, true, random);
        matrix const database = make_matrix(database_region, kind, datatype, rows, n, 0, false, random);
        // A new pool for each kind, so that the count below covers the calls of one kind only.
        reverse_pool pool;
        for (config_case const& setting : configs(pool))
            for (std::size_t k : {1, 10, 1000})
                expect_knn_matches_sorted_cdist(chosen, query, database, n, k, &setting.config,
                                                std::string(veknor::metric_name(kind)) + ", " + setting.name +
                                                    ", k=" + std::to_string(k));
        // One call for each of the three values of k. The cdist that builds the reference inside
        // the helper has no configuration and does not add to the count.
        EXPECT_EQ(pool.calls, 3) << "one query against " << rows << " rows was not split";
    }
}

TEST(BatchKnn, EmptyDatabaseFillsEverySlot) {
    // Read as two queries of two floats, 8 bytes apart. With k = 3 they fill all six slots of the
    // outputs.
    float const query[4] = {1, 2, 3, 4};
    veknor_size_t indices[6];
    double distances[6];
    // A null database is accepted because it has no rows. The same pointer with a nonzero count is
    // an argument error.
    ASSERT_EQ(veknor_knn(metric_l2, datatype_f32, query, 2, 8, nullptr, 0, 0, 2, 3, indices, distances, nullptr),
              veknor_ok);
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(indices[r], veknor_size_t(-1));
        EXPECT_TRUE(std::isnan(distances[r]));
    }
}

// Empty rows with null inputs are accepted, as by the pairwise functions.
TEST(BatchCdist, EmptyRowsWithNullInputs) {
    double out[6] = {9, 9, 9, 9, 9, 9};
    // Two rows by three at 24 bytes per result row fill all six doubles. The Jaccard distance of
    // two empty rows is defined here as 1.
    ASSERT_EQ(veknor_cdist(metric_jaccard, datatype_b8, nullptr, 2, 0, nullptr, 3, 0, 0, out, 24, nullptr), veknor_ok);
    for (double v : out) EXPECT_EQ(v, 1.0);
    // One row by three complex results is again six doubles. They still hold 1.0 from the call
    // before, so reading zeros proves that both words of each result were written.
    ASSERT_EQ(veknor_cdist(metric_dot, datatype_f32c, nullptr, 1, 0, nullptr, 3, 0, 0, out, 0, nullptr), veknor_ok);
    for (double v : out) EXPECT_EQ(v, 0.0);
}

// ---- bad arguments --------------------------------------------------------

struct bad_call {
    // One row of the table. Each call is meant to break a single rule, with the other arguments
    // valid, so that the code returned can be tied to that rule.
    char const* what;
    veknor_status_t expected;
    // The caller supplies fresh buffers of 64 floats, 16 indices and 16 doubles. A call may build
    // other pointers from them, but it has to stay within those sizes.
    std::function<veknor_status_t(float*, std::uint64_t*, double*)> call;  // inputs, indices, distances/results
};

TEST(BatchArguments, EveryBadCallReturnsItsCodeAndWritesNothing) {
    // Inputs: 8 rows of 4 floats; the outputs are checked for any write.
    constexpr std::size_t row = 16;
    // Chosen so that products wrap in 64 bits: 2^62 * 4 is 2^64, which becomes 0. A size computed
    // without an overflow check would look empty and be accepted.
    constexpr std::size_t huge = std::size_t(1) << 62;
    std::vector<bad_call> const cases = {
        {"kind without a batch form", veknor_error_unsupported,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_intersect, datatype_u16, x, 2, 8, x, 2, 8, 4, r, 16, nullptr);
         }},
        {"element-wise kind", veknor_error_unsupported,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_fma, datatype_f32, x, 2, row, x, 2, row, 4, r, 16, nullptr);
         }},
        {"hamming over f32", veknor_error_unsupported,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_hamming, datatype_f32, x, 2, row, x, 2, row, 4, r, 16, nullptr);
         }},
        {"unknown datatype", veknor_error_unsupported,
         [](float* x, std::uint64_t*, double* r) { return veknor_cdist(metric_dot, 8, x, 2, row, x, 2, row, 4, r, 16, nullptr); }},
        {"knn over a complex type", veknor_error_unsupported,
         [](float* x, std::uint64_t* i, double* d) {
             return veknor_knn(metric_dot, datatype_f32c, x, 2, row, x, 2, row, 2, 1, i, d, nullptr);
         }},
        {"unsupported before unsound", veknor_error_unsupported,
         [](float*, std::uint64_t*, double* r) {
             // Breaks two rules at once, null inputs and a kind without a batch form. The
             // unsupported code must win, so the kind is judged before the pointers.
             return veknor_cdist(metric_bilinear, datatype_f32, nullptr, 2, 0, nullptr, 2, 0, 4, r, 0, nullptr);
         }},
        {"null a", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, nullptr, 2, row, x, 2, row, 4, r, 16, nullptr);
         }},
        {"null b", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_l2, datatype_f32, x, 2, row, nullptr, 2, row, 4, r, 16, nullptr);
         }},
        {"null result", veknor_error_argument,
         [](float* x, std::uint64_t*, double*) {
             return veknor_cdist(metric_l2, datatype_f32, x, 2, row, x, 2, row, 4, nullptr, 16, nullptr);
         }},
        {"null b even with no a rows", veknor_error_argument,
         [](float*, std::uint64_t*, double* r) {
             // No pair would be computed, yet b claims two rows and must be readable. Compare the
             // valid case with no a rows further down, where b is a real pointer.
             return veknor_cdist(metric_l2, datatype_f32, nullptr, 0, row, nullptr, 2, row, 4, r, 16, nullptr);
         }},
        {"null queries", veknor_error_argument,
         [](float* x, std::uint64_t* i, double* d) {
             return veknor_knn(metric_l2, datatype_f32, nullptr, 2, row, x, 2, row, 4, 1, i, d, nullptr);
         }},
        {"null database", veknor_error_argument,
         [](float* x, std::uint64_t* i, double* d) {
             return veknor_knn(metric_l2, datatype_f32, x, 2, row, nullptr, 2, row, 4, 1, i, d, nullptr);
         }},
        {"null indices", veknor_error_argument,
         [](float* x, std::uint64_t*, double* d) {
             // The database begins at x + 8, right after the two query rows of four floats, so the
             // null pointer is the only thing wrong.
             return veknor_knn(metric_l2, datatype_f32, x, 2, row, x + 8, 2, row, 4, 1, nullptr, d, nullptr);
         }},
        {"null distances", veknor_error_argument,
         [](float* x, std::uint64_t* i, double*) {
             return veknor_knn(metric_l2, datatype_f32, x, 2, row, x + 8, 2, row, 4, 1, i, nullptr, nullptr);
         }},
        {"a stride below a row", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row - 4, x, 2, row, 4, r, 16, nullptr);
         }},
        {"b stride below a row", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row, x, 2, 4, 4, r, 16, nullptr);
         }},
        {"b8 stride below a row", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             // One byte short: 16 elements of b8 take 16 bytes.
             return veknor_cdist(metric_hamming, datatype_b8, x, 2, 15, x, 2, 16, 16, r, 16, nullptr);
         }},
        {"result stride below a result row", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row, x, 2, row, 4, r, 8, nullptr);
         }},
        {"complex result stride below two words per pair", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             // Two pairs of two doubles need 32 bytes per result row. The 16 given would be enough
             // for a real type.
             return veknor_cdist(metric_vdot, datatype_f32c, x, 2, row, x, 2, row, 2, r, 16, nullptr);
         }},
        {"queries stride below a row", veknor_error_argument,
         [](float* x, std::uint64_t* i, double* d) {
             return veknor_knn(metric_l2, datatype_f32, x, 2, 0, x, 2, row, 4, 1, i, d, nullptr);
         }},
        {"misaligned f32 row", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, reinterpret_cast<char*>(x) + 2, 1, row, x, 2, row, 4, r,
                                 16, nullptr);
         }},
        {"misaligned f32 stride", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             // 18 bytes are enough for a row of 16, but the second row would begin at an address
             // that is not a multiple of 4.
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row + 2, x, 2, row, 4, r, 16, nullptr);
         }},
        {"misaligned result", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             // Four bytes further on is aligned for a float but not for a double.
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row, x, 2, row, 4,
                                 reinterpret_cast<double*>(reinterpret_cast<char*>(r) + 4), 16, nullptr);
         }},
        {"n times the element size overflows", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, x, 1, 0, x, 1, 0, huge, r, 8, nullptr);
         }},
        {"rows times stride overflows", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, x, huge, row, x, 1, row, 4, r, 8, nullptr);
         }},
        {"b rows times a result overflows", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             // With n = 0 and a stride of 0 the inputs take no space, so only the result row can
             // overflow: 2^62 * 8 is 2^65.
             return veknor_cdist(metric_dot, datatype_f32, x, 1, row, x, huge, 0, 0, r, 0, nullptr);
         }},
        {"rows past the end of the address space", veknor_error_argument,
         [](float* x, std::uint64_t*, double* r) {
             // The stride is 2^64 - 68, a multiple of 4, so alignment is not the reason. The
             // extent, stride + 16 = 2^64 - 52, still fits in 64 bits. Only adding it to the
             // address of x runs past the end.
             return veknor_cdist(metric_dot, datatype_f32, x, 2, SIZE_MAX - 67, x, 1, row, 4, r, 8, nullptr);
         }},
        {"queries times k overflows", veknor_error_argument,
         [](float* x, std::uint64_t* i, double* d) {
             // Four queries times 2^62 wraps to 0 slots. With n = 0 the input sizes cannot cause
             // the error first.
             return veknor_knn(metric_l2, datatype_f32, x, 4, 0, x, 2, row, 0, huge, i, d, nullptr);
         }},
        {"result overlaps a", veknor_error_argument,
         [](float* x, std::uint64_t*, double*) {
             // The inputs are floats 0 to 7 and 16 to 23. Four doubles from x + 4 cover floats 4
             // to 11, so they overlap the second row of a and leave b alone.
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row, x + 16, 2, row, 4, reinterpret_cast<double*>(x + 4),
                                 16, nullptr);
         }},
        {"result overlaps b", veknor_error_argument,
         [](float* x, std::uint64_t*, double*) {
             // The results cover floats 22 to 29 and meet only the last two floats of b, so the
             // overlap test has to reach the end of the final row.
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row, x + 16, 2, row, 4,
                                 reinterpret_cast<double*>(x + 22), 16, nullptr);
         }},
        {"indices overlap the database", veknor_error_argument,
         [](float* x, std::uint64_t*, double* d) {
             // Two indices of 8 bytes cover floats 14 to 17, and the database ends with float 15.
             return veknor_knn(metric_l2, datatype_f32, x, 2, row, x + 8, 2, row, 4, 1,
                               reinterpret_cast<std::uint64_t*>(x + 14), d, nullptr);
         }},
        {"distances overlap the queries", veknor_error_argument,
         [](float* x, std::uint64_t* i, double*) {
             return veknor_knn(metric_l2, datatype_f32, x, 2, row, x + 8, 2, row, 4, 1, i,
                               reinterpret_cast<double*>(x), nullptr);
         }},
        {"indices overlap distances", veknor_error_argument,
         [](float* x, std::uint64_t*, double* d) {
             // Two queries with k = 2 need four slots in each output, so indices starting at d + 1
             // share three of them with the distances.
             return veknor_knn(metric_l2, datatype_f32, x, 2, row, x + 8, 2, row, 4, 2,
                               reinterpret_cast<std::uint64_t*>(d + 1), d, nullptr);
         }},
        // Nothing to write is not an error, and writes nothing.
        {"no a rows", veknor_ok,
         [](float* x, std::uint64_t*, double* r) {
             // Here x serves as both inputs. Inputs may overlap each other, since they are only
             // read.
             return veknor_cdist(metric_dot, datatype_f32, x, 0, row, x, 2, row, 4, r, 16, nullptr);
         }},
        {"no b rows", veknor_ok,
         [](float* x, std::uint64_t*, double* r) {
             return veknor_cdist(metric_dot, datatype_f32, x, 2, row, x, 0, row, 4, r, 16, nullptr);
         }},
        {"k = 0", veknor_ok,
         [](float* x, std::uint64_t* i, double* d) {
             return veknor_knn(metric_l2, datatype_f32, x, 2, row, x, 2, row, 4, 0, i, d, nullptr);
         }},
        {"no queries", veknor_ok,
         [](float* x, std::uint64_t* i, double* d) {
             return veknor_knn(metric_l2, datatype_f32, x, 0, row, x, 2, row, 4, 3, i, d, nullptr);
         }},
    };
    // New buffers for each case, so a stray write is reported under the call that made it and
    // cannot affect the next one.
    for (bad_call const& c : cases) {
        std::vector<float> inputs(64);
        for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i] = float(i % 7) - 3;
        std::vector<float> const inputs_before = inputs;
        std::vector<std::uint64_t> indices(16, canary);
        std::vector<double> results(16);
        // Puts the canary into the doubles as bytes. Converting the integer to a double would
        // store a different bit pattern.
        std::memcpy(results.data(), std::vector<std::uint64_t>(16, canary).data(), 16 * 8);
        // EXPECT and not ASSERT, so one wrong code does not hide the cases after it.
        EXPECT_EQ(c.call(inputs.data(), indices.data(), results.data()), c.expected) << c.what;
        EXPECT_EQ(inputs, inputs_before) << c.what << ": wrote into an input";
        EXPECT_EQ(indices, std::vector<std::uint64_t>(16, canary)) << c.what << ": wrote indices";
        for (double v : results) {
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            EXPECT_EQ(bits, canary) << c.what << ": wrote results";
        }
    }
}

// Scratch memory that cannot be had is reported, and nothing is written.
// A child process limits its address space and uses up what is left; the
// sanitizers' shadow memory would not survive the limit.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(BatchArguments, AllocationFailureIsReported) {
    std::size_t const queries = 20, rows = 4096, n = 64;
    // All the buffers are allocated before the fork, because the child will have no memory to get
    // once its limit is in force.
    std::vector<float> q(queries * n, 1.0f), d(rows * n, 2.0f);
    std::vector<veknor_size_t> indices(queries, 5);
    std::vector<double> distances(queries, 5.0);
    // The limit applies to a whole process and cannot be tried on the test program itself without
    // starving the tests that follow. The child has its own copy of the buffers, so it must judge
    // the outputs itself.
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        // The first number in statm is the total size of the address space in pages. It is read
        // before the limit is set, as opening a stream may itself allocate.
        statm >> pages;
        // The present size and 1 MiB more. The hard limit is left as getrlimit returned it.
        limit.rlim_cur = pages * std::size_t(sysconf(_SC_PAGESIZE)) + (std::size_t(1) << 20);
        setrlimit(RLIMIT_AS, &limit);
        // Volatile, so that the compiler cannot drop allocations whose results are not used.
        void* volatile taken;
        // Small blocks also use up the free space the allocator already holds, which the limit
        // alone would leave available to the library.
        do taken = malloc(4096);
        while (taken);
        veknor_status_t const status = veknor_knn(metric_l2sq, datatype_f32, q.data(), queries, n * 4, d.data(),
                                                  rows, n * 4, n, 1, indices.data(), distances.data(), nullptr);
        // The outputs started as 5, and a failed call must leave them so. No GoogleTest check is
        // used in the child, since reporting could need memory.
        bool const untouched = std::all_of(indices.begin(), indices.end(), [](veknor_size_t i) { return i == 5; }) &&
                               std::all_of(distances.begin(), distances.end(), [](double v) { return v == 5.0; });
        // _exit ends the child without running exit handlers or flushing output buffers inherited
        // from the parent. The exit code is the only thing it passes back.
        _exit(status == veknor_error_memory && untouched ? 0 : 1);
    }
    int status = 0;
    // Waits for this child in particular, which also keeps it from remaining as a zombie.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code means something only after a normal exit. A
    // child killed by a signal, as after a write through a null pointer, fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "knn with no memory left did not return veknor_error_memory with its outputs untouched";
}
#endif

}  // namespace
