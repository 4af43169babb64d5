// Prints the capability mask that the library's own detection gives on this
// processor, so that the fuzz build compiles only the levels it can run.

#include "core/entry_points.h"

#include <cstdio>

namespace veknor {
void warm_up_entry_points() noexcept {}  // nothing to bind here
}  // namespace veknor

int main() { std::printf("%u\n", veknor_capabilities()); }
