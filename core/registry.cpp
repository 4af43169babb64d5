// Kernel selection: the registry table and veknor_find_kernel_punned.

#include "registry.h"

#include "../kernels/kernels.h"

#if !defined(VEKNOR_BUILT_serial)
#error "the build defines VEKNOR_BUILT_<level> as 1 or 0 for every level of kernels/levels.h (CMakeLists.txt)"
#endif

namespace veknor {
namespace {

// Datatype codes and metric kinds as dense indices, so that a row is found by
// one table access instead of a scan.
constexpr int datatype_count = 13;
// Has to stay one above the largest value metric_index returns, 15. It sizes both the index table
// and the names in metric_name.
constexpr int metric_count = 16;

// The returned numbers are private to this file, but they also give the order of the strings in
// datatype_name, so a new datatype changes the switch, datatype_count and that list together.
// Callers must test for -1 before using the result as a subscript.
constexpr int datatype_index(veknor_datatype_t datatype) noexcept {
    switch (datatype) {
    case datatype_b8: return 0;
    case datatype_i8: return 1;
    case datatype_u8: return 2;
    case datatype_u16: return 3;
    case datatype_u32: return 4;
    case datatype_f64: return 5;
    case datatype_f32: return 6;
    case datatype_f16: return 7;
    case datatype_bf16: return 8;
    case datatype_f64c: return 9;
    case datatype_f32c: return 10;
    case datatype_f16c: return 11;
    case datatype_bf16c: return 12;
    default: return -1;
    }
}

// Tied to metric_count and to the order of the strings in metric_name in the same way.
constexpr int metric_index(veknor_metric_kind_t kind) noexcept {
    switch (kind) {
    case metric_dot: return 0;
    case metric_vdot: return 1;
    case metric_cos: return 2;
    case metric_l2sq: return 3;
    case metric_l2: return 4;
    case metric_hamming: return 5;
    case metric_jaccard: return 6;
    case metric_kl: return 7;
    case metric_js: return 8;
    case metric_intersect: return 9;
    case metric_y: return 10;
    case metric_z: return 11;
    case metric_bilinear: return 12;
    case metric_mahalanobis: return 13;
    case metric_fma: return 14;
    case metric_wsum: return 15;
    default: return -1;
    }
}

// Holds only what the index needs. The kernel addresses in the full rows involve casts that a
// constant expression may not contain, so the index cannot be built from the registry itself.
struct row_key {
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
};

// The keys of the table, in table order, for the compile-time index below.
#define ROW(kind, type, ...) row_key{metric_##kind, datatype_##type},
// ROW drops its links here, so the link macros need not be defined yet. Since the registry
// includes the same registry.def, position i here is row i there.
constexpr row_key row_keys[] = {
#include "registry.def"
};
#undef ROW

// Each cell is a position in the registry, or -1 for a pair without a row.
struct row_index {
    short at[datatype_count][metric_count];
};

// Cells are set to -1 first, because the zero they start with is a valid position, that of the
// first row.
constexpr row_index build_row_index() {
    row_index index{};
    for (auto& by_datatype : index.at)
        for (auto& row : by_datatype) row = -1;
    short position = 0;
    // If a key appeared twice, the later row would win. A key that either switch does not know
    // gives subscript -1, which constant evaluation rejects, so it fails the build.
    for (row_key const& key : row_keys) index.at[datatype_index(key.datatype)][metric_index(key.kind)] = position++;
    return index;
}

// Being constexpr, it forces the evaluation at compile time, and find_row reads a finished table.
constexpr row_index rows_by_key = build_row_index();

}  // namespace

using namespace precision;

// The casts below are plain address constants, so the table is laid out at
// link time: no constructor runs when the library loads.
#define ROW(kind, type, ...) registry_row{metric_##kind, datatype_##type, {__VA_ARGS__}},
// Passes `cap` twice: the level that must be viable is also the one reported to the caller.
// LINK_REPORTING separates the two.
#define LINK(cap, kernel, numerics) \
    VEKNOR_REGISTRY_LINK(cap, cap, #kernel, numerics, VEKNOR_LINK_ADDRESS(cap, kernel))
#define LINK_REPORTING(cap, reported, kernel, numerics) \
    VEKNOR_REGISTRY_LINK(cap, reported, #kernel, numerics, VEKNOR_LINK_ADDRESS(cap, kernel))
// Tiles sit in the same rows as the pairwise kernels; veknor_find_kernel_punned skips them by
// their form.
#define TILE(cap, kernel, numerics) VEKNOR_REGISTRY_TILE(cap, #kernel, numerics, VEKNOR_LINK_ADDRESS(cap, kernel))
// The order of links within a row is the order of preference, because the search takes the first
// viable one.
registry_row const registry[] = {
#include "registry.def"
};
#undef ROW
#undef LINK
#undef LINK_REPORTING
#undef TILE

std::size_t const registry_size = sizeof(registry) / sizeof(registry[0]);
// Compares only the number of rows; that the order agrees follows from both arrays including the
// same file.
static_assert(sizeof(registry) / sizeof(registry[0]) == sizeof(row_keys) / sizeof(row_keys[0]));

#define VEKNOR_LEVEL_ENTRY_(level)                                                                       \
    capability_level{#level, VEKNOR_BIT_OF(level), VEKNOR_TARGET_OF(level), VEKNOR_MODELLED(level) == 1, \
                     VEKNOR_BUILT_##level == 1},
// veknor::detect walks this array to build the capability mask, and find_level searches it.
capability_level const levels[level_count] = {VEKNOR_LEVELS(VEKNOR_LEVEL_ENTRY_)};
#undef VEKNOR_LEVEL_ENTRY_

// Compares for equality, so a mask combining several levels finds nothing and yields null.
capability_level const* find_level(veknor_capability_t capability) noexcept {
    for (capability_level const& level : levels)
        if (level.capability == capability) return &level;
    return nullptr;
}

// Null covers an unknown datatype, an unknown kind, and a known pair that has no row. The result
// points into the static table and stays valid.
registry_row const* find_row(veknor_metric_kind_t kind, veknor_datatype_t datatype) noexcept {
    int const d = datatype_index(datatype), m = metric_index(kind);
    if (d < 0 || m < 0) return nullptr;
    short const position = rows_by_key.at[d][m];
    return position < 0 ? nullptr : &registry[position];
}

bool is_known_datatype(veknor_datatype_t datatype) noexcept { return datatype_index(datatype) >= 0; }

char const* datatype_name(veknor_datatype_t datatype) noexcept {
    // Must follow datatype_index: datatype_f16 gives 7, and names[7] is "f16".
    static char const* const names[datatype_count] = {"b8",  "i8",   "u8",   "u16",  "u32",  "f64",  "f32",
                                                      "f16", "bf16", "f64c", "f32c", "f16c", "bf16c"};
    int const d = datatype_index(datatype);
    return d < 0 ? "unknown" : names[d];
}

char const* metric_name(veknor_metric_kind_t kind) noexcept {
    static char const* const names[metric_count] = {"dot", "vdot",      "cos", "l2sq", "l2",       "hamming",
                                                    "jaccard", "kl",    "js",  "intersect", "y", "z",
                                                    "bilinear", "mahalanobis", "fma", "wsum"};
    int const m = metric_index(kind);
    return m < 0 ? "unknown" : names[m];
}

char const* capability_name(veknor_capability_t capability) noexcept {
    if (capability_level const* level = find_level(capability)) return level->name;
    // Reached for values that no entry of `levels` equals. This too matches whole values, so a
    // combined mask falls through to "unknown".
    switch (capability) {
    case cap_sierra: return "sierra";
    case cap_neon: return "neon";
    case cap_neon_f16: return "neon_f16";
    case cap_neon_bf16: return "neon_bf16";
    case cap_neon_i8: return "neon_i8";
    case cap_sve: return "sve";
    case cap_sve_f16: return "sve_f16";
    case cap_sve_bf16: return "sve_bf16";
    case cap_sve_i8: return "sve_i8";
    default: return "unknown";
    }
}

}  // namespace veknor

extern "C" VEKNOR_API void veknor_find_kernel_punned(veknor_metric_kind_t kind, veknor_datatype_t datatype,
                                                     veknor_capability_t supported, veknor_capability_t allowed,
                                                     punned_kernel* kernel_out,
                                                     veknor_capability_t* capability_out) {
    // Only this case clears the outputs. A known datatype with no row or no viable link leaves
    // them as they were, so a caller has to preset them, as bind does.
    if (!veknor::is_known_datatype(datatype)) {
        *kernel_out = nullptr;
        *capability_out = 0;
        return;
    }
    veknor::registry_row const* row = veknor::find_row(kind, datatype);
    if (!row) return;
    // A link needs a bit in both masks, so clearing a bit in `allowed` can rule out a level the
    // processor has.
    veknor_capability_t const viable = supported & allowed;
    // In the condition below, & binds tighter than &&, so one shared bit between link.capability
    // and `viable` is enough.
    for (veknor::kernel_link const& link : row->links) {
        // A null kernel is a level left out of this build.
        if (link.form == veknor::kernel_form::pairwise && link.capability & viable && link.kernel) {
            *kernel_out = link.kernel;
            *capability_out = link.reported;
            return;
        }
    }
}
