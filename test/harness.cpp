/*
 * Checks numeric kernels against long double references over many lengths and memory placements,
 * and reports every mismatch as a test failure. check_kernel maps the metric and datatype to a
 * shape, which selects one of four checkers; each casts the type-erased kernel back to its real
 * signature, calls it on seeded random input and returns the number of calls made. The input sits
 * in page-guarded regions shared by all checkers, so that stray accesses fault. Floating-point
 * results may differ from the reference by a bound built from the kernel's declared error figures.
 * Tile kernels have another signature and must go through pairwise_form first.
 */
#include "harness.h"

#include "kernels/kernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

namespace veknor::testing {

// ---- guarded memory ---------------------------------------------------------

namespace {
std::size_t page_size() { return std::size_t(sysconf(_SC_PAGESIZE)); }
}  // namespace

// The capacity is rounded up to whole pages and one page is added on each side: with 4096-byte
// pages, 5000 bytes become 8192, and 16384 are mapped. Everything starts as PROT_NONE and only the
// middle is opened afterwards, so the outer two pages fault on any access. A failed mmap returns
// before base_ is assigned.
guarded_region::guarded_region(std::size_t capacity_bytes) {
    std::size_t const page = page_size();
    capacity_ = (capacity_bytes + page - 1) / page * page;
    mapped_ = capacity_ + 2 * page;
    void* mapping = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        ADD_FAILURE() << "mmap of " << mapped_ << " bytes failed";
        return;
    }
    base_ = static_cast<std::uint8_t*>(mapping);
    if (mprotect(base_ + page, capacity_, PROT_READ | PROT_WRITE) != 0) ADD_FAILURE() << "mprotect failed";
}

guarded_region::~guarded_region() {
    if (base_) munmap(base_, mapped_);
}

// Byte number `bytes` is the first byte of the upper guard page, so reading even one byte past the
// block faults. With 0 bytes the result is the end of the writable range, good as a bound but not
// for access. EXPECT_LE records a failure and carries on, so the caller still receives an address.
std::uint8_t* guarded_region::ending_at_guard(std::size_t bytes) {
    EXPECT_LE(bytes, capacity_);
    return base_ + page_size() + capacity_ - bytes;
}

// With offset 0 the byte just before the block lies in the lower guard page, which catches reads
// that begin too early. A nonzero offset leaves that many readable bytes in between, so such a
// block tests alignment rather than underruns.
std::uint8_t* guarded_region::starting_after_guard(std::size_t bytes, std::size_t offset) {
    EXPECT_LE(bytes + offset, capacity_);
    return base_ + page_size() + offset;
}

char const* placement_name(placement where) {
    switch (where) {
    case placement::end_at_guard: return "ending at a guard page";
    case placement::start_after_guard: return "starting after a guard page";
    case placement::misaligned_after_guard: return "misaligned after a guard page";
    }
    return "?";
}

// ---- element encodings ------------------------------------------------------

bool is_complex(veknor_datatype_t datatype) {
    return datatype == datatype_f64c || datatype == datatype_f32c || datatype == datatype_f16c ||
           datatype == datatype_bf16c;
}

bool is_integer(veknor_datatype_t datatype) { return datatype == datatype_i8 || datatype == datatype_u8; }

std::size_t scalars_per_element(veknor_datatype_t datatype) { return is_complex(datatype) ? 2 : 1; }

namespace {
std::size_t scalar_size(veknor_datatype_t datatype) {
    switch (datatype) {
    case datatype_f64:
    case datatype_f64c: return 8;
    case datatype_f32:
    case datatype_f32c:
    case datatype_u32: return 4;
    case datatype_f16:
    case datatype_f16c:
    case datatype_bf16:
    case datatype_bf16c:
    case datatype_u16: return 2;
    default: return 1;
    }
}
}  // namespace

// A complex element is two adjacent scalars, so datatype_f32c gives 4 * 2 = 8 bytes. Buffer sizes
// count elements and use this value, while load_scalar and store_scalar index by scalar.
std::size_t element_size(veknor_datatype_t datatype) { return scalar_size(datatype) * scalars_per_element(datatype); }

// The index counts scalars: element k of a complex array has its real part at 2k and its imaginary
// part at 2k + 1. Long double represents each of these types exactly, so loading adds no error to
// a reference. Types without a case of their own are read as unsigned bytes.
long double load_scalar(veknor_datatype_t datatype, void const* data, std::size_t i) {
    switch (datatype) {
    case datatype_f64:
    case datatype_f64c: return static_cast<double const*>(data)[i];
    case datatype_f32:
    case datatype_f32c: return static_cast<float const*>(data)[i];
    case datatype_f16:
    case datatype_f16c: return f16_to_f32(static_cast<std::uint16_t const*>(data)[i]);
    case datatype_bf16:
    case datatype_bf16c: return bf16_to_f32(static_cast<std::uint16_t const*>(data)[i]);
    case datatype_i8: return static_cast<std::int8_t const*>(data)[i];
    case datatype_u16: return static_cast<std::uint16_t const*>(data)[i];
    case datatype_u32: return static_cast<std::uint32_t const*>(data)[i];
    default: return static_cast<std::uint8_t const*>(data)[i];
    }
}

// Returns the value read back after rounding, which is what a kernel will see; references must be
// computed from that and not from the argument. Storing 3.6 as i8 returns 4, and storing 200
// returns 127.
long double store_scalar(veknor_datatype_t datatype, void* data, std::size_t i, long double value) {
    switch (datatype) {
    case datatype_f64:
    case datatype_f64c: static_cast<double*>(data)[i] = double(value); break;
    case datatype_f32:
    case datatype_f32c: static_cast<float*>(data)[i] = float(value); break;
    case datatype_f16:
    case datatype_f16c: static_cast<std::uint16_t*>(data)[i] = f32_to_f16(float(value)); break;
    case datatype_bf16:
    case datatype_bf16c: static_cast<std::uint16_t*>(data)[i] = f32_to_bf16(float(value)); break;
    case datatype_i8:
        // Rounding and clamping come before the cast because converting an out-of-range floating
        // value to an integer type is undefined. The u16 and u32 cases below do not clamp, so
        // their callers must pass values that fit.
        static_cast<std::int8_t*>(data)[i] = std::int8_t(std::clamp<long double>(std::nearbyint(value), -128, 127));
        break;
    case datatype_u16: static_cast<std::uint16_t*>(data)[i] = std::uint16_t(value); break;
    case datatype_u32: static_cast<std::uint32_t*>(data)[i] = std::uint32_t(value); break;
    default:
        static_cast<std::uint8_t*>(data)[i] = std::uint8_t(std::clamp<long double>(std::nearbyint(value), 0, 255));
        break;
    }
    return load_scalar(datatype, data, i);
}

