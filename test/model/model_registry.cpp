// Built with the model kernels (model_kernel_names.h force-included), so that
// the registry's kernel names resolve to the model build where it has one.

#include "model_registry.h"

#include "kernels/kernels.h"

#include <cstring>

namespace veknor::testing {

using namespace precision;

#define ROW(kind, type, ...) registry_row{metric_##kind, datatype_##type, {__VA_ARGS__}},
#define LINK(cap, kernel, numerics) \
    kernel_link { cap_##cap, cap_##cap, reinterpret_cast<punned_kernel>(&kernel), #kernel, numerics }
#define LINK_REPORTING(cap, reported, kernel, numerics) \
    kernel_link { cap_##cap, cap_##reported, reinterpret_cast<punned_kernel>(&kernel), #kernel, numerics }
registry_row const model_registry[] = {
#include "core/registry.def"
};
#undef ROW
#undef LINK
#undef LINK_REPORTING

static_assert(sizeof(model_registry) / sizeof(model_registry[0]) > 0);

std::vector<modelled_kernel> modelled_kernels() {
    std::vector<modelled_kernel> kernels;
    for (std::size_t r = 0; r < registry_size; ++r)
        for (std::size_t l = 0; l < max_links; ++l) {
            kernel_link const& link = registry[r].links[l];
            if (link.capability == cap_sapphire || link.capability == cap_turin)
                kernels.push_back({&registry[r], &link, model_registry[r].links[l].kernel});
        }
    return kernels;
}

modelled_kernel const* find_modelled_kernel(char const* name) {
    static std::vector<modelled_kernel> const kernels = modelled_kernels();
    for (modelled_kernel const& k : kernels)
        if (std::strcmp(k.link->name, name) == 0) return &k;
    return nullptr;
}

}  // namespace veknor::testing
