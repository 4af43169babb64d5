// Built with the model kernels (the generated model_kernel_names.h
// force-included), so that the registry's kernel names resolve to the model
// build where it has one.

#include "model_registry.h"

#include "test/harness.h"

#include "kernels/kernels.h"

#include <cstring>

namespace veknor::testing {

using namespace precision;

// A modelled level's kernels are always built here; the others' links are the
// library's.
#define MODEL_ADDRESS_(cap, kernel) MODEL_ADDRESS_IF_(VEKNOR_MODELLED(cap), cap, kernel)
// This extra layer lets VEKNOR_MODELLED(cap) expand to 1 or 0 before ## joins it to
// MODEL_ADDRESS_. An operand of ## is not expanded first, so pasting one layer earlier would form
// a name from the unexpanded macro call.
#define MODEL_ADDRESS_IF_(modelled, cap, kernel) MODEL_ADDRESS_IS_(modelled, cap, kernel)
#define MODEL_ADDRESS_IS_(modelled, cap, kernel) MODEL_ADDRESS_##modelled(cap, kernel)
#define MODEL_ADDRESS_1(cap, kernel) reinterpret_cast<punned_kernel>(&kernel)
#define MODEL_ADDRESS_0(cap, kernel) VEKNOR_LINK_ADDRESS(cap, kernel)
#define ROW(kind, type, ...) registry_row{metric_##kind, datatype_##type, {__VA_ARGS__}},
// #kernel takes the name as spelled in registry.def, while the kernel passed on to MODEL_ADDRESS_
// is macro-expanded. A kernel renamed by macro for this build thus keeps its real name in the
// table and changes only its address.
#define LINK(cap, kernel, numerics) VEKNOR_REGISTRY_LINK(cap, cap, #kernel, numerics, MODEL_ADDRESS_(cap, kernel))
#define LINK_REPORTING(cap, reported, kernel, numerics) \
    VEKNOR_REGISTRY_LINK(cap, reported, #kernel, numerics, MODEL_ADDRESS_(cap, kernel))
#define TILE(cap, kernel, numerics) VEKNOR_REGISTRY_TILE(cap, #kernel, numerics, MODEL_ADDRESS_(cap, kernel))
registry_row const model_registry[] = {
#include "core/registry.def"
};
#undef ROW
#undef LINK
#undef LINK_REPORTING
#undef TILE

static_assert(sizeof(model_registry) / sizeof(model_registry[0]) > 0);

std::vector<modelled_kernel> modelled_kernels() {
    std::vector<modelled_kernel> kernels;
    for (std::size_t r = 0; r < registry_size; ++r)
        for (std::size_t l = 0; l < max_links; ++l) {
            kernel_link const& link = registry[r].links[l];
            capability_level const* level = find_level(link.capability);
            // The same r and l index both tables, so the pairing holds only while both come from
            // the same registry.def. The stored pointers refer to the registry itself, so they
            // outlive the vector.
            if (level && level->modelled) kernels.push_back({&registry[r], &link, model_registry[r].links[l].kernel});
        }
    return kernels;
}

modelled_kernel const* find_modelled_kernel(char const* name) {
    // Built once, on the first call, and kept for the rest of the program, so the returned pointer
    // stays valid and callers may hold it.
    static std::vector<modelled_kernel> const kernels = modelled_kernels();
    for (modelled_kernel const& k : kernels)
        if (std::strcmp(k.link->name, name) == 0) return &k;
    return nullptr;
}

std::string runnable_kernel::label() const {
    return link_label(*row, *link) + (model ? "/model" : "");
}

// One link can give two entries, the real kernel first and then its model. On a processor without
// the link's capability only the model entry remains, and for a level without a model there is
// none.
std::vector<runnable_kernel> runnable_kernels(bool (*wanted)(registry_row const& row)) {
    std::vector<runnable_kernel> kernels;
    for (std::size_t r = 0; r < registry_size; ++r) {
        if (!wanted(registry[r])) continue;
        for (std::size_t l = 0; l < max_links; ++l) {
            kernel_link const& link = registry[r].links[l];
            if (!link.capability) continue;
            // A batch tile runs on one pair, as a pairwise kernel.
            if (link.kernel && (veknor_capabilities() & link.capability))
                kernels.push_back({&registry[r], &link, pairwise_form(link), false});
            capability_level const* level = find_level(link.capability);
            // Outside the capability test on purpose: the model build needs none of the level's
            // instructions.
            if (level && level->modelled)
                kernels.push_back({&registry[r], &link, model_registry[r].links[l].kernel, true});
        }
    }
    return kernels;
}

}  // namespace veknor::testing