// The shape decides which signature a kernel is cast to, so a metric listed under the wrong shape
// would be called with the wrong arguments. The datatype matters only for the curved forms and the
// default, where complex types return two result words instead of one.
shape shape_of(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    switch (kind) {
    case metric_intersect: return shape::sparse;
    case metric_y:
    case metric_z: return shape::paired_sparse;
    case metric_bilinear:
    case metric_mahalanobis: return is_complex(datatype) ? shape::curved_complex : shape::curved;
    case metric_fma: return shape::fma;
    case metric_wsum: return shape::wsum;
    default: return is_complex(datatype) ? shape::complex : shape::dense;
    }
}

std::string link_label(registry_row const& row, kernel_link const& link) {
    return std::string(metric_name(row.kind)) + "_" + datatype_name(row.datatype) + "_" +
           (is_tile(link) ? "tile_" : "") + capability_name(link.capability);
}

namespace {

// The tile is a template argument rather than a runtime one, so each instantiation is an ordinary
// function whose address fits in the table below. The fixed 0 and 1 arguments narrow the tile to a
// single pair, which leaves the a, b, n, result parameters that check_dense passes.
template <tile_of* tile>
void tile_of_one_pair(void const* a, void const* b, veknor_size_t n, veknor_distance_t* result) {
    tile(a, 0, 1, b, 0, 1, n, result, 0);
}

struct one_pair_form {
    char const* name;
    punned_kernel kernel;
};

// One function per tile of core/registry.def, for the tiles of the levels
// built; the pairwise links leave empty entries.
#define ROW(kind, type, ...) __VA_ARGS__,
#define LINK(...) one_pair_form{nullptr, nullptr}
#define LINK_REPORTING(...) one_pair_form{nullptr, nullptr}
#define TILE(cap, kernel, numerics) \
    one_pair_form{#kernel, VEKNOR_IF_BUILT(cap, reinterpret_cast<punned_kernel>(&tile_of_one_pair<&kernel>))}
// ROW drops the metric and datatype and keeps only its links, so the table is one flat list in
// registry order. Entries are found by name and not by position, which is why pairwise links can
// stay as null placeholders.
one_pair_form const one_pair_forms[] = {
#include "core/registry.def"
};
#undef ROW
#undef LINK
#undef LINK_REPORTING
#undef TILE

}  // namespace

// A link that is no tile already has a per-pair signature and is returned unchanged. A tile is
// matched by the text of its kernel name, so link.name must be spelled exactly as the kernel
// argument of TILE. The null check has to come before strcmp because of the placeholder entries.
punned_kernel pairwise_form(kernel_link const& link) {
    if (!is_tile(link)) return link.kernel;
    for (one_pair_form const& form : one_pair_forms)
        if (form.name && std::strcmp(form.name, link.name) == 0) return form.kernel;
    ADD_FAILURE() << link.name << " has no one-pair form";
    return nullptr;
}

// The checks run from general to specific and the first that fails supplies the reason: unknown
// capability bit, then the processor, then the build. The lookup must come first because the later
// messages read found->name.
std::string unavailable(veknor_capability_t level) {
    capability_level const* found = find_level(level);
    if (!found) return "no level has the capability bit " + std::to_string(level);
    if (!(veknor_capabilities() & level)) return std::string("this processor lacks ") + found->name;
    if (!found->built) return std::string(found->name) + " is left out of this build";
    return "";
}

// The pointer refers to the registry's own entry, so it must not be freed and stays good as long
// as the registry does. Links without a name are skipped before strcmp; an unknown name records a
// failure and gives null, which the caller has to handle.
kernel_link const* link_named(char const* name) {
    for (std::size_t r = 0; r < registry_size; ++r)
        for (kernel_link const& link : registry[r].links)
            if (link.name && std::strcmp(link.name, name) == 0) return &link;
    ADD_FAILURE() << name << " is no link of the registry";
    return nullptr;
}

// ---- error bounds -----------------------------------------------------------

kernel_numerics added_numerics(kernel_numerics const& x, kernel_numerics const& y) {
    return {x.epsilon + y.epsilon, x.term_error + y.term_error, x.finish_error + y.finish_error};
}

// Exactness requires all three figures to be zero. check_dense then compares with ==, so one
// nonzero figure is enough to switch a kernel to comparison within a tolerance.
bool is_exact(kernel_numerics const& numerics) {
    return numerics.epsilon == 0 && numerics.term_error == 0 && numerics.finish_error == 0;
}

// The error of a rounded sum grows with the number of additions and with the sum of the absolute
// terms, not with the result: 1 + (-1) gives 0 but has magnitude 2. With epsilon 1e-7, 97
// additions, no term error and magnitude 2, the bound is 1e-7 * 100 * 2 = 2e-5 plus the underflow
// allowance.
long double sum_tolerance(kernel_numerics const& numerics, long double magnitude, std::size_t additions,
                          long double underflow) {
    return (numerics.epsilon * (additions + 3) + numerics.term_error) * magnitude + underflow;
}

// Besides the value, this gathers what dense_tolerance needs for the same metric, so both must be
// called with the same kind. When `squared` is set, the value is the square of what the kernel
// returns, which keeps the square root out of the reference.
dense_reference dense_reference_of(veknor_metric_kind_t kind, long double const* a, long double const* b,
                                   std::size_t n) {
    dense_reference r{};
    switch (kind) {
    case metric_dot:
        for (std::size_t i = 0; i < n; ++i) r.value += a[i] * b[i], r.magnitude += std::fabs(a[i] * b[i]);
        break;
    case metric_l2sq:
    case metric_l2:
        for (std::size_t i = 0; i < n; ++i) r.value += (a[i] - b[i]) * (a[i] - b[i]);
        // Squared differences are never negative, so their sum is also the sum of their absolute
        // values and serves as the magnitude.
        r.magnitude = r.value, r.squared = kind == metric_l2;
        break;
    case metric_cos: {
        long double ab = 0;
        for (std::size_t i = 0; i < n; ++i) r.aa += a[i] * a[i], r.bb += b[i] * b[i], ab += a[i] * b[i];
        // Two zero vectors have distance 0; one zero vector makes the dot product 0 and gives
        // distance 1. The division is therefore reached only with both norms nonzero. For a = (1,
        // 0) and b = (1, 1) the similarity is 1 / sqrt(2), about 0.707, and the distance about
        // 0.293.
        if (r.aa == 0 && r.bb == 0)
            r.value = 0;
        else if (ab == 0)
            r.value = 1;
        else
            r.similarity = ab / std::sqrt(r.aa * r.bb), r.value = std::max<long double>(0, 1 - r.similarity);
        break;
    }
    case metric_kl:
    case metric_js: {
        // Both measures add a small epsilon to keep ratios finite; levels
        // differ in whether it also enters the weights, which moves the sum
        // by at most about epsilon * sum(|ln r| + 1).
        long double const epsilon = 1e-7L;
        for (std::size_t i = 0; i < n; ++i) {
            long double const p = a[i], q = b[i];
            if (kind == metric_kl) {
                long double const log_ratio = std::log((p + epsilon) / (q + epsilon));
                r.value += p * log_ratio, r.magnitude += std::fabs(p * log_ratio);
                r.slack += 2 * epsilon * (std::fabs(log_ratio) + 1);
            } else {
                long double const m = (p + q) / 2 + epsilon;
                long double const lp = std::log((p + epsilon) / m), lq = std::log((q + epsilon) / m);
                r.value += (p * lp + q * lq) / 2, r.magnitude += (std::fabs(p * lp) + std::fabs(q * lq)) / 2;
                r.slack += 2 * epsilon * (std::fabs(lp) + std::fabs(lq) + 2);
            }
            // The weights are summed apart from the magnitude because an absolute error in a
            // logarithm is multiplied by its weight. When p and q are nearly equal the logarithm
            // is close to 0 and the magnitude tiny, yet that error remains.
            r.weights += p + q;
        }
        r.squared = kind == metric_js;
        break;
    }
    default: break;
    }
    return r;
}

long double dense_tolerance(veknor_metric_kind_t kind, kernel_numerics const& numerics, dense_reference const& r,
                            std::size_t n, long double underflow) {
    long double const finish = numerics.finish_error;
    switch (kind) {
    case metric_dot:
    case metric_l2sq: return sum_tolerance(numerics, r.magnitude, n, underflow);
    // The reference is squared, and squaring a result with relative error d gives about 1 + 2d + d
    // * d. The factor 2.1 covers the doubled finishing error and leaves room for the small
    // quadratic part; the metric_js bound below uses it in the same way.
    case metric_l2: return sum_tolerance(numerics, r.magnitude, n, underflow) + 2.1L * finish * r.magnitude;
    case metric_cos: {
        if (r.aa == 0 && r.bb == 0) return 0;  // exactly 0 on every level
        // |a.b| <= |a||b| bounds the error of the dot product by gamma, each
        // norm's by gamma / 2; terms lost near the underflow threshold count
        // against the norms; the last subtraction from 1 rounds on its own.
        long double const gamma = numerics.epsilon * (n + 3) + numerics.term_error;
        // The underflow allowance is absolute, so it is divided by the norms to become an error of
        // the similarity. With a zero norm that division is impossible and the term is dropped.
        long double const lost =
            r.aa && r.bb ? underflow / std::sqrt(r.aa * r.bb) + underflow / r.aa + underflow / r.bb : 0;
        long double const rounding =
            numerics.epsilon > 0 && numerics.epsilon <= 2 * precision::f64 ? 1e-14L : 4 * 0x1p-24L;
        // One gamma for the dot product and half a gamma for each of the two norms add up to 2 *
        // gamma. The finishing error scales with the similarity, not with the distance, because it
        // arises before the subtraction from 1.
        return 2 * gamma + finish * std::fabs(r.similarity) + lost + rounding;
    }
    case metric_kl:
    case metric_js: {
        long double const tolerance = numerics.epsilon * (n + 3) * r.magnitude + numerics.term_error * r.weights +
                                      r.slack + 1e-9L;
        return kind == metric_kl ? tolerance : tolerance + 2.1L * finish * std::fabs(r.value);
    }
    default: return 0;
    }
}

// Real and imaginary parts get separate magnitudes, since one may cancel while the other does not.
// For a = 1 + 2i and b = 3 + 4i the result is -5 + 10i; with conjugate_a it is 11 - 2i. The
// magnitudes are 11 and 10 in both cases, because a sign change does not affect them.
complex_reference complex_reference_of(bool conjugate_a, long double const* a, long double const* b, std::size_t n) {
    complex_reference r{};
    for (std::size_t i = 0; i < n; ++i) {
        long double const ar = a[2 * i], ai = conjugate_a ? -a[2 * i + 1] : a[2 * i + 1];
        long double const br = b[2 * i], bi = b[2 * i + 1];
        r.value[0] += ar * br - ai * bi, r.value[1] += ar * bi + ai * br;
        r.magnitude[0] += std::fabs(ar * br) + std::fabs(ai * bi);
        r.magnitude[1] += std::fabs(ar * bi) + std::fabs(ai * br);
    }
    return r;
}

// The rounding part is measured against the two addends, since they may cancel: 100 and -99 give
// 1, but with epsilon 1e-7 the bound is still 3e-7 * 199, about 6e-5. The floor keeps the
// tolerance above zero when both addends vanish.
long double elementwise_tolerance(kernel_numerics const& numerics, long double first, long double second,
                                  long double result, long double floor) {
    return 3 * numerics.epsilon * (std::fabs(first) + std::fabs(second)) + numerics.finish_error * std::fabs(result) +
           floor;
}

// ---- the checker ------------------------------------------------------------

namespace {

// Kernels reach at most 64 elements per block; every length around each block
// size and its multiples up to 300 is covered, then a few long vectors.
std::vector<std::size_t> vector_lengths(veknor_metric_kind_t kind) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {383, 384, 385, 511, 512, 513, 1023, 1024, 1025, 4097}) lengths.push_back(n);
    // Divergences keep every weight a normal half-precision number.
    if (kind != metric_kl && kind != metric_js) lengths.push_back(65541);
    return lengths;
}

