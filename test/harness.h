// Test support shared by every kernel test: guarded memory, element
// encodings, and the reference checker that the registry walk runs on every
// kernel.
#pragma once

#include "core/registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veknor::testing {

// A readable region with an inaccessible (PROT_NONE) page on each side, so a
// kernel that reads one byte past its input or before it faults at once.
class guarded_region {
public:
    explicit guarded_region(std::size_t capacity_bytes);
    ~guarded_region();
    guarded_region(guarded_region const&) = delete;
    guarded_region& operator=(guarded_region const&) = delete;

    // `bytes` placed so that they end exactly at the upper guard page.
    std::uint8_t* ending_at_guard(std::size_t bytes);
    // `bytes` placed `offset` bytes after the lower guard page.
    std::uint8_t* starting_after_guard(std::size_t bytes, std::size_t offset = 0);
    // An address inside the lower guard page: any access to it faults.
    void const* unreadable() const { return base_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::uint8_t* base_ = nullptr;  // the lower guard page
    std::size_t capacity_ = 0;      // readable bytes between the guards
    std::size_t mapped_ = 0;
};

// Where the operands of one call are placed in their guarded regions.
enum class placement { end_at_guard, start_after_guard, misaligned_after_guard };
char const* placement_name(placement where);

// Byte size of one element (a complex element counts both parts).
std::size_t element_size(veknor_datatype_t datatype);
bool is_complex(veknor_datatype_t datatype);
bool is_integer(veknor_datatype_t datatype);  // i8, u8
// Scalars per element: 2 for complex datatypes, 1 otherwise.
std::size_t scalars_per_element(veknor_datatype_t datatype);

// Rounds `value` to the datatype's scalar type and stores it at scalar index
// i of `data`; returns the stored value exactly. Integers saturate.
long double store_scalar(veknor_datatype_t datatype, void* data, std::size_t i, long double value);
long double load_scalar(veknor_datatype_t datatype, void const* data, std::size_t i);

// The shape a (metric kind, datatype) pair is called with.
enum class shape { dense, complex, sparse, paired_sparse, curved, curved_complex, fma, wsum };
shape shape_of(veknor_metric_kind_t kind, veknor_datatype_t datatype);

// Runs `kernel` over lengths 0 to 300, the lengths around every block size
// up to 1024 and a few large ones (fewer for the n x n curved forms), with
// its operands ending at a guard page, starting after one, and misaligned,
// with canaries around every output, and with null pointers for empty
// inputs; compares each result with a long-double or exact reference within
// `numerics`. Failures are reported through GoogleTest, tagged with `label`.
// Returns the number of kernel calls checked.
std::size_t check_kernel(veknor_metric_kind_t kind, veknor_datatype_t datatype, punned_kernel kernel,
                         kernel_numerics const& numerics, std::string const& label);

// ---- error bounds ---------------------------------------------------------------
// The bounds a result is held to, written once for the registry walk (one
// kernel against the exact value) and the fuzzer (a kernel against the
// serial kernel, with the numerics of both added up). They scale with the
// magnitude of the terms, not of the result, so that cancellation does not
// fail a correct kernel: c * epsilon * sum |terms| (c growing with the
// additions), plus term_error per unit of magnitude, plus the finishing
// error relative to the result, plus `underflow`, what terms flushed or
// rounded near zero may add (0 against the exact value).

// The numerics of two kernels compared with each other.
kernel_numerics added_numerics(kernel_numerics const& x, kernel_numerics const& y);
bool is_exact(kernel_numerics const& numerics);

// The exact value of a dense measure of n elements (not complex) and what its
// bound is taken against.
struct dense_reference {
    long double value;       // l2 and js squared: square roots near 0 amplify errors
    long double magnitude;   // the sum of |terms|: |a b| (dot), (a - b)^2 (l2sq, l2), |p log r| (kl, js)
    long double weights;     // kl, js: the sum of p + q
    long double slack;       // kl, js: how far the place of the epsilon (per level) moves the sum
    long double similarity;  // cos: ab / sqrt(aa bb), 0 where a norm is 0
    long double aa, bb;      // cos: the squared norms
    bool squared;            // the result is compared squared
};
dense_reference dense_reference_of(veknor_metric_kind_t kind, long double const* a, long double const* b,
                                   std::size_t n);
long double dense_tolerance(veknor_metric_kind_t kind, kernel_numerics const& numerics, dense_reference const& r,
                            std::size_t n, long double underflow = 0);

// Complex inner products (vdot conjugates a): the two parts, and the sum of
// |terms| of each.
struct complex_reference {
    long double value[2];
    long double magnitude[2];
};
complex_reference complex_reference_of(bool conjugate_a, long double const* a, long double const* b, std::size_t n);
// Of one part, and of bilinear forms (additions: 2n + 2), over `magnitude`.
long double sum_tolerance(kernel_numerics const& numerics, long double magnitude, std::size_t additions,
                          long double underflow = 0);
// Of one element of an element-wise operation: the two terms, the result and
// an absolute floor (a unit for bytes, a subnormal spacing for halves).
long double elementwise_tolerance(kernel_numerics const& numerics, long double first, long double second,
                                  long double result, long double floor);

// "dot_f32_skylake" for a link of the registry ("dot_f32_tile_skylake" for a tile).
std::string link_label(registry_row const& row, kernel_link const& link);

// A link's kernel in the shape of a pairwise kernel: the kernel itself, or
// for a batch tile a function that runs the tile on one pair (a rectangle of
// one row each); null where the level is not built.
punned_kernel pairwise_form(kernel_link const& link);

// ---- what runs here ----------------------------------------------------------

// Why this process cannot run the kernels of `level`: "this processor lacks
// ice", "sapphire is left out of this build"; empty when it can.
std::string unavailable(veknor_capability_t level);

// Skips the current test, saying why, unless the kernels of `level` run here.
#define VEKNOR_SKIP_UNLESS(level)                                                                                    \
    if (std::string const veknor_unavailable_ = ::veknor::testing::unavailable(level); !veknor_unavailable_.empty()) \
    GTEST_SKIP() << veknor_unavailable_

// The link of the registry named `name` ("veknor_dot_f32_skylake"), or null
// (reported as a failure) when there is none.
kernel_link const* link_named(char const* name);

// Its kernel, in the shape it is called with; null where it is not built.
template <typename shape>
shape kernel_named(char const* name) {
    kernel_link const* link = link_named(name);
    return link ? reinterpret_cast<shape>(link->kernel) : nullptr;
}

}  // namespace veknor::testing
