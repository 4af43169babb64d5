// SPDX-License-Identifier: Apache-2.0
// The library's version at run time. CMake refuses to configure when the
// header's numbers differ from the project version, so this is both.

#include <veknor.h>

extern "C" VEKNOR_API uint32_t veknor_version(void) { return VEKNOR_VERSION; }