// Matrix checks cost n * n per call, so the dimensions stop at 200 instead of following the vector
// lengths. The values past 70 straddle 96 and 128 to reach both full blocks and tails.
std::vector<std::size_t> matrix_dimensions() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (std::size_t n : {95, 96, 97, 127, 128, 129, 200}) lengths.push_back(n);
    return lengths;
}

// Long inputs run only against the upper guard page, where a tail that loads too much faults. The
// cut at 300 matches the end of the unbroken run in vector_lengths, so each of those lengths sees
// all three placements.
std::vector<placement> placements_for(std::size_t n) {
    if (n > 300) return {placement::end_at_guard};
    return {placement::end_at_guard, placement::start_after_guard, placement::misaligned_after_guard};
}

// Two MiB must hold the largest operand of any check. The longest vector, 65541 elements of 16
// bytes, takes 1048656 bytes, and a 200 by 200 matrix of such elements takes 640000. A square
// matrix of them would stop fitting above dimension 362, so larger test sizes need a larger
// region.
constexpr std::size_t region_bytes = std::size_t(2) << 20;

struct regions {
    guarded_region a{region_bytes}, b{region_bytes}, c{region_bytes}, out{region_bytes};
};

// The regions are mapped on first use and then reused by every check. Placing an operand
// overwrites the previous one in that region, so a data pointer is good only until the next
// placement there, and operands of one call must come from different regions.
regions& shared_regions() {
    static regions r;
    return r;
}

