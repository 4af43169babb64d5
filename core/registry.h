// The kernel registry: for every (metric kind, datatype) the chain of kernels
// that implement it, most preferred first. The selector, the tests, the
// benchmark and the demo all read this one table (core/registry.def).
#pragma once

#include <veknor.h>

#include <cstddef>
#include <cstdint>

namespace veknor {

// The documented error bounds of a kernel, as the tests and the accuracy
// report apply them. Each metric's checker defines the magnitude a bound is
// taken against (for a dot product, the sum of |a[i] * b[i]|):
//  - epsilon: unit roundoff of the arithmetic that forms and adds the terms;
//    the bound grows with the number of additions. 0 for exact kernels.
//  - term_error: further error of every term relative to its magnitude, such
//    as operands cut to bfloat16 or a logarithm's absolute error.
//  - finish_error: relative error of the finishing step: square roots,
//    reciprocal square roots.
struct kernel_numerics {
    double epsilon;
    double term_error;
    double finish_error;
};

namespace precision {
constexpr double f64 = 0x1p-53;
constexpr double f32 = 0x1p-24;
constexpr double f16 = 0x1p-11;
constexpr double estimate = 6.51e-4;  // rsqrt_estimate_f32, sqrt_estimate_f32
constexpr double refined_f32 = 1e-6;  // hardware reciprocal root estimate + one Newton step, rounded in f32
constexpr double refined_f64 = 1e-8;  // 14-bit estimate + one Newton step in f64
constexpr double log2_estimate = 1e-5;  // absolute error of the polynomial logarithm, per unit of weight
constexpr double bf16_cut = 0x1p-6;   // square of a difference truncated to bfloat16

constexpr kernel_numerics exact{0, 0, 0};
constexpr kernel_numerics sums_f64{f64, 0, 0};
constexpr kernel_numerics sums_f32{f32, 0, 0};
constexpr kernel_numerics sums_f16{f16, 0, 0};
}  // namespace precision

struct kernel_link {
    veknor_capability_t capability;  // the bit that must be viable
    veknor_capability_t reported;    // what the selector reports for it
    punned_kernel kernel;
    char const* name;                // "veknor_dot_f32_skylake"
    kernel_numerics numerics;
};

constexpr std::size_t max_links = 3;

struct registry_row {
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
    kernel_link links[max_links];  // most preferred first; unused links are all zero
};

extern registry_row const registry[];
extern std::size_t const registry_size;

// The row of (kind, datatype), or null. Constant time.
registry_row const* find_row(veknor_metric_kind_t kind, veknor_datatype_t datatype) noexcept;

// The thirteen datatypes, for iteration and names.
bool is_known_datatype(veknor_datatype_t datatype) noexcept;
char const* datatype_name(veknor_datatype_t datatype) noexcept;   // "f32", or "unknown"
char const* metric_name(veknor_metric_kind_t kind) noexcept;      // "dot", or "unknown"
char const* capability_name(veknor_capability_t capability) noexcept;  // one bit: "skylake", or "unknown"

// Every capability bit a link can name, most capable first.
extern veknor_capability_t const kernel_capabilities[7];

}  // namespace veknor
