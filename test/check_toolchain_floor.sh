#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The oldest toolchain the build supports: CMake 3.22 (no command newer than
# that, checked in the sources) and GCC 11, which has no AVX-512 FP16
# intrinsics. With GCC 11 the library, the static library and the demo build
# with warnings as errors; the level it cannot compile is left out, and both
# the configure step and the demo say so; the shared object keeps its shape.
#   check_toolchain_floor.sh <source directory> <build directory> [<g++-11>]
set -euo pipefail
source=$(cd "$1" && pwd) build=$2 cxx=${3:-g++-11}
fail() { echo "FAIL: $*"; exit 1; }
command -v "$cxx" > /dev/null || fail "$cxx is not installed (Debian: apt-get install g++-11)"
cc=${cxx/g++/gcc}

"$source/test/check_cmake_floor.sh" "$source"
mkdir -p "$build"
CC=$cc CXX=$cxx cmake -S "$source" -B "$build" -DVEKNOR_WERROR=ON -DVEKNOR_BUILD_TESTS=OFF \
    -DVEKNOR_BUILD_NODE_ADDON=OFF -DVEKNOR_BUILD_PYTHON=OFF > "$build/floor-configure.log" ||
    { cat "$build/floor-configure.log"; fail "configuring with $cxx failed"; }
left_out=$(sed -n 's/^-- veknor level left out: \([a-z0-9_]*\) .*/\1/p' "$build/floor-configure.log" | tr '\n' ' ')
echo "$cxx ($("$cxx" -dumpfullversion)): $(grep -- '-- veknor level' "$build/floor-configure.log" | sed 's/^-- //' | tr '\n' ';')"
[[ " $left_out " == *" sapphire "* ]] || fail "$cxx builds AVX-512 FP16, so this is not the floor: left out '$left_out'"
cmake --build "$build" --target veknor veknor_static veknor_demo -j "${JOBS:-$(nproc)}" > "$build/floor-build.log" 2>&1 ||
    { tail -40 "$build/floor-build.log"; fail "building with $cxx failed"; }
demo=$("$build/veknor_demo")
grep -q "^Levels left out of this build: ${left_out% }$" <<< "$demo" ||
    fail "the demo does not say that it leaves out $left_out: $(head -3 <<< "$demo")"
built=$(sed -n 's/^-- veknor levels built: //p' "$build/floor-configure.log")
"$source/test/check_shared_object.sh" "$build/Release/libveknor.so.$(sed -n 's/^Version: //p' "$build/veknor.pc")" \
    "$source/include/veknor.h" "$build/CMakeFiles/veknor_objects.dir" --levels "${built#serial }" \
    --static "$build/Release/libveknor.a"
echo "toolchain floor: CMake 3.22 rules and $cxx build the library and the demo, leaving out: $left_out"
