// The kernel registry: for every (metric kind, datatype) the chain of kernels
// that implement it, most preferred first. The selector, the tests, the
// benchmark and the demo all read this one table (core/registry.def).
#pragma once

#include <veknor.h>

#include "../kernels/levels.h"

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

// What a link's kernel computes: the pairwise kernels of include/veknor.h,
// or the batch tiles of kernels/batch, which compute the same measure for
// every pair of a rectangle of rows (the tile_kernel shape of core/batch.h).
// A row lists its pairwise chain first, then its tile chain, each most
// preferred first; the selector reads the pairwise chain, the batch driver
// the tile chain, against the same capability masks.
enum class kernel_form : unsigned char { pairwise, tile };

struct kernel_link {
    veknor_capability_t capability;  // the bit that must be viable
    veknor_capability_t reported;    // what the selector reports for it
    punned_kernel kernel;            // null where the build leaves the level out
    char const* name;                // "veknor_dot_f32_skylake"
    kernel_numerics numerics;
    kernel_form form;
};

// The links of a row in registry.def, counted: rows hold as many links as the
// longest chain.
namespace chains {
template <typename... link>
constexpr std::size_t count(link...) noexcept {
    return sizeof...(link);
}
#define ROW(kind, type, ...) count(__VA_ARGS__),
#define LINK(...) 0
#define LINK_REPORTING(...) 0
#define TILE(...) 0
constexpr std::size_t lengths[] = {
#include "registry.def"
};
#undef ROW
#undef LINK
#undef LINK_REPORTING
#undef TILE
constexpr std::size_t longest() noexcept {
    std::size_t most = 0;
    for (std::size_t length : lengths) most = length > most ? length : most;
    return most;
}
}  // namespace chains

constexpr std::size_t max_links = chains::longest();

struct registry_row {
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
    kernel_link links[max_links];  // the pairwise chain, then the tile chain; unused links are all zero
};

// `address` (a punned_kernel) where the build has `level`, else null
// (CMakeLists.txt defines VEKNOR_BUILT_<level> as 1 or 0 for every level), so
// that no reference to a kernel that is not built remains. `address` holds
// no top-level comma.
#define VEKNOR_IF_BUILT(level, address) VEKNOR_IF_BUILT_(VEKNOR_BUILT_##level, address)
#define VEKNOR_IF_BUILT_(built, address) VEKNOR_IF_BUILT_IS_(built, address)
#define VEKNOR_IF_BUILT_IS_(built, address) VEKNOR_IF_BUILT_##built(address)
#define VEKNOR_IF_BUILT_1(address) address
#define VEKNOR_IF_BUILT_0(address) nullptr
// The address of a kernel for a link of `level`.
#define VEKNOR_LINK_ADDRESS(level, kernel) VEKNOR_IF_BUILT(level, reinterpret_cast<punned_kernel>(&kernel))

// A link of registry.def as the tables hold it: `name` is the kernel's name
// as written there, `address` its address in the table's build.
#define VEKNOR_REGISTRY_LINK(cap, reported, name, numerics, address) \
    kernel_link { VEKNOR_BIT_OF(cap), VEKNOR_BIT_OF(reported), address, name, numerics, kernel_form::pairwise }
#define VEKNOR_REGISTRY_TILE(cap, name, numerics, address) \
    kernel_link { VEKNOR_BIT_OF(cap), VEKNOR_BIT_OF(cap), address, name, numerics, kernel_form::tile }

// A pairwise link of a row (not an unused slot, not a tile).
inline bool is_pairwise(kernel_link const& link) noexcept {
    return link.capability && link.form == kernel_form::pairwise;
}
inline bool is_tile(kernel_link const& link) noexcept { return link.capability && link.form == kernel_form::tile; }

extern registry_row const registry[];
extern std::size_t const registry_size;

// The row of (kind, datatype), or null. Constant time.
registry_row const* find_row(veknor_metric_kind_t kind, veknor_datatype_t datatype) noexcept;

// The thirteen datatypes, for iteration and names.
bool is_known_datatype(veknor_datatype_t datatype) noexcept;
char const* datatype_name(veknor_datatype_t datatype) noexcept;   // "f32", or "unknown"
char const* metric_name(veknor_metric_kind_t kind) noexcept;      // "dot", or "unknown"
char const* capability_name(veknor_capability_t capability) noexcept;  // one bit: "skylake", or "unknown"

// The instruction-set levels of kernels/levels.h, least preferred first.
struct capability_level {
    char const* name;                // "skylake"
    veknor_capability_t capability;  // its bit
    char const* target;              // what its kernels are compiled for; empty for serial
    bool modelled;                   // the tests hold a software model of its operations
    bool built;                      // its kernels are in this build
};

#define VEKNOR_COUNT_LEVEL_(level) +1
constexpr std::size_t level_count = 0 VEKNOR_LEVELS(VEKNOR_COUNT_LEVEL_);
#undef VEKNOR_COUNT_LEVEL_
extern capability_level const levels[level_count];

// The level of a capability bit, or null.
capability_level const* find_level(veknor_capability_t capability) noexcept;

// What detection (core/capabilities.cpp) requires of a processor for a level:
// whether `feature` ("avx512dq") is a feature of its target string or one
// that a compiler may enable along with those. False for every feature if the
// target names one detection does not know: such a level is never granted.
bool level_requires(capability_level const& level, char const* feature) noexcept;

}  // namespace veknor
