// The library's main job in one screen: what this processor supports, which
// kernel every entry point binds, and a few results.

#include "core/entry_points.h"
#include "core/registry.h"

#include <cstdio>

int main() {
    veknor_capability_t const capabilities = veknor_capabilities();
    std::printf("capabilities 0x%x:", capabilities);
    for (veknor_capability_t capability : veknor::kernel_capabilities)
        if (capabilities & capability) std::printf(" %s", veknor::capability_name(capability));
    std::printf("\n");
    return 0;
}