// scalar_bytes matters only for the misaligned placement. Shifting by a whole scalar breaks vector
// alignment but keeps the scalar's own alignment, so typed access through load_scalar and
// store_scalar stays valid.
std::uint8_t* place(guarded_region& region, std::size_t bytes, placement where, std::size_t scalar_bytes) {
    switch (where) {
    case placement::end_at_guard: return region.ending_at_guard(bytes);
    case placement::start_after_guard: return region.starting_after_guard(bytes);
    case placement::misaligned_after_guard:
        // One scalar past a 64-byte line, so that no vector load is aligned.
        return region.starting_after_guard(bytes, scalar_bytes);
    }
    return nullptr;
}

// Collects failures of one kernel and reports the first few in full.
class failure_log {
public:
    // The label starts each message of this log. The destructor adds the closing summary, so the
    // log has to live until the last call of its check has been compared: with eight mismatches,
    // five are printed in full and the summary counts three more.
    explicit failure_log(std::string label) : label_(std::move(label)) {}
    ~failure_log() {
        if (count_ > reported_) ADD_FAILURE() << label_ << ": " << count_ - reported_ << " further mismatches";
    }
    template <typename describe>
    void fail(describe&& what) {
        // The count rises before the limit is tested, so suppressed failures still reach the
        // summary. The callback does not run for them, which spares the formatting when a kernel
        // is wrong almost everywhere.
        if (++count_ > max_reported) return;
        ++reported_;
        std::ostringstream message;
        message << label_ << ": ";
        what(message);
        ADD_FAILURE() << message.str();
    }

private:
    static constexpr std::size_t max_reported = 5;
    std::string label_;
    std::size_t count_ = 0, reported_ = 0;
};

// Results are written into the middle of a fenced block: the kernel must
// write exactly its result words and nothing around them.
constexpr std::uint64_t canary_bits = 0xA5A5A5A5DEADBEEFull;

// The result starts at the second of four words, so one word always lies in front of it and at
// least one behind it even for a complex result. Words are compared as bits through memcpy,
// because comparing doubles would treat 0 and -0 as equal.
struct fenced_result {
    double words[4];
    fenced_result() {
        for (double& word : words) std::memcpy(&word, &canary_bits, sizeof word);
    }
    double* result() { return words + 1; }
    bool fences_intact(std::size_t written) const {
        for (std::size_t i = 0; i < 4; ++i) {
            if (i >= 1 && i < 1 + written) continue;
            std::uint64_t bits;
            std::memcpy(&bits, &words[i], sizeof bits);
            if (bits != canary_bits) return false;
        }
        return true;
    }
    // Finding the canary in a result word means that the kernel never stored there, which assumes
    // that no real result has this bit pattern.
    bool written(std::size_t count) const {
        for (std::size_t i = 1; i < 1 + count; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, &words[i], sizeof bits);
            if (bits == canary_bits) return false;
        }
        return true;
    }
};

// One operand: its values as stored, placed in a guarded region.
struct operand {
    // Points into a shared guarded region and is not owned, whereas the values are a separate copy
    // that outlives the next placement.
    void* data = nullptr;
    std::vector<long double> values;  // per scalar, exactly as stored
};

// The seed depends only on the label, the length and the variant, so a failing case gets the same
// input when it is run again with the same standard library. Renaming a label changes the data its
// kernel is tested with.
std::mt19937_64 generator_for(std::string const& label, std::size_t n, std::size_t variant) {
    std::seed_seq seed{std::hash<std::string>{}(label), n, variant};
    return std::mt19937_64(seed);
}

// Values that every level reads alike: finite, inside the half-precision
// range, no subnormal bfloat16 (flushed by some instructions), and small
// enough for half-precision accumulators over the lengths tested.
long double random_value(veknor_datatype_t datatype, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (datatype) {
    case datatype_i8: return std::uniform_int_distribution<int>(-128, 127)(random);
    case datatype_u8:
    case datatype_b8: return std::uniform_int_distribution<int>(0, 255)(random);
    case datatype_f16:
    // Halving keeps each product within 0.25, so even 65541 of them sum to at most about 16385,
    // below the half-precision maximum of 65504. With values up to 1 the worst case would be 65541
    // and overflow.
    case datatype_f16c: return unit(random) * 0.5;
    default: return unit(random);
    }
}

