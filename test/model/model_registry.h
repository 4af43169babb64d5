// The selection table as the model build sees it, lookups that pair each
// kernel of a modelled level (sapphire, turin) with its model-built twin, and
// the kernels a property test walks.
#pragma once

#include "core/registry.h"

#include <ostream>
#include <string>
#include <vector>

namespace veknor::testing {

// core/registry.def compiled again in the model build: the same rows and
// links in the same order, except that every link of a modelled level points
// at the model-built kernel.
extern registry_row const model_registry[];

// A link of the levels that have a model, with both builds of its kernel.
struct modelled_kernel {
    registry_row const* row;  // in veknor::registry
    kernel_link const* link;  // the real kernel and its numerics
    punned_kernel model;      // the same source built against the model
};

inline void PrintTo(modelled_kernel const& k, std::ostream* out) { *out << k.link->name; }

// Every link of a modelled level, in registry order.
std::vector<modelled_kernel> modelled_kernels();

// The modelled kernel named `name` ("veknor_dot_f16_sapphire"), or null.
modelled_kernel const* find_modelled_kernel(char const* name);

// A kernel a test can call here: a link this processor runs and this build
// holds, or the model build of a link of a modelled level.
struct runnable_kernel {
    registry_row const* row;
    kernel_link const* link;  // the name and the numerics
    punned_kernel kernel;
    bool model;
    std::string label() const;  // "cos_f16_sapphire", "cos_f16_sapphire/model"
};

// Every runnable kernel of the rows `wanted` accepts, in registry order (a
// batch tile in its one-pair form, test/harness.h): what a test of a
// property that holds on every level walks.
std::vector<runnable_kernel> runnable_kernels(bool (*wanted)(registry_row const& row));

}  // namespace veknor::testing
