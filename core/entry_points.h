// The public entry points veknor_<metric>_<type>: each keeps one kernel slot,
// bound on first use and forwarded to on every later call.
#pragma once

#include <veknor.h>

#include <atomic>
#include <cstddef>

namespace veknor {

struct entry_point {
    char const* name;  // "veknor_dot_f32"
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
    std::atomic<punned_kernel> const* slot;
    bool bound_by_warm_up;  // false only for the complex bilinear forms
};

extern entry_point const entry_points[];
extern std::size_t const entry_point_count;

// Calls every entry point with empty inputs so that their slots are bound;
// run once by the first veknor_capabilities.
void warm_up_entry_points() noexcept;

}  // namespace veknor