// value_at receives a scalar index, so for complex types it is asked for real and imaginary parts
// in turn. Without it the values come from random_value, and then the order in which operands are
// made determines their contents, because they share one generator.
operand make_operand(veknor_datatype_t datatype, guarded_region& region, std::size_t n, placement where,
                     std::mt19937_64& random, std::function<long double(std::size_t)> const& value_at = {}) {
    operand result;
    std::size_t const scalars = n * scalars_per_element(datatype);
    result.data = place(region, n * element_size(datatype), where, scalar_size(datatype));
    result.values.resize(scalars);
    for (std::size_t i = 0; i < scalars; ++i)
        result.values[i] =
            store_scalar(datatype, result.data, i, value_at ? value_at(i) : random_value(datatype, random));
    return result;
}

// Positive weights that sum to about 1.
operand make_distribution(veknor_datatype_t datatype, guarded_region& region, std::size_t n, placement where,
                          std::mt19937_64& random) {
    std::uniform_real_distribution<double> weight(0.05, 1.0);
    std::vector<long double> raw(n);
    long double total = 0;
    // The total must be known before any weight can be normalized, so all are drawn first. Storing
    // rounds each quotient, which is why the sum is only about 1. With n = 0 the total stays 0,
    // but the callback is never called and nothing is divided by it.
    for (auto& w : raw) total += w = weight(random);
    return make_operand(datatype, region, n, where, random, [&](std::size_t i) { return raw[i] / total; });
}

bool close(long double got, long double expected, long double tolerance) {
    return std::fabs(got - expected) <= tolerance;  // false for NaN
}

// ---- dense measures ---------------------------------------------------------

struct dense_case {
    // Holds references to the value vectors, so both must outlive the case; it is built on the
    // spot for a single compare.
    veknor_metric_kind_t kind;
    kernel_numerics numerics;
    std::vector<long double> const& a;
    std::vector<long double> const& b;
    std::size_t n;
};

// Expected value and tolerance of one dense measure.
struct expectation {
    long double value;
    long double tolerance;
    bool squared = false;  // compare the square of the result
};

expectation expect_dense(dense_case const& c) {
    // Each value is a whole byte, so n counts bytes and popcount counts its bits. For 12 and 10
    // (1100 and 1010) two bits differ, one is shared and three are set in either, giving Hamming 2
    // and Jaccard 1 - 1/3. Jaccard is computed in double because the tolerance is 0 and a wider
    // quotient could differ in the last bits.
    if (c.kind == metric_hamming || c.kind == metric_jaccard) {
        std::uint64_t differ = 0, both = 0, either = 0;
        for (std::size_t i = 0; i < c.n; ++i) {
            unsigned const x = unsigned(c.a[i]), y = unsigned(c.b[i]);
            differ += __builtin_popcount(x ^ y), both += __builtin_popcount(x & y);
            either += __builtin_popcount(x | y);
        }
        if (c.kind == metric_hamming) return {(long double)differ, 0};
        return {either == 0 ? 1.0L : (long double)(1.0 - double(both) / double(either)), 0};
    }
    dense_reference const r = dense_reference_of(c.kind, c.a.data(), c.b.data(), c.n);
    return {r.value, dense_tolerance(c.kind, c.numerics, r, c.n), r.squared};
}

std::size_t check_dense(veknor_metric_kind_t kind, veknor_datatype_t datatype, punned_kernel kernel,
                        kernel_numerics const& numerics, failure_log& log, std::string const& label) {
    auto const call = reinterpret_cast<dense_kernel>(kernel);
    bool const complex = is_complex(datatype);
    std::size_t const result_words = complex ? 2 : 1;
    bool const distribution = kind == metric_kl || kind == metric_js;
    regions& memory = shared_regions();
    std::size_t calls = 0;

    auto compare = [&](double const* result, dense_case const& c, char const* where) {
        if (complex) {
            complex_reference const e = complex_reference_of(kind == metric_vdot, c.a.data(), c.b.data(), c.n);
            for (int part = 0; part < 2; ++part) {
                // Each complex element adds two real products to either part, hence 2 * n
                // additions.
                long double const tolerance = sum_tolerance(c.numerics, e.magnitude[part], 2 * c.n);
                if (!close(result[part], e.value[part], tolerance))
                    log.fail([&](std::ostream& out) {
                        out << (part ? "imaginary" : "real") << " part at n=" << c.n << " " << where << ": got "
                            << result[part] << ", expected " << double(e.value[part]) << " +- " << double(tolerance);
                    });
            }
            return;
        }
        expectation const e = expect_dense(c);
        // The square is taken in long double, so it adds practically no error of its own to the
        // tolerance derived for the squared reference.
        long double const got = e.squared ? (long double)result[0] * result[0] : result[0];
        bool const ok = is_exact(numerics) ? got == e.value : close(got, e.value, e.tolerance);
        if (!ok)
            log.fail([&](std::ostream& out) {
                out << "n=" << c.n << " " << where << ": got " << result[0] << (e.squared ? " (squared " : "")
                    << (e.squared ? std::to_string(double(got)) + ")" : "") << ", expected "
                    << double(e.value) << (e.squared ? " (squared)" : "") << " +- " << double(e.tolerance);
            });
    };

    // Empty inputs with null pointers.
    {
        // With n = 0 neither pointer may be read, but a result is still due: 0 for a dot product,
        // 0 for the cosine distance and 1 for Jaccard. The empty vectors let the ordinary
        // reference code supply these.
        fenced_result out;
        call(nullptr, nullptr, 0, out.result());
        ++calls;
        std::vector<long double> none;
        compare(out.result(), dense_case{kind, numerics, none, none, 0}, "with null inputs");
        if (!out.fences_intact(result_words)) log.fail([](std::ostream& o) { o << "n=0 wrote outside its result"; });
    }
    for (std::size_t n : vector_lengths(kind)) {
        for (placement where : placements_for(n)) {
            auto random = generator_for(label, n, std::size_t(where));
            operand const a = distribution ? make_distribution(datatype, memory.a, n, where, random)
                                           : make_operand(datatype, memory.a, n, where, random);
            operand const b = distribution ? make_distribution(datatype, memory.b, n, where, random)
                                           : make_operand(datatype, memory.b, n, where, random);
            fenced_result out;
            call(a.data, b.data, n, out.result());
            ++calls;
            // The fences are checked before the value, and a failure skips the comparison, since a
            // result word left at the canary would only add a second, misleading report.
            if (!out.fences_intact(result_words) || !out.written(result_words)) {
                log.fail([&](std::ostream& o) { o << "n=" << n << " did not write exactly its result words"; });
                continue;
            }
            compare(out.result(), dense_case{kind, numerics, a.values, b.values, n}, placement_name(where));
        }
    }
    return calls;
}

