// The selection table as the model build sees it, and lookups that pair each
// sapphire and turin kernel with its model-built twin.
#pragma once

#include "core/registry.h"

#include <ostream>
#include <vector>

namespace veknor::testing {

// core/registry.def compiled again in the model build: the same rows and
// links in the same order, except that every sapphire and turin link points
// at the model-built kernel (null where that kernel is not built).
extern registry_row const model_registry[];

// A link of the levels that have a model, with both builds of its kernel.
struct modelled_kernel {
    registry_row const* row;  // in veknor::registry
    kernel_link const* link;  // the real kernel and its numerics
    punned_kernel model;      // the same source built against the model
};

inline void PrintTo(modelled_kernel const& k, std::ostream* out) { *out << k.link->name; }

// Every sapphire and turin link of the registry, in registry order.
std::vector<modelled_kernel> modelled_kernels();

// The modelled kernel named `name` ("veknor_dot_f16_sapphire"), or null.
modelled_kernel const* find_modelled_kernel(char const* name);

}  // namespace veknor::testing