// ---- sorted sets ------------------------------------------------------------

std::vector<std::uint32_t> random_set(std::size_t size, std::uint32_t universe, std::uint32_t offset,
                                      std::mt19937_64& random) {
    std::vector<std::uint32_t> members;
    members.reserve(size);
    if (universe < size) universe = std::uint32_t(size);
    // Floyd's sampling: `size` distinct members of [0, universe).
    for (std::uint32_t j = universe - std::uint32_t(size); j < universe; ++j) {
        std::uint32_t const t = std::uniform_int_distribution<std::uint32_t>(0, j)(random);
        if (std::find(members.begin(), members.end(), t + offset) == members.end()) members.push_back(t + offset);
        else members.push_back(j + offset);
    }
    std::sort(members.begin(), members.end());
    return members;
}

// The expected value is a count of common members, so it is compared exactly and no error figures
// are needed. Set members must be sorted and distinct, for the kernel as well as for the reference
// merge below.
std::size_t check_sparse(veknor_metric_kind_t kind, veknor_datatype_t datatype, punned_kernel kernel,
                         failure_log& log, std::string const& label) {
    regions& memory = shared_regions();
    bool const paired = shape_of(kind, datatype) == shape::paired_sparse;
    std::uint32_t const largest = datatype == datatype_u16 ? 0xFFFF : 0xFFFFFFFF;
    std::size_t calls = 0;

    struct set_case {
        std::size_t a_length, b_length;
        std::uint32_t universe;  // members drawn from [offset, offset + universe)
        std::uint32_t b_offset;  // shifts b against a: disjoint ranges exercise skipping
    };
    std::vector<set_case> cases = {{0, 0, 10, 0}, {0, 7, 10, 0}, {7, 0, 10, 0}};
    std::size_t const sizes[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 129};
    // Taking each pair of sizes in both orders shows whether a kernel treats the longer set alike
    // on either side. The universe of about twice the larger size gives many matches and many
    // misses: two sets of 16 draw from 40 values.
    for (std::size_t x : sizes)
        for (std::size_t y : sizes) cases.push_back({x, y, std::uint32_t(2 * std::max(x, y) + 8), 0});
    // Around the switch to galloping (64 times more members).
    for (std::size_t large : {639, 640, 641, 5000}) {
        cases.push_back({10, large, std::uint32_t(2 * large), 0});
        cases.push_back({large, 10, std::uint32_t(2 * large), 0});
    }
    for (std::size_t n : {200, 1000, 4000}) {
        cases.push_back({n, n, std::uint32_t(2 * n), 0});                  // dense overlap
        cases.push_back({n, n, std::uint32_t(100 * n), 0});                // sparse overlap
        // For n = 200, a is all of 0 to 199, because its universe equals its size. The first case
        // draws 103 members of b from 100 to 299; the next makes b 200 to 399 with no match; the
        // last makes b 199 to 398, whose single match, 199, ends one set and starts the other.
        cases.push_back({n, n / 2 + 3, std::uint32_t(n), std::uint32_t(n / 2)});  // shifted ranges
        cases.push_back({n, n, std::uint32_t(n), std::uint32_t(n)});       // a entirely below b
        cases.push_back({n, n, std::uint32_t(n), std::uint32_t(n - 1)});   // one common member at the seam
    }
    cases.push_back({3000, 3000, 60000, 0});

    std::size_t variant = 0;
    for (set_case const& c : cases) {
        for (placement where : {placement::end_at_guard, placement::start_after_guard}) {
            auto random = generator_for(label, c.a_length * 7919 + c.b_length, variant++);
            // Keeps shifted members representable in the element type, as storing does not clamp:
            // for u16, a universe of 100 * 4000 = 400000 shrinks to 65535 less the offset. Wrapped
            // members would break both the order and the uniqueness of a set.
            std::uint32_t universe = std::min<std::uint32_t>(c.universe, largest - c.b_offset);
            std::vector<std::uint32_t> const a_members = random_set(c.a_length, universe, 0, random);
            std::vector<std::uint32_t> const b_members = random_set(c.b_length, universe, c.b_offset, random);
            std::size_t expected = 0;
            for (std::size_t i = 0, j = 0; i < a_members.size() && j < b_members.size();) {
                if (a_members[i] == b_members[j]) ++expected, ++i, ++j;
                else if (a_members[i] < b_members[j]) ++i;
                else ++j;
            }
            std::size_t const member = element_size(datatype);
            // The two sets get opposite placements and swap them in the second round, so each is
            // tested for reads past its end and before its start.
            void* a = place(memory.a, c.a_length * member, where, member);
            void* b = place(memory.b, c.b_length * member,
                            where == placement::end_at_guard ? placement::start_after_guard : placement::end_at_guard,
                            member);
            for (std::size_t i = 0; i < c.a_length; ++i) store_scalar(datatype, a, i, a_members[i]);
            for (std::size_t i = 0; i < c.b_length; ++i) store_scalar(datatype, b, i, b_members[i]);
            fenced_result out;
            if (paired) {
                // Both extra arguments share one address and nothing is stored there for the
                // kernel. The expected count depends on the members alone, so the result must not
                // depend on what these pointers lead to.
                void const* unreadable = memory.c.unreadable();
                reinterpret_cast<paired_sparse_kernel>(kernel)(c.a_length ? a : nullptr, c.b_length ? b : nullptr,
                                                               unreadable, unreadable, c.a_length, c.b_length,
                                                               out.result());
            } else {
                reinterpret_cast<sparse_kernel>(kernel)(c.a_length ? a : nullptr, c.b_length ? b : nullptr,
                                                        c.a_length, c.b_length, out.result());
            }
            ++calls;
            if (!out.fences_intact(1) || out.result()[0] != double(expected))
                log.fail([&](std::ostream& o) {
                    o << "sets of " << c.a_length << " and " << c.b_length << " members (offset " << c.b_offset
                      << "): got " << out.result()[0] << ", expected " << expected;
                });
        }
    }
    return calls;
}

// ---- bilinear forms ---------------------------------------------------------

std::size_t check_curved(veknor_metric_kind_t kind, veknor_datatype_t datatype, punned_kernel kernel,
                         kernel_numerics const& numerics, failure_log& log, std::string const& label) {
    // The n = 0 call below must give exactly 0 without reading its null pointers. The loop after
    // it compares with a double sum over the matrix, taken from the operands as stored.
    auto const call = reinterpret_cast<curved_kernel>(kernel);
    regions& memory = shared_regions();
    bool const complex = is_complex(datatype);
    bool const mahalanobis = kind == metric_mahalanobis;
    std::size_t const words = complex ? 2 : 1;
    std::size_t calls = 0;

    {
        fenced_result out;
        call(nullptr, nullptr, nullptr, 0, out.result());
        ++calls;
        if (!out.fences_intact(words) || out.result()[0] != 0 || (complex && out.result()[1] != 0))
            log.fail([](std::ostream& o) { o << "n=0 with null inputs did not give exactly 0"; });
    }
    for (std::size_t n : matrix_dimensions()) {
        for (placement where : placements_for(n)) {
            auto random = generator_for(label, n, std::size_t(where));
            operand const a = make_operand(datatype, memory.a, n, where, random);
            operand const b = make_operand(datatype, memory.b, n, where, random);
            // A symmetric, strictly diagonally dominant matrix is positive
            // definite, so the Mahalanobis form stays positive.
            std::vector<long double> entries(n * n * words);
            std::uniform_real_distribution<double> unit(-1.0, 1.0);
            // Each of the n - 1 off-diagonal entries in a real row is at most 1/n, so together
            // they stay below 1 while the diagonal is 1.5. For n = 4 that is at most 0.75 against
            // 1.5. Mirrored entries take the same value and so round alike when stored, which
            // preserves the symmetry.
            long double const scale = n ? 1.0L / n : 1;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j <= i; ++j)
                    for (std::size_t part = 0; part < words; ++part) {
                        long double const v = i == j && part == 0 ? 1.5L : (i == j ? 0 : unit(random) * scale);
                        entries[(i * n + j) * words + part] = entries[(j * n + i) * words + part] = v;
                    }
            operand const c = make_operand(datatype, memory.c, n * n, where, random,
                                           [&](std::size_t i) { return entries[i]; });
            fenced_result out;
            call(a.data, b.data, c.data, n, out.result());
            ++calls;
            if (!out.fences_intact(words) || !out.written(words)) {
                log.fail([&](std::ostream& o) { o << "n=" << n << " did not write exactly its result words"; });
                continue;
            }
            auto const& x = a.values;
            auto const& y = b.values;
            auto const& m = c.values;
            if (!complex) {
                long double sum = 0, magnitude = 0;
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j) {
                        long double const left = mahalanobis ? x[i] - y[i] : x[i];
                        long double const right = mahalanobis ? x[j] - y[j] : y[j];
                        sum += left * m[i * n + j] * right, magnitude += std::fabs(left * m[i * n + j] * right);
                    }
                long double got = out.result()[0];
                long double tolerance = sum_tolerance(numerics, magnitude, 2 * n + 2, 1e-30L);
                // The Mahalanobis kernel returns a root, so its result is squared and the
                // finishing error enters with the factor for squares. The sum can scale that term
                // directly because the positive definite matrix keeps it from going negative.
                if (mahalanobis) got *= got, tolerance += 2.1L * numerics.finish_error * sum;
                if (!close(got, sum, tolerance))
                    log.fail([&](std::ostream& o) {
                        o << "n=" << n << " " << placement_name(where) << ": got " << out.result()[0]
                          << (mahalanobis ? " (squared)" : "") << ", expected " << double(sum) << " +- "
                          << double(tolerance);
                    });
            } else {
                // The matrix is multiplied by y first and then by x, without conjugating either.
                // Multiplying out the magnitude yields eight absolute products, four belonging to
                // the real part and four to the imaginary, so this one bound covers both.
                long double real = 0, imag = 0, magnitude = 0;
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j) {
                        long double const cr = m[2 * (i * n + j)], ci = m[2 * (i * n + j) + 1];
                        long double const br = y[2 * j], bi = y[2 * j + 1];
                        long double const tr = cr * br - ci * bi, ti = cr * bi + ci * br;
                        long double const ar = x[2 * i], ai = x[2 * i + 1];
                        real += ar * tr - ai * ti, imag += ar * ti + ai * tr;
                        magnitude += (std::fabs(ar) + std::fabs(ai)) * (std::fabs(cr) + std::fabs(ci)) *
                                     (std::fabs(br) + std::fabs(bi));
                    }
                long double const expected[2] = {real, imag};
                long double const tolerance = sum_tolerance(numerics, magnitude, 2 * n + 2, 1e-30L);
                for (int part = 0; part < 2; ++part)
                    if (!close(out.result()[part], expected[part], tolerance))
                        log.fail([&](std::ostream& o) {
                            o << (part ? "imaginary" : "real") << " part at n=" << n << " " << placement_name(where)
                              << ": got " << out.result()[part] << ", expected " << double(expected[part]) << " +- "
                              << double(tolerance);
                        });
            }
        }
    }
    return calls;
}

// ---- element-wise operations ------------------------------------------------

struct weights {
    double alpha, beta;
};

// Weights that exercise every branch of the weighted sum, scaled so that
// most integer results stay inside the byte range.
std::vector<weights> weights_for(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    // A product of two bytes is far larger than a byte and has to be scaled down: for i8, 100 *
    // 100 / 128 is about 78, and for u8, 255 * 255 / 255 is 255. The weighted sum has no product
    // of elements and needs no such scale.
    double const product_scale = datatype == datatype_i8 ? 1.0 / 128 : datatype == datatype_u8 ? 1.0 / 255 : 1.0;
    if (kind == metric_fma)
        return {{product_scale, 0}, {0.75 * product_scale, -0.5}, {-1.25 * product_scale, 1}, {0, 0.5}};
    return {{1, 1}, {0.5, 0}, {0, 0.25}, {0.3, -0.7}, {-1.5, 2.25}};
}

// Clamps the reference as storing a byte does, but without rounding: for u8, 200 + 100 becomes
// 255, while 77.5 stays 77.5. The tolerance of one unit for bytes then accepts either neighbour.
long double saturate(veknor_datatype_t datatype, long double value) {
    if (datatype == datatype_i8) return std::clamp<long double>(value, -128, 127);
    if (datatype == datatype_u8) return std::clamp<long double>(value, 0, 255);
    return value;
}

// What a stored element may be off by whatever its magnitude: a unit for
// bytes, half the spacing of the f16 subnormals (2^-24) for f16.
long double absolute_floor(veknor_datatype_t datatype) {
    if (is_integer(datatype)) return 1.0L;
    if (datatype == datatype_f16) return 0x1p-25L;
    return 1e-30L;
}

std::size_t check_elementwise(veknor_metric_kind_t kind, veknor_datatype_t datatype, punned_kernel kernel,
                              kernel_numerics const& numerics, failure_log& log, std::string const& label) {
    regions& memory = shared_regions();
    bool const fma = kind == metric_fma;
    std::size_t const size = element_size(datatype);
    std::size_t calls = 0;

    auto call = [&](void const* a, void const* b, void const* c, std::size_t n, weights w, void* result) {
        if (fma) reinterpret_cast<fma_kernel>(kernel)(a, b, c, n, w.alpha, w.beta, result);
        else reinterpret_cast<wsum_kernel>(kernel)(a, b, n, w.alpha, w.beta, result);
        ++calls;
    };

    // With n = 0 even the output pointer is null, so the kernel has to return without touching
    // memory. There is no result to compare; a stray access shows up as a fault.
    for (weights const w : weights_for(kind, datatype)) call(nullptr, nullptr, nullptr, 0, w, nullptr);

    std::vector<std::uint8_t> out_of_place;
    for (std::size_t n : vector_lengths(kind)) {
        for (placement where : placements_for(n)) {
            std::size_t variant = 0;
            for (weights const w : weights_for(kind, datatype)) {
                // Multiplying the placement by 16 keeps the seeds apart as long as there are fewer
                // than 16 weight pairs: five pairs use 0 to 4, then 16 to 20, then 32 to 36.
                auto random = generator_for(label, n, std::size_t(where) * 16 + variant++);
                operand const a = make_operand(datatype, memory.a, n, where, random);
                operand const b = make_operand(datatype, memory.b, n, where, random);
                operand const c = fma ? make_operand(datatype, memory.c, n, where, random) : operand{};
                // The output sits at a guard page too; the bytes around it
                // must keep their fill.
                std::size_t const bytes = n * size;
                std::uint8_t* result = place(memory.out, bytes, where, std::min<std::size_t>(size, 8));
                // The checked window extends up to 64 bytes to each side but is cut at the
                // writable range, since touching a guard page here would crash the test itself.
                // Where the output touches a guard, that side has no fill to check and the page
                // catches a stray write instead.
                std::uint8_t* const low = std::max(result - 64, memory.out.starting_after_guard(0));
                std::uint8_t* const high = std::min(result + bytes + 64, memory.out.ending_at_guard(0));
                std::memset(low, 0xA5, std::size_t(high - low));
                call(a.data, b.data, c.data, n, w, result);
                bool fences = true;
                for (std::uint8_t* p = low; p < high; ++p)
                    if ((p < result || p >= result + bytes) && *p != 0xA5) fences = false;
                if (!fences) log.fail([&](std::ostream& o) { o << "n=" << n << " wrote outside [0, n)"; });

                for (std::size_t i = 0; i < n; ++i) {
                    long double const x = a.values[i], y = b.values[i];
                    long double const z = fma ? c.values[i] : 0;
                    // The fused form is alpha * a * b + beta * c, the weighted sum alpha * a +
                    // beta * b. The two addends are kept apart because the tolerance is measured
                    // against them and not against their sum.
                    long double const first = fma ? w.alpha * x * y : w.alpha * x;
                    long double const second = fma ? w.beta * z : w.beta * y;
                    long double const expected = saturate(datatype, first + second);
                    long double const got = load_scalar(datatype, result, i);
                    long double const tolerance =
                        elementwise_tolerance(numerics, first, second, expected, absolute_floor(datatype));
                    if (!close(got, expected, tolerance)) {
                        log.fail([&](std::ostream& o) {
                            o << "element " << i << " of " << n << " (alpha " << w.alpha << ", beta " << w.beta
                              << ", " << placement_name(where) << "): got " << double(got) << ", expected "
                              << double(expected) << " +- " << double(tolerance);
                        });
                        // One mismatch is reported per call, so that a single bad vector does not
                        // use up the few full messages of the log.
                        break;
                    }
                }
                // In place, into the first operand: the same elements.
                if (n <= 300) {
                    // The in-place run uses the same output block, so the first result has to be
                    // saved before a is copied over it. The kernel then reads and writes the same
                    // memory and must load each element before storing over it. The comparison is
                    // bitwise, with no tolerance, because the inputs are identical.
                    out_of_place.assign(result, result + bytes);
                    std::memcpy(result, a.data, bytes);
                    call(result, b.data, c.data, n, w, result);
                    // An empty vector may have a null data pointer, which memcmp must not be given
                    // even for zero bytes, hence the test of bytes first.
                    if (bytes && std::memcmp(result, out_of_place.data(), bytes) != 0)
                        log.fail([&](std::ostream& o) {
                            o << "n=" << n << " in place differs from out of place (alpha " << w.alpha << ", beta "
                              << w.beta << ")";
                        });
                }
            }
        }
    }
    return calls;
}

}  // namespace

// The kernel must have the signature that belongs to the shape of this metric and datatype, since
// the cast in the checker cannot verify it. The log lives here, so its summary of suppressed
// mismatches appears once the chosen checker has finished. The label also seeds the random input.
std::size_t check_kernel(veknor_metric_kind_t kind, veknor_datatype_t datatype, punned_kernel kernel,
                         kernel_numerics const& numerics, std::string const& label) {
    failure_log log(label);
    switch (shape_of(kind, datatype)) {
    case shape::dense:
    case shape::complex: return check_dense(kind, datatype, kernel, numerics, log, label);
    case shape::sparse:
    case shape::paired_sparse: return check_sparse(kind, datatype, kernel, log, label);
    case shape::curved:
    case shape::curved_complex: return check_curved(kind, datatype, kernel, numerics, log, label);
    case shape::fma:
    case shape::wsum: return check_elementwise(kind, datatype, kernel, numerics, log, label);
    }
    return 0;
}

}  // namespace veknor::testing
